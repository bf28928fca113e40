/*
 * Puts scripted failures between a caller and a real or simulated file system. Each call that can
 * fail first goes through Strike, which counts it, matches it against the armed faults and returns
 * the one that hits; the call then returns that fault's error or goes on to the wrapped system.
 * Files opened here are wrapped in FaultyOpenFile, which reports its reads, writes, flushes and
 * closes to the same Strike under the path it was opened with, so counts run across all open
 * files. Those files refer back to the file system and must not outlive it.
 */
#include "platform/virtual/faulty_file_system.h"

#include <algorithm>
#include <utility>

namespace tervane::platform {

namespace {

// An open file of the wrapped file system whose reads and writes can be failed.
class FaultyOpenFile final : public OpenFile {
 public:
  FaultyOpenFile(FaultyFileSystem& files, std::string path, std::unique_ptr<OpenFile> inner)
      : files_(files), path_(std::move(path)), inner_(std::move(inner)) {}

  std::uint32_t Read(void* buffer, std::uint32_t count, std::uint32_t& done) override {
    done = 0;
    if (const FileFault* fault = files_.Strike(FileCall::kRead, path_)) return fault->error;
    // Each shortened read counts as a call of its own: with readChunk 4, a fault on the second
    // read strikes after 4 bytes.
    if (files_.readChunk != 0) count = std::min(count, files_.readChunk);
    return inner_->Read(buffer, count, done);
  }

  std::uint32_t Write(const void* buffer, std::uint32_t count, std::uint32_t& done) override {
    done = 0;
    const FileFault* fault = files_.Strike(FileCall::kWrite, path_);
    if (fault == nullptr) return inner_->Write(buffer, count, done);
    // With `bytes` 3 and a count of 10, three bytes reach the file, `done` becomes 3 and the
    // fault's error is returned. The caller must therefore look at `done` even when the write
    // fails.
    const std::uint32_t passed = std::min(count, fault->bytes);
    if (passed != 0) {
      // A genuine error from the wrapped file wins over the scripted one.
      if (const std::uint32_t error = inner_->Write(buffer, passed, done); error != 0) return error;
    }
    return fault->error;
  }

  std::uint32_t Seek(std::int64_t distance, int origin, std::uint64_t& newPosition) override {
    return inner_->Seek(distance, origin, newPosition);
  }
  std::uint32_t Size(std::uint64_t& size) override { return inner_->Size(size); }

  std::uint32_t Flush() override {
    if (const FileFault* fault = files_.Strike(FileCall::kFlush, path_); fault && fault->error)
      return fault->error;
    return inner_->Flush();
  }

  std::uint32_t Close() override {
    const FileFault* fault = files_.Strike(FileCall::kClose, path_);
    // The wrapped file is closed before the fault's error is chosen, so a scripted failure leaves
    // no handle open.
    const std::uint32_t error = inner_->Close();
    return fault != nullptr && fault->error != 0 ? fault->error : error;
  }

 private:
  FaultyFileSystem& files_;
  std::string path_;
  std::unique_ptr<OpenFile> inner_;
};

}  // namespace

// Faults are tried in the order they were added, and the first that strikes ends the search, so
// later ones do not count that call. With two write faults of nth 1 and 2 on one path, the first
// strikes write 1, and the second counts from write 2 and strikes write 3. The returned pointer
// leads into faults_ and holds only until the next Add.
const FileFault* FaultyFileSystem::Strike(FileCall call, const std::string& path) {
  ++calls_[static_cast<std::size_t>(call)];
  for (Armed& armed : faults_) {
    const FileFault& fault = armed.fault;
    if (fault.call != call || path.find(fault.pathPart) == std::string::npos) continue;
    ++armed.seen;
    if (armed.seen == fault.nth || (fault.sticky && armed.seen > fault.nth)) {
      // A sticky fault runs `before` on its nth call only, not on the repeats.
      if (armed.seen == fault.nth && fault.before) fault.before();
      ++armed.struck;
      return &fault;
    }
  }
  return nullptr;
}

bool FaultyFileSystem::ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
  if (const FileFault* fault = Strike(FileCall::kListFolder, folder); fault && fault->error) {
    entries.clear();
    return false;
  }
  if (!inner_.ListFolder(folder, entries)) return false;
  for (FolderEntry& entry : entries) {
    if (!entry.isLink || links == LinkListing::kAsGiven) continue;
    // Whether the link leads to a folder is known by listing through it.
    std::vector<FolderEntry> inside;
    // The probe asks the wrapped system directly, so it neither counts as a listing nor meets a
    // fault. A link that cannot be listed keeps its entry as it was.
    if (!inner_.ListFolder(folder + '\\' + entry.name, inside)) continue;
    entry.isDirectory = true;
    entry.isLink = links == LinkListing::kLinkedFolders;
  }
  return true;
}

std::uint32_t FaultyFileSystem::OpenForReading(const std::string& path,
                                               std::unique_ptr<OpenFile>& file) {
  if (const FileFault* fault = Strike(FileCall::kOpenForReading, path); fault && fault->error)
    return fault->error;
  std::unique_ptr<OpenFile> opened;
  if (const std::uint32_t error = inner_.OpenForReading(path, opened); error != 0) return error;
  // `file` is assigned only on success; after an error the caller's pointer is unchanged.
  file = std::make_unique<FaultyOpenFile>(*this, path, std::move(opened));
  return 0;
}

std::uint32_t FaultyFileSystem::CreateForWriting(const std::string& path,
                                                 std::unique_ptr<OpenFile>& file) {
  if (const FileFault* fault = Strike(FileCall::kCreateForWriting, path); fault && fault->error)
    return fault->error;
  std::unique_ptr<OpenFile> opened;
  if (const std::uint32_t error = inner_.CreateForWriting(path, opened); error != 0) return error;
  file = std::make_unique<FaultyOpenFile>(*this, path, std::move(opened));
  return 0;
}

std::uint32_t FaultyFileSystem::MoveFile(const std::string& from, const std::string& to) {
  // A move is matched by its source path, while ReplaceFile is matched by its target.
  if (const FileFault* fault = Strike(FileCall::kMoveFile, from); fault && fault->error)
    return fault->error;
  return inner_.MoveFile(from, to);
}

std::uint32_t FaultyFileSystem::ReplaceFile(const std::string& from, const std::string& to) {
  if (const FileFault* fault = Strike(FileCall::kReplaceFile, to); fault && fault->error)
    return fault->error;
  return inner_.ReplaceFile(from, to);
}

}  // namespace tervane::platform
