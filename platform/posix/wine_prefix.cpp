#include "platform/posix/wine_prefix.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

namespace tervane::platform {
namespace {

std::string Absolute(std::string path) {
  if (path.empty() || path[0] != '/') {
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer) != nullptr) {
      std::string cwd = buffer;
      path = cwd == "/" ? "/" + path : cwd + "/" + path;
    }
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  if (const passwd* user = getpwuid(getuid())) return user->pw_dir;
  return "";
}

// The folder that the prefix's `wineserver` file names; "" when there is no such file.
std::string ServerFolderName(const std::string& prefix) {
  std::ifstream file(prefix + "/wineserver");
  std::string name;
  if (!file || !std::getline(file, name)) return "";
  while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
  return name;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Where the server folder lies: an absolute name as it is, else under $TMPDIR, else /tmp (a
// server started with another TMPDIR than ours, as under sudo, is still found in /tmp).
std::string ServerFolder(const std::string& name) {
  if (name[0] == '/') return name;
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && tmp[0] != '\0') {
    std::string folder = std::string(tmp) + "/" + name;
    if (IsFolder(folder)) return folder;
  }
  return "/tmp/" + name;
}

}  // namespace

WinePrefix::WinePrefix(std::string path) : path_(Absolute(std::move(path))) {}

WinePrefix WinePrefix::FromEnvironment() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix != nullptr && prefix[0] != '\0') return WinePrefix(prefix);
  return WinePrefix(HomeFolder() + "/.wine");
}

bool WinePrefix::ServerRunning(std::string& why) const {
  why.clear();
  const std::string name = ServerFolderName(path_);
  if (name.empty()) return false;
  struct stat prefix {};
  if (stat(path_.c_str(), &prefix) != 0) return false;
  char server[64];
  std::snprintf(server, sizeof server, "/server-%llx-%llx",
                static_cast<unsigned long long>(prefix.st_dev),
                static_cast<unsigned long long>(prefix.st_ino));
  const std::string lock = ServerFolder(name) + server + "/lock";

  const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    // Writing beside a server that may run could lose its registry or ours: count it as running.
    why = "cannot tell whether the Wine server of " + path_ + " is running (" + lock + ": " +
          std::strerror(errno) + ")";
    return true;
  }
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  const int result = fcntl(fd, F_GETLK, &probe);
  const int error = errno;
  close(fd);
  if (result != 0) {
    why = "cannot tell whether the Wine server of " + path_ + " is running (" + lock + ": " +
          std::strerror(error) + ")";
    return true;
  }
  if (probe.l_type == F_UNLCK) return false;
  why = "the Wine server of " + path_ + " is running (process " + std::to_string(probe.l_pid) +
        ") and owns its registry";
  return true;
}

}  // namespace tervane::platform
