#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/xml_nodes.h"

namespace tervane::setup {

// Interface identifiers that QueryInterface answers to.
enum class StreamInterface { kUnknown, kSequentialStream, kStream, kOther };

// Statistics record of Stat: only the size is filled in.
struct StreamStat {
  std::uint64_t size = 0;
};

// A reference-counted byte stream over one open file. It owns the file: the file is closed when
// the count falls to zero. File failures come back as result codes (0x80070000 | error).
class FileStream final : public platform::ByteStream {
 public:
  // Opens an existing file for reading (others may read it too).
  static platform::ResultCode OpenForReading(platform::FileSystem& files, const std::string& path,
                                             FileStream** stream);
  // Creates or empties a file for writing.
  static platform::ResultCode CreateForWriting(platform::FileSystem& files,
                                               const std::string& path, FileStream** stream);

  platform::ResultCode QueryInterface(StreamInterface id, void** out);
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;
  platform::ResultCode Read(void* buffer, std::uint32_t count, std::uint32_t* done) override;
  platform::ResultCode Write(const void* buffer, std::uint32_t count,
                             std::uint32_t* done) override;
  // origin 0 from the start, 1 from the current position, 2 from the end; others are refused
  // with kResultInvalidFunction and the position stays.
  platform::ResultCode Seek(std::int64_t distance, int origin, std::uint64_t* newPosition);
  platform::ResultCode SetSize(std::uint64_t size);
  platform::ResultCode CopyTo(platform::ByteStream* target, std::uint64_t count);
  platform::ResultCode Commit(std::uint32_t flags);
  platform::ResultCode Revert();
  platform::ResultCode LockRegion(std::uint64_t offset, std::uint64_t count, std::uint32_t type);
  platform::ResultCode UnlockRegion(std::uint64_t offset, std::uint64_t count, std::uint32_t type);
  platform::ResultCode Stat(StreamStat* stat, std::uint32_t flags);
  platform::ResultCode Clone(FileStream** copy);

  // True once a Write has failed (a full disk, an I/O error): what was written is incomplete.
  bool WriteFailed() const { return writeFailed_; }

  // Forces what was written to stable storage and closes the file, before the file may count as
  // written: a failure of either (a full disk or an I/O error that the writes did not show) is
  // the result, and the content cannot be trusted. The file is closed in any case; the stream's
  // later reads and writes fail.
  platform::ResultCode FlushAndClose();

 private:
  explicit FileStream(std::unique_ptr<platform::OpenFile> file);
  ~FileStream() override;

  std::unique_ptr<platform::OpenFile> file_;
  std::atomic<std::int32_t> references_{1};
  bool writeFailed_ = false;
};

}  // namespace tervane::setup
