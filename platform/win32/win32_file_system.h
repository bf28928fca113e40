#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace tervane::platform {

// The drives and files of the running Windows machine. Every path is a Windows path, so the
// program's own folder and the current folder use '\' too; error numbers are GetLastError's.
//
// Listings report reparse points (symbolic links, junctions, mount points) as links, never as
// folders, so that a walk over a whole drive does not follow them; opening for writing refuses
// a reparse point at the name for the same reason the other back-end refuses a link.
class Win32FileSystem final : public FileSystem {
 public:
  DriveType GetDriveType(const std::string& root) override;
  bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) override;
  std::uint32_t OpenForReading(const std::string& path, std::unique_ptr<OpenFile>& file) override;
  std::uint32_t CreateForWriting(const std::string& path, std::unique_ptr<OpenFile>& file) override;
  // MoveFileW: an existing file at `to` is not replaced.
  std::uint32_t MoveFile(const std::string& from, const std::string& to) override;
  // MoveFileExW with MOVEFILE_REPLACE_EXISTING.
  std::uint32_t ReplaceFile(const std::string& from, const std::string& to) override;
  bool FileExists(const std::string& path) override;
  std::string CurrentDirectory() override;
  std::uint32_t SetCurrentDirectory(const std::string& path) override;
  char Separator() const override { return '\\'; }
};

}  // namespace tervane::platform
