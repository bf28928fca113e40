/*
 * Wraps one open platform file in a reference-counted stream whose methods turn Windows error
 * numbers into result codes. The constructor is private, so callers get a stream from one of the
 * two static openers, with a count of one that they must give back through Release. A failed or
 * short write is remembered for the stream's whole life, so code that hands the stream to an XML
 * writer can still ask afterwards whether the output is complete. Operations the stream doesn't
 * support answer with a fixed "not implemented" code and leave the file alone.
 */
#include "setup/file_stream.h"

#include <utility>

namespace tervane::setup {

using platform::ResultCode;
using platform::ResultFromWindowsError;

platform::ResultCode FileStream::OpenForReading(platform::FileSystem& files,
                                                const std::string& path, FileStream** stream) {
  *stream = nullptr;
  std::unique_ptr<platform::OpenFile> file;
  std::uint32_t error = files.OpenForReading(path, file);
  if (error != 0) return ResultFromWindowsError(error);
  // An opener that reports no error but delivers no file counts as a failure, because the stream's
  // methods use file_ without testing it.
  if (file == nullptr) return platform::kResultFail;
  *stream = new FileStream(std::move(file));
  return platform::kResultOk;
}

platform::ResultCode FileStream::CreateForWriting(platform::FileSystem& files,
                                                  const std::string& path, FileStream** stream) {
  *stream = nullptr;
  std::unique_ptr<platform::OpenFile> file;
  std::uint32_t error = files.CreateForWriting(path, file);
  if (error != 0) return ResultFromWindowsError(error);
  if (file == nullptr) return platform::kResultFail;
  *stream = new FileStream(std::move(file));
  return platform::kResultOk;
}

FileStream::FileStream(std::unique_ptr<platform::OpenFile> file) : file_(std::move(file)) {}

// Closing the OpenFile closes the handle.
FileStream::~FileStream() = default;

// Each identifier except kOther gets this same object. The pointer stored is a FileStream*, so the
// caller has to cast it back to that type, and it carries a reference of its own that needs its
// own Release.
ResultCode FileStream::QueryInterface(StreamInterface id, void** out) {
  if (out == nullptr) return platform::kResultFail;
  if (id == StreamInterface::kOther) {
    *out = nullptr;
    return platform::kResultNoInterface;
  }
  *out = this;
  AddRef();
  return platform::kResultOk;
}

std::uint32_t FileStream::AddRef() {
  // fetch_add returns the count before the addition, hence the + 1. Relaxed order is enough
  // because the caller already holds a reference, so the object can't vanish meanwhile.
  return static_cast<std::uint32_t>(references_.fetch_add(1, std::memory_order_relaxed) + 1);
}

std::uint32_t FileStream::Release() {
  // acq_rel: the holder that frees the stream must see every other holder's last use of it.
  std::int32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  // The count is kept in a local because no member may be touched once the object has deleted
  // itself.
  if (left == 0) delete this;
  return static_cast<std::uint32_t>(left);
}

ResultCode FileStream::Read(void* buffer, std::uint32_t count, std::uint32_t* done) {
  std::uint32_t read = 0;
  std::uint32_t error = file_->Read(buffer, count, read);
  // The byte count is passed on even when the read fails. A read that gets fewer bytes than asked
  // without an error number still returns kResultOk, so callers must look at the count.
  if (done != nullptr) *done = read;
  return error == 0 ? platform::kResultOk : ResultFromWindowsError(error);
}

ResultCode FileStream::Write(const void* buffer, std::uint32_t count, std::uint32_t* done) {
  std::uint32_t written = 0;
  std::uint32_t error = file_->Write(buffer, count, written);
  if (done != nullptr) *done = written;
  if (error != 0) {
    writeFailed_ = true;
    return ResultFromWindowsError(error);
  }
  // A short write without an error number still leaves the file incomplete.
  if (written != count) writeFailed_ = true;
  return platform::kResultOk;
}

ResultCode FileStream::FlushAndClose() {
  const std::uint32_t flushError = file_->Flush();
  const std::uint32_t closeError = file_->Close();
  // Both calls run whatever the first returns, and the flush error wins. With flush error 112 and
  // a clean close the result is 0x80070070.
  const std::uint32_t error = flushError != 0 ? flushError : closeError;
  return error == 0 ? platform::kResultOk : ResultFromWindowsError(error);
}

ResultCode FileStream::Seek(std::int64_t distance, int origin, std::uint64_t* newPosition) {
  if (origin < 0 || origin > 2) return platform::kResultInvalidFunction;
  std::uint64_t position = 0;
  std::uint32_t error = file_->Seek(distance, origin, position);
  if (error != 0) return ResultFromWindowsError(error);
  // The new position is stored only after a successful seek; on failure the caller's variable
  // keeps its old value.
  if (newPosition != nullptr) *newPosition = position;
  return platform::kResultOk;
}

ResultCode FileStream::SetSize(std::uint64_t) {
  return platform::kResultNotImplemented;
}

ResultCode FileStream::CopyTo(platform::ByteStream*, std::uint64_t) {
  return platform::kResultNotImplemented;
}

ResultCode FileStream::Commit(std::uint32_t) {
  return platform::kResultNotImplemented;
}

ResultCode FileStream::Revert() {
  return platform::kResultNotImplemented;
}

ResultCode FileStream::LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) {
  return platform::kResultNotImplemented;
}

ResultCode FileStream::UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) {
  return platform::kResultNotImplemented;
}

ResultCode FileStream::Stat(StreamStat* stat, std::uint32_t) {
  std::uint64_t size = 0;
  // The size goes into a local first, so a failed query leaves the caller's record as it was.
  std::uint32_t error = file_->Size(size);
  if (error != 0) return ResultFromWindowsError(error);
  if (stat != nullptr) stat->size = size;
  return platform::kResultOk;
}

ResultCode FileStream::Clone(FileStream** copy) {
  // The output pointer is cleared although nothing is cloned, so a caller that overlooks the code
  // finds null.
  if (copy != nullptr) *copy = nullptr;
  return platform::kResultNotImplemented;
}

}  // namespace tervane::setup
