/*
 * Keeps a file tree as one sorted map from full path to shared string, so folders exist only as
 * prefixes of stored paths. Opening a file wraps its string in a handle with a position of its
 * own, and handles on one string see each other's writes. Moving or replacing re-keys the string
 * without copying it, while creating or putting installs a fresh one, so handles opened earlier
 * keep the string they had.
 */
#include "fuzz/support/memory_file_system.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace tervane::fuzz {

using platform::FolderEntry;
using platform::OpenFile;

namespace {

class MemoryOpenFile final : public OpenFile {
 public:
  explicit MemoryOpenFile(std::shared_ptr<std::string> contents) : contents_(std::move(contents)) {}

  std::uint32_t Read(void* buffer, std::uint32_t count, std::uint32_t& done) override {
    // A seek may leave the position beyond the end; testing for that first keeps the unsigned
    // subtraction from wrapping, and such a read succeeds with `done` 0.
    const std::size_t left = position_ < contents_->size() ? contents_->size() - position_ : 0;
    done = static_cast<std::uint32_t>(std::min<std::size_t>(count, left));
    if (done != 0) std::memcpy(buffer, contents_->data() + position_, done);
    position_ += done;
    return 0;
  }
  std::uint32_t Write(const void* buffer, std::uint32_t count, std::uint32_t& done) override {
    // Grows the string only when the write passes its end, and a gap left by a seek becomes zero
    // bytes: with 4 bytes held and the position at 6, writing 2 gives 8 bytes, numbers 4 and 5
    // zero.
    if (contents_->size() < position_ + count) contents_->resize(position_ + count);
    if (count != 0) std::memcpy(contents_->data() + position_, buffer, count);
    position_ += count;
    done = count;
    return 0;
  }
  std::uint32_t Seek(std::int64_t distance, int origin, std::uint64_t& newPosition) override {
    std::int64_t base = 0;
    if (origin == 1)
      base = static_cast<std::int64_t>(position_);
    else if (origin == 2)
      base = static_cast<std::int64_t>(contents_->size());
    else if (origin != 0)
      return platform::kErrorInvalidParameter;
    // A target before the start is refused with the position unchanged; one past the end is
    // accepted.
    if (base + distance < 0) return platform::kErrorInvalidParameter;
    position_ = static_cast<std::size_t>(base + distance);
    newPosition = position_;
    return 0;
  }
  std::uint32_t Size(std::uint64_t& size) override {
    size = contents_->size();
    return 0;
  }
  std::uint32_t Flush() override { return 0; }
  std::uint32_t Close() override { return 0; }

 private:
  std::shared_ptr<std::string> contents_;
  std::size_t position_ = 0;
};

// The separator of a path: Windows paths begin with a drive letter and a colon.
char SeparatorOf(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' ? '\\' : '/';
}

}  // namespace

void MemoryFileSystem::Put(const std::string& path, std::string contents) {
  files_[path] = std::make_shared<std::string>(std::move(contents));
}

const std::string* MemoryFileSystem::Get(const std::string& path) const {
  const auto found = files_.find(path);
  return found == files_.end() ? nullptr : found->second.get();
}

// A drive exists while some stored path shares the root's first two characters, case included:
// `C:\a.ini` makes `C:\` a fixed drive but not `c:\`.
platform::DriveType MemoryFileSystem::GetDriveType(const std::string& root) {
  for (const auto& [path, contents] : files_) {
    if (path.size() >= 2 && root.size() >= 2 && path.compare(0, 2, root, 0, 2) == 0)
      return platform::kDriveFixed;
  }
  return platform::kDriveNoRootDir;
}

bool MemoryFileSystem::ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  const std::string prefix = folder + SeparatorOf(folder);
  std::set<std::string> folders;
  bool any = false;
  // The keys under the prefix are adjacent in the sorted map, so the scan ends at the first other
  // key. For `/a`, the keys `/a/b/c`, `/a/b/d` and `/a/x` list folder `b` once and file `x`.
  for (auto it = files_.lower_bound(prefix);
       it != files_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    any = true;
    const std::string rest = it->first.substr(prefix.size());
    const std::size_t end = rest.find(SeparatorOf(folder));
    if (end == std::string::npos) {
      entries.push_back({rest, false, false});
    } else if (folders.insert(rest.substr(0, end)).second) {
      entries.push_back({rest.substr(0, end), true, false});
    }
  }
  return any;
}

std::uint32_t MemoryFileSystem::OpenForReading(const std::string& path,
                                               std::unique_ptr<OpenFile>& file) {
  const auto found = files_.find(path);
  if (found == files_.end()) return platform::kErrorFileNotFound;
  file = std::make_unique<MemoryOpenFile>(found->second);
  return 0;
}

std::uint32_t MemoryFileSystem::CreateForWriting(const std::string& path,
                                                 std::unique_ptr<OpenFile>& file) {
  auto contents = std::make_shared<std::string>();
  files_[path] = contents;
  file = std::make_unique<MemoryOpenFile>(std::move(contents));
  return 0;
}

std::uint32_t MemoryFileSystem::MoveFile(const std::string& from, const std::string& to) {
  const auto found = files_.find(from);
  if (found == files_.end()) return platform::kErrorFileNotFound;
  // Moving a path onto itself ends here too.
  if (files_.count(to) != 0) return platform::kErrorAlreadyExists;
  auto contents = found->second;
  files_.erase(found);
  files_[to] = std::move(contents);
  return 0;
}

std::uint32_t MemoryFileSystem::ReplaceFile(const std::string& from, const std::string& to) {
  const auto found = files_.find(from);
  if (found == files_.end()) return platform::kErrorFileNotFound;
  // The string is shared before the erase invalidates `found`; inserting last lets a path replace
  // itself without losing its contents.
  auto contents = found->second;
  files_.erase(found);
  files_[to] = std::move(contents);
  return 0;
}

std::uint32_t MemoryFileSystem::SetCurrentDirectory(const std::string& path) {
  currentDirectory_ = path;
  return 0;
}

}  // namespace tervane::fuzz
