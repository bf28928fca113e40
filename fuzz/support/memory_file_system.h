#pragma once

// A machine's files held in memory, for the fuzz targets that run the setup assistant's file
// work (the configuration search, the backup and the merge) without touching the disk on every
// input. Windows paths ("C:\...") and the host's own paths ('/') are both plain keys.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace tervane::fuzz {

class MemoryFileSystem final : public platform::FileSystem {
 public:
  // Puts a file with these contents at `path` (replacing one that was there).
  void Put(const std::string& path, std::string contents);
  // The file's contents, or null when there is no such file.
  const std::string* Get(const std::string& path) const;
  void Clear() { files_.clear(); }

  platform::DriveType GetDriveType(const std::string& root) override;
  bool ListFolder(const std::string& folder, std::vector<platform::FolderEntry>& entries) override;
  std::uint32_t OpenForReading(const std::string& path,
                               std::unique_ptr<platform::OpenFile>& file) override;
  std::uint32_t CreateForWriting(const std::string& path,
                                 std::unique_ptr<platform::OpenFile>& file) override;
  std::uint32_t MoveFile(const std::string& from, const std::string& to) override;
  std::uint32_t ReplaceFile(const std::string& from, const std::string& to) override;
  bool FileExists(const std::string& path) override { return files_.count(path) != 0; }
  std::string CurrentDirectory() override { return currentDirectory_; }
  std::uint32_t SetCurrentDirectory(const std::string& path) override;
  char Separator() const override { return '/'; }

 private:
  // Open files keep their contents alive when the file is moved or replaced meanwhile.
  std::map<std::string, std::shared_ptr<std::string>> files_;
  std::string currentDirectory_ = "/";
};

}  // namespace tervane::fuzz
