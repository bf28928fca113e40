#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace tervane::platform {

// The calls of a FileSystem (and of its open files) that a fault can meet.
enum class FileCall {
  kListFolder,
  kOpenForReading,
  kCreateForWriting,
  kRead,
  kWrite,
  kMoveFile,
  kReplaceFile,
  kFlush,  // an open file's Flush
  kClose,  // an open file's Close (not the quiet close of a file that is simply dropped)
};
constexpr std::size_t kFileCallCount = static_cast<std::size_t>(FileCall::kClose) + 1;

// One fault: the `nth` call of `call` on a path that holds `pathPart` fails.
struct FileFault {
  FileCall call = FileCall::kRead;
  std::string pathPart;  // only calls on such paths count; "" counts every call
  int nth = 1;           // which of those calls fails, from 1
  bool sticky = false;   // every later one fails too (a medium that stays broken)
  // The Windows error of the failing call (a listing that fails cannot start). 0: no error, so a
  // read ends the file there and a write is cut short to `bytes` without a word; any other call
  // then goes through (a fault that only runs `before`). A failing Close still closes the file,
  // as the systems do.
  std::uint32_t error = kErrorDiskFull;
  // A failing write still puts this many bytes of its buffer into the file (a disk that fills
  // up partway through it).
  std::uint32_t bytes = 0;
  // Runs just before the failing call is made (someone else removes a file at that moment).
  std::function<void()> before;
};

// How the listing shows links to folders.
enum class LinkListing {
  kAsGiven,          // as the wrapped file system lists them: files marked as links
  kLinkedFolders,    // as folders that are also marked as links (a junction, a reparse point)
  kUnmarkedFolders,  // as plain folders (a bind mount, a file system that cannot tell)
};

// A FileSystem that passes every call to another one and fails the calls its faults name, for
// tests of how the setup logic survives a full disk, a read error, a vanished file and the like.
// Reads can also be made to hand out at most a few bytes each, so that a fault on the nth read
// lands in the middle of a small document.
class FaultyFileSystem final : public FileSystem {
 public:
  explicit FaultyFileSystem(FileSystem& inner) : inner_(inner) {}

  DriveType GetDriveType(const std::string& root) override { return inner_.GetDriveType(root); }
  bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) override;
  std::uint32_t OpenForReading(const std::string& path, std::unique_ptr<OpenFile>& file) override;
  std::uint32_t CreateForWriting(const std::string& path, std::unique_ptr<OpenFile>& file) override;
  std::uint32_t MoveFile(const std::string& from, const std::string& to) override;
  std::uint32_t ReplaceFile(const std::string& from, const std::string& to) override;
  bool FileExists(const std::string& path) override { return inner_.FileExists(path); }
  std::string CurrentDirectory() override { return inner_.CurrentDirectory(); }
  std::uint32_t SetCurrentDirectory(const std::string& path) override {
    return inner_.SetCurrentDirectory(path);
  }
  char Separator() const override { return inner_.Separator(); }

  void Add(FileFault fault) { faults_.push_back({std::move(fault), 0, 0}); }
  // How many times a fault has struck so far (the order of Add).
  int Struck(std::size_t fault) const { return faults_.at(fault).struck; }
  // Every call of that kind made so far, failed or not.
  int Calls(FileCall call) const { return calls_[static_cast<std::size_t>(call)]; }

  std::uint32_t readChunk = 0;  // at most this many bytes per read; 0: as many as asked
  LinkListing links = LinkListing::kAsGiven;

  // The fault that strikes this call (counting it), or null. Used by the open files too.
  const FileFault* Strike(FileCall call, const std::string& path);

 private:
  struct Armed {
    FileFault fault;
    int seen = 0;    // matching calls so far
    int struck = 0;  // of which failed
  };

  FileSystem& inner_;
  std::vector<Armed> faults_;
  int calls_[kFileCallCount] = {};
};

}  // namespace tervane::platform
