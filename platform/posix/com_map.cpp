/*
 * Builds the list of COM numbers and device paths from one of two sources, a folder of COM links
 * or the kernel's tty class folder, chosen when the map is made. Both listings read the folder's
 * names, turn each into a number with 0 meaning skip, and keep only entries that are character
 * devices at that moment. Nothing is cached, so each listing or lookup reads the file system
 * afresh.
 */
#include "platform/posix/com_map.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace tervane::platform {
namespace {

// stat() follows symlinks, so a link is judged by its target and a dangling one fails.
bool IsCharacterDevice(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

// Names of a folder's entries; false when it cannot be opened.
bool ReadFolder(const std::string& folder, std::vector<std::string>& names) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  return true;
}

// k of "<prefix><k>", k 0..31 without leading zeros; -1 otherwise.
int KernelIndex(const std::string& name, const std::string& prefix) {
  // At most two characters may follow the prefix, which also rejects an empty index.
  if (name.size() <= prefix.size() || name.size() > prefix.size() + 2 ||
      name.compare(0, prefix.size(), prefix) != 0) {
    return -1;
  }
  std::string digits = name.substr(prefix.size());
  if (digits.size() > 1 && digits[0] == '0') return -1;
  int k = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    k = k * 10 + (c - '0');
  }
  return k < 32 ? k : -1;
}

// A type file that is missing or does not start with a number counts as no UART.
bool IsRealUart(const std::string& sysEntry) {
  std::ifstream typeFile(sysEntry + "/type");
  int type = 0;
  return typeFile >> type && type != 0;
}

void SortByNumber(std::vector<ComPortEntry>& ports) {
  std::sort(ports.begin(), ports.end(),
            [](const ComPortEntry& a, const ComPortEntry& b) { return a.number < b.number; });
}

}  // namespace

ComMap ComMap::FromEnvironment() {
  const char* folder = std::getenv("TERVANE_COM_DIR");
  // Being set is enough here, even to an empty text, while an empty TERVANE_TTY_SYSFS falls back
  // to the default folder.
  if (folder != nullptr) return Folder(folder);
  const char* sysClassTty = std::getenv("TERVANE_TTY_SYSFS");
  return Automatic(sysClassTty != nullptr && *sysClassTty != '\0' ? sysClassTty : "/sys/class/tty");
}

ComMap ComMap::Folder(std::string folder) {
  ComMap map;
  map.folderMap_ = true;
  map.folder_ = std::move(folder);
  return map;
}

ComMap ComMap::Automatic(std::string sysClassTty, std::string devDir) {
  ComMap map;
  map.sysClassTty_ = std::move(sysClassTty);
  map.devDir_ = std::move(devDir);
  return map;
}

bool ComMap::List(std::vector<ComPortEntry>& ports) const {
  ports.clear();
  bool ok = folderMap_ ? ListFolder(ports) : ListAutomatic(ports);
  if (!ok) ports.clear();
  SortByNumber(ports);
  return ok;
}

bool ComMap::ListFolder(std::vector<ComPortEntry>& ports) const {
  std::vector<std::string> names;
  if (!ReadFolder(folder_, names)) return false;
  for (const std::string& name : names) {
    int number = ParseComName(name);
    if (number == 0) continue;
    std::string link = folder_ + "/" + name;
    if (!IsCharacterDevice(link)) continue;
    // Show the device the link leads to; fall back to the link when it cannot be resolved.
    std::string shown = link;
    // With a null buffer realpath() allocates the result, which the caller must free.
    if (char* resolved = realpath(link.c_str(), nullptr)) {
      shown = resolved;
      std::free(resolved);
    }
    ports.push_back({number, shown});
  }
  return true;
}

bool ComMap::ListAutomatic(std::vector<ComPortEntry>& ports) const {
  std::vector<std::string> names;
  if (!ReadFolder(sysClassTty_, names)) return false;
  for (const std::string& name : names) {
    int number = 0;
    // The three ranges, 1 to 32, 33 to 64 and 65 to 96, never overlap, so no two devices share a
    // number: ttyS3 is 4, ttyUSB3 is 36 and ttyACM3 is 68.
    if (int k = KernelIndex(name, "ttyS"); k >= 0) {
      if (IsRealUart(sysClassTty_ + "/" + name)) number = k + 1;
    } else if (int k = KernelIndex(name, "ttyUSB"); k >= 0) {
      number = k + 33;
    } else if (int k = KernelIndex(name, "ttyACM"); k >= 0) {
      number = k + 65;
    }
    if (number == 0) continue;
    std::string device = devDir_ + "/" + name;
    if (!IsCharacterDevice(device)) continue;
    ports.push_back({number, device});
  }
  return true;
}

std::string ComMap::DevicePath(int number) const {
  if (number < 1 || number > 127) return {};
  if (folderMap_) {
    // Opening through the link keeps the folder the one authority for the name.
    std::string link = folder_ + "/COM" + std::to_string(number);
    // The caller gets the link itself here, whereas List shows the resolved target.
    return IsCharacterDevice(link) ? link : std::string();
  }
  std::vector<ComPortEntry> ports;
  // Going through the listing applies the same UART and device checks, so a port that List would
  // leave out cannot be opened by number.
  if (!ListAutomatic(ports)) return {};
  for (const ComPortEntry& port : ports) {
    if (port.number == number) return port.devicePath;
  }
  return {};
}

}  // namespace tervane::platform
