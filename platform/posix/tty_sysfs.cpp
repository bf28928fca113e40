#include "platform/posix/tty_sysfs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tervane::platform {
namespace {

// Unix 98 pseudo-terminal slaves (/dev/pts/N) have majors 136 to 143 and no sysfs entry.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;
// Steps from a tty's device up to its USB device: port, interface, device, and one to spare.
constexpr int kUsbSearchDepth = 4;

// The first line of a sysfs attribute, without its line end; "" when it cannot be read.
std::string ReadAttribute(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  if (!std::getline(file, line)) return {};
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

std::string RealPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string text = resolved;
  std::free(resolved);
  return text;
}

std::string Parent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string TtySysfsFromEnvironment() {
  const char* folder = std::getenv("TERVANE_TTY_SYSFS");
  return folder != nullptr && *folder != '\0' ? folder : "/sys/class/tty";
}

std::string FindTtyEntry(const std::string& ttySysfs, dev_t rdev) {
  DIR* dir = opendir(ttySysfs.c_str());
  if (dir == nullptr) return {};
  std::ostringstream wanted;
  wanted << major(rdev) << ':' << minor(rdev);
  std::string found;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = ttySysfs + "/" + name;
    if (ReadAttribute(path + "/dev") == wanted.str()) {
      found = path;
      break;
    }
  }
  closedir(dir);
  return found;
}

bool ReadUsbDetails(const std::string& entry, ComPortDetails& details) {
  std::string folder = RealPath(entry + "/device");
  for (int depth = 0; !folder.empty() && folder != "/" && depth < kUsbSearchDepth; ++depth) {
    const std::string vendor = ReadAttribute(folder + "/idVendor");
    if (!vendor.empty()) {
      details.usbVendorId = vendor;
      details.usbProductId = ReadAttribute(folder + "/idProduct");
      details.serialNumber = ReadAttribute(folder + "/serial");
      details.manufacturer = ReadAttribute(folder + "/manufacturer");
      details.product = ReadAttribute(folder + "/product");
      return true;
    }
    folder = Parent(folder);
  }
  return false;
}

bool ListComPortDetails(const ComMap& map, const std::string& ttySysfs,
                        std::vector<ComPortDetails>& ports) {
  ports.clear();
  std::vector<ComPortEntry> entries;
  if (!map.List(entries)) return false;
  for (const ComPortEntry& entry : entries) {
    ComPortDetails details;
    details.number = entry.number;
    details.device = entry.devicePath;
    struct stat info {};
    if (stat(entry.devicePath.c_str(), &info) == 0 && S_ISCHR(info.st_mode)) {
      const std::string sysEntry = FindTtyEntry(ttySysfs, info.st_rdev);
      if (!sysEntry.empty()) ReadUsbDetails(sysEntry, details);
    }
    ports.push_back(std::move(details));
  }
  return true;
}

TtyPathKind ClassifyTtyPath(const std::string& path, const std::string& ttySysfs, dev_t& rdev) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return TtyPathKind::kMissing;
  if (!S_ISCHR(info.st_mode)) return TtyPathKind::kNotATty;
  const unsigned deviceMajor = major(info.st_rdev);
  const bool pseudoTerminal =
      deviceMajor >= kPtySlaveMajorFirst && deviceMajor <= kPtySlaveMajorLast;
  if (!pseudoTerminal && FindTtyEntry(ttySysfs, info.st_rdev).empty()) {
    return TtyPathKind::kNotATty;
  }
  rdev = info.st_rdev;
  return TtyPathKind::kTty;
}

int ComNumberOfDevice(const ComMap& map, dev_t rdev) {
  std::vector<ComPortEntry> entries;
  if (!map.List(entries)) return 0;
  for (const ComPortEntry& entry : entries) {
    struct stat info {};
    if (stat(entry.devicePath.c_str(), &info) == 0 && S_ISCHR(info.st_mode) &&
        info.st_rdev == rdev) {
      return entry.number;
    }
  }
  return 0;
}

}  // namespace tervane::platform
