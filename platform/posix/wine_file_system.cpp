/*
 * Serves drive, folder and file calls by mapping Windows paths to host paths in the prefix and
 * making plain POSIX calls on them. HostPath does the mapping as text only; the kernel then
 * follows the dosdevices links, so a changed drive link takes effect at the next call. Files are
 * handed out as PosixOpenFile objects, which own their descriptor and no longer depend on the
 * path. Most failures pass through WindowsErrorFromErrno, which must get errno before another call
 * can change it.
 */
#include "platform/posix/wine_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/posix/windows_error.h"

namespace tervane::platform {
namespace {

constexpr std::uint32_t kErrorNegativeSeek = 131;

// A letter and a colon are enough, so "C:" counts as well as "C:\a". An absolute host path starts
// with '/' and is not mistaken for one.
bool IsWindowsPath(const std::string& path) {
  if (path.size() < 2 || path[1] != ':') return false;
  const char letter = path[0];
  return (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
}

// Changes ASCII letters only, whatever the locale. Wine names its drive links in lower case, so
// "C:" has to look for "c:".
char Lower(char letter) {
  return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
}

// Folders of the kernel's own file systems: endless or changing listings, nothing of ours.
bool IsPseudoFileSystem(decltype(statfs::f_type) type) {
  return type == PROC_SUPER_MAGIC || type == SYSFS_MAGIC || type == DEVPTS_SUPER_MAGIC;
}

class PosixOpenFile final : public OpenFile {
 public:
  explicit PosixOpenFile(int fd) : fd_(fd) {}
  // An error from close is lost here, so a writer that must know of a late failure has to call
  // Close first.
  ~PosixOpenFile() override {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor twice, the second time perhaps after its number had
  // been given to another file.
  PosixOpenFile(const PosixOpenFile&) = delete;
  PosixOpenFile& operator=(const PosixOpenFile&) = delete;

  // read may return less than was asked, so it is repeated until `count` is reached: after 60 of
  // 100 bytes the next call asks for 40 at offset 60. Success with `done` below `count` means the
  // end of the file. On an error `done` still tells how much arrived.
  std::uint32_t Read(void* buffer, std::uint32_t count, std::uint32_t& done) override {
    done = 0;
    while (done < count) {
      const ssize_t got = read(fd_, static_cast<char*>(buffer) + done, count - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return WindowsErrorFromErrno(errno, ErrnoContext::kReading);
      if (got == 0) break;
      done += static_cast<std::uint32_t>(got);
    }
    return 0;
  }

  std::uint32_t Write(const void* buffer, std::uint32_t count, std::uint32_t& done) override {
    done = 0;
    while (done < count) {
      const ssize_t wrote = write(fd_, static_cast<const char*>(buffer) + done, count - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) return WindowsErrorFromErrno(errno, ErrnoContext::kWriting);
      done += static_cast<std::uint32_t>(wrote);
    }
    return 0;
  }

  // `origin` is 0, 1 or 2 for start, current position and end. A failed seek leaves `newPosition`
  // unchanged.
  std::uint32_t Seek(std::int64_t distance, int origin, std::uint64_t& newPosition) override {
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin < 0 || origin > 2) return kErrorInvalidParameter;
    const off_t position = lseek(fd_, static_cast<off_t>(distance), kWhence[origin]);
    // The origin is known to be valid here, so EINVAL is taken to mean a position before the start
    // of the file.
    if (position < 0) return errno == EINVAL ? kErrorNegativeSeek : WindowsErrorFromErrno(errno);
    newPosition = static_cast<std::uint64_t>(position);
    return 0;
  }

  std::uint32_t Size(std::uint64_t& size) override {
    struct stat info {};
    if (fstat(fd_, &info) != 0) return WindowsErrorFromErrno(errno);
    size = static_cast<std::uint64_t>(info.st_size);
    return 0;
  }

  std::uint32_t Flush() override {
    while (fsync(fd_) != 0) {
      if (errno != EINTR) return WindowsErrorFromErrno(errno, ErrnoContext::kWriting);
    }
    return 0;
  }

  std::uint32_t Close() override {
    // The descriptor is gone whatever close answers (Linux never lets it be closed again); an
    // error, even EINTR, leaves the write-back in doubt.
    const int fd = std::exchange(fd_, -1);
    // A second Close ends here, and the destructor finds -1 and closes nothing.
    if (fd < 0) return kErrorInvalidHandle;
    if (close(fd) != 0) return WindowsErrorFromErrno(errno, ErrnoContext::kWriting);
    return 0;
  }

 private:
  int fd_;
};

// Opens without waiting on a FIFO or a device that has a file's name, then keeps only a
// regular file (Windows gives access denied for a folder): a walk over a whole drive meets
// every kind of entry.
std::uint32_t OpenRegularFile(const std::string& path, int flags, std::unique_ptr<OpenFile>& file) {
  // O_NOCTTY keeps a terminal met on the way from becoming the controlling one. The mode 0644
  // counts only with O_CREAT and is reduced by the umask.
  const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) {
    // With O_NOFOLLOW, ELOOP means that the last name is a link, which is refused. Without it, it
    // is a real loop of links and is translated as such.
    if (errno == ELOOP && (flags & O_NOFOLLOW) != 0) return kErrorAccessDenied;
    // A FIFO opened for writing without waiting gives ENXIO when nobody reads from it.
    if (errno == ENXIO) return kErrorAccessDenied;
    return WindowsErrorFromErrno(errno, ErrnoContext::kOther);
  }
  struct stat info {};
  // fstat looks at what was opened, so a name exchanged in the meantime cannot change the answer.
  // A folder opens for reading and is turned away here. O_NONBLOCK was needed only for the open
  // and is taken off again.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    return kErrorAccessDenied;
  }
  file = std::make_unique<PosixOpenFile>(fd);
  return 0;
}

}  // namespace

// `prefix` is copied first and moved second. This relies on prefix_ being declared before
// registry_, as members are initialised in the order of declaration.
WineFileSystem::WineFileSystem(WinePrefix prefix) : prefix_(prefix), registry_(std::move(prefix)) {
  // /dev is devtmpfs (or a tmpfs in a container), which statfs cannot tell from /tmp: know it
  // by its device instead, when it is a file system of its own.
  struct stat dev {};
  struct stat root {};
  // If /dev shares the root's device, the field stays 0; otherwise ListFolder would refuse the
  // whole root file system.
  if (stat("/dev", &dev) == 0 && stat("/", &root) == 0 && dev.st_dev != root.st_dev) {
    devFileSystem_ = dev.st_dev;
  }
}

std::string WineFileSystem::HostPath(const std::string& path) const {
  // A host path keeps its backslashes, since they are ordinary characters in a POSIX name.
  if (!IsWindowsPath(path)) return path;
  std::string host = prefix_.Path() + "/dosdevices/";
  host += Lower(path[0]);
  host += ':';
  for (std::size_t i = 2; i < path.size(); ++i) host += path[i] == '\\' ? '/' : path[i];
  return host;
}

DriveType WineFileSystem::GetDriveType(const std::string& root) {
  // Only "X:" and "X:\" name a root; a longer path such as "X:\a" has none.
  if (!IsWindowsPath(root) || (root.size() > 2 && root.substr(2) != "\\")) return kDriveNoRootDir;
  const std::string link = HostPath(root.substr(0, 2));
  struct stat info {};
  if (lstat(link.c_str(), &info) != 0) return kDriveNoRootDir;

  static constexpr std::pair<const char*, DriveType> kRegistryTypes[] = {
      {"hd", kDriveFixed},
      {"network", kDriveRemote},
      {"floppy", kDriveRemovable},
      {"cdrom", kDriveCdrom},
      {"ramdisk", kDriveRamdisk}};
  std::string type;
  // The registry is asked before the link is followed, so a drive set as "cdrom" keeps that type
  // even while its link leads nowhere. An unknown type falls through to the look at the target.
  if (registry_.ReadStringValue("Software\\Wine\\Drives", std::string{Lower(root[0]), ':'}, type)) {
    for (const auto& [name, drive] : kRegistryTypes) {
      if (strcasecmp(type.c_str(), name) == 0) return drive;
    }
  }
  if (stat(link.c_str(), &info) != 0) return kDriveNoRootDir;
  return S_ISDIR(info.st_mode) ? kDriveFixed : kDriveUnknown;
}

bool WineFileSystem::ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  const bool onDrive = IsWindowsPath(folder);
  const int fd = open(HostPath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  struct statfs fileSystem {};
  struct stat info {};
  // Both tests go by the opened folder and not by its path, so a link or drive that leads into
  // /proc or /dev is refused too.
  if ((fstatfs(fd, &fileSystem) == 0 && IsPseudoFileSystem(fileSystem.f_type)) ||
      (devFileSystem_ != 0 && fstat(fd, &info) == 0 && info.st_dev == devFileSystem_)) {
    close(fd);
    return false;
  }
  // On success the stream owns `fd` and closedir closes it; on failure it is still ours to close.
  // Within the loop `fd` remains valid for fstatat.
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  entries.reserve(32);
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    if (onDrive && std::strchr(name, '\\') != nullptr) continue;
    bool isDirectory = entry->d_type == DT_DIR;
    bool isLink = entry->d_type == DT_LNK;
    // Some file systems do not give the type. The link itself is examined, as following it would
    // list a linked folder as a folder and could send a walk round in circles. If this fails, the
    // entry counts as a file.
    if (entry->d_type == DT_UNKNOWN && fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      isDirectory = S_ISDIR(info.st_mode);
      isLink = S_ISLNK(info.st_mode);
    }
    entries.push_back({name, isDirectory, isLink});
  }
  closedir(dir);
  return true;
}

std::uint32_t WineFileSystem::OpenForReading(const std::string& path,
                                             std::unique_ptr<OpenFile>& file) {
  return OpenRegularFile(HostPath(path), O_RDONLY, file);
}

std::uint32_t WineFileSystem::CreateForWriting(const std::string& path,
                                               std::unique_ptr<OpenFile>& file) {
  // O_NOFOLLOW concerns only the last name: the drive link and linked folders before it are still
  // followed. An existing regular file is emptied.
  return OpenRegularFile(HostPath(path), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, file);
}

std::uint32_t WineFileSystem::MoveFile(const std::string& from, const std::string& to) {
  const std::string source = HostPath(from);
  const std::string target = HostPath(to);
  // The kernel checks and renames in one step, so an existing target gives EEXIST and is never
  // replaced. The three errors tested below mean that this kind of rename is not supported.
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
    return WindowsErrorFromErrno(errno);
  // A file system that cannot refuse to replace in the rename itself: a new name that fails
  // when the target exists, then the old name goes.
  if (link(source.c_str(), target.c_str()) == 0) {
    unlink(source.c_str());
    return 0;
  }
  // These errors concern the names themselves. Others, such as EPERM from a file system without
  // hard links, go on to a check followed by a plain rename.
  if (errno == EEXIST || errno == ENOENT || errno == ENOTDIR) return WindowsErrorFromErrno(errno);
  struct stat info {};
  if (lstat(target.c_str(), &info) == 0) return kErrorAlreadyExists;
  return rename(source.c_str(), target.c_str()) == 0 ? 0 : WindowsErrorFromErrno(errno);
}

std::uint32_t WineFileSystem::ReplaceFile(const std::string& from, const std::string& to) {
  // rename puts the new file in place of the old in one step, so `to` names one or the other
  // throughout. It does not cross file systems: EXDEV is returned as an error.
  return rename(HostPath(from).c_str(), HostPath(to).c_str()) == 0 ? 0
                                                                   : WindowsErrorFromErrno(errno);
}

bool WineFileSystem::FileExists(const std::string& path) {
  struct stat info {};
  return lstat(HostPath(path).c_str(), &info) == 0;
}

std::string WineFileSystem::CurrentDirectory() {
  std::string folder(256, '\0');
  // ERANGE means the buffer is too small, so it grows from 256 to 512, 1024 and so on; another
  // error gives "".
  while (getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) return "";
    folder.resize(folder.size() * 2);
  }
  // Cuts the string at the NUL that getcwd wrote, as the rest of the buffer is still padding.
  folder.resize(std::strlen(folder.c_str()));
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::uint32_t WineFileSystem::SetCurrentDirectory(const std::string& path) {
  // This moves the whole process, so relative host paths change their meaning.
  return chdir(HostPath(path).c_str()) == 0 ? 0 : WindowsErrorFromErrno(errno);
}

}  // namespace tervane::platform
