#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/wine_prefix.h"
#include "platform/posix/wine_registry.h"

namespace tervane::platform {

// The drives and files of a Wine prefix, as its Windows programs see them: "X:\a\b" is
// <prefix>/dosdevices/x:/a/b; any other path is the host's own and is used as it is.
//
// A drive's type is the one the prefix's registry sets under Software\Wine\Drives ("hd",
// "network", "floppy", "cdrom", "ramdisk"); else a drive whose link leads to a folder is fixed,
// as Wine makes it. A drive without a link, or whose link leads nowhere, has no root.
//
// The listing serves a walk over whole drives (Wine's z: is the host's root), so it is lean:
// one directory stream per folder and no per-entry stat where the file system gives the
// entry's type. Links are listed as files, never as folders; folders of the kernel's pseudo
// file systems (proc, sysfs, devpts, the /dev file system and the like) are not listed; and
// on a drive, names holding a backslash are left out, since joined into a Windows path they
// would name another file.
class WineFileSystem final : public FileSystem {
 public:
  explicit WineFileSystem(WinePrefix prefix);

  DriveType GetDriveType(const std::string& root) override;
  bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) override;
  std::uint32_t OpenForReading(const std::string& path, std::unique_ptr<OpenFile>& file) override;
  // A link at `path` is not written through (access denied): the name may have been planted
  // by another user between the move of the old file and this call.
  std::uint32_t CreateForWriting(const std::string& path, std::unique_ptr<OpenFile>& file) override;
  std::uint32_t MoveFile(const std::string& from, const std::string& to) override;
  std::uint32_t ReplaceFile(const std::string& from, const std::string& to) override;
  // Any name that is there, a link that leads nowhere included: nothing may be moved onto it.
  bool FileExists(const std::string& path) override;
  std::string CurrentDirectory() override;
  std::uint32_t SetCurrentDirectory(const std::string& path) override;
  char Separator() const override { return '/'; }

  // The host path of `path`: a Windows path mapped into the prefix, any other unchanged.
  std::string HostPath(const std::string& path) const;

 private:
  WinePrefix prefix_;
  WineRegistry registry_;
  dev_t devFileSystem_ = 0;  // the device of /dev when it is a file system of its own
};

}  // namespace tervane::platform
