/*
 * Ties a device node to its tty entry in sysfs, and that entry to the USB device that carries it.
 * Nodes are identified by the device number stat reports, not by name: FindTtyEntry scans the
 * class folder for that number, and UsbDeviceFolder climbs from the entry's device link to the
 * folder with an idVendor file. The port lookup and the COM listing chain both steps, while the
 * path check needs only the first. Nothing is cached, so a call sees the devices plugged in at
 * that moment.
 */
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

// Follows all links, so that Parent then climbs the real device tree and not the class folder in
// which the link sits. A missing target gives "".
std::string RealPath(const std::string& path) {
  // With a null buffer realpath allocates the result itself, so it must be released with free once
  // it is copied.
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string text = resolved;
  std::free(resolved);
  return text;
}

// Works on the text alone. "/sys" and a name without a slash both give "/", which ends the search
// in UsbDeviceFolder.
std::string Parent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// The USB device folder above the sysfs device `deviceLink` (a "device" link of a class entry):
// the first of its target and the target's parents (kUsbSearchDepth at most) that holds
// idVendor; "" when there is none.
std::string UsbDeviceFolder(const std::string& deviceLink) {
  std::string folder = RealPath(deviceLink);
  // The target itself is the first folder tried. For a USB serial adapter the climb is ttyUSB0,
  // then 1-1.2:1.0 (the interface), then 1-1.2, which holds idVendor, so it ends in the third
  // round.
  for (int depth = 0; !folder.empty() && folder != "/" && depth < kUsbSearchDepth; ++depth) {
    if (!ReadAttribute(folder + "/idVendor").empty()) return folder;
    folder = Parent(folder);
  }
  return {};
}

}  // namespace

std::string UsbPortOfDevice(const std::string& deviceLink) {
  const std::string folder = UsbDeviceFolder(deviceLink);
  return folder.empty() ? std::string() : folder.substr(folder.find_last_of('/') + 1);
}

std::string TtySysfsFromEnvironment() {
  const char* folder = std::getenv("TERVANE_TTY_SYSFS");
  // A variable that is set but empty counts as unset.
  return folder != nullptr && *folder != '\0' ? folder : "/sys/class/tty";
}

std::string FindTtyEntry(const std::string& ttySysfs, dev_t rdev) {
  DIR* dir = opendir(ttySysfs.c_str());
  if (dir == nullptr) return {};
  std::ostringstream wanted;
  // Same form as the sysfs "dev" file, such as "188:0". The whole text is compared, so 4:6 does
  // not match an entry with 4:64.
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
  const std::string folder = UsbDeviceFolder(entry + "/device");
  if (folder.empty()) return false;
  // From here the result is true whatever the files hold: an attribute the device lacks, often the
  // serial number, just becomes "".
  details.usbVendorId = ReadAttribute(folder + "/idVendor");
  details.usbProductId = ReadAttribute(folder + "/idProduct");
  details.serialNumber = ReadAttribute(folder + "/serial");
  details.manufacturer = ReadAttribute(folder + "/manufacturer");
  details.product = ReadAttribute(folder + "/product");
  details.usbPort = folder.substr(folder.find_last_of('/') + 1);
  return true;
}

std::string UsbPortOfTty(const std::string& devicePath, const std::string& ttySysfs) {
  struct stat info {};
  // stat follows links, so a link to the node works too. st_rdev identifies a device only for
  // device nodes, hence the character device test before it is used.
  if (stat(devicePath.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return {};
  const std::string entry = FindTtyEntry(ttySysfs, info.st_rdev);
  return entry.empty() ? std::string() : UsbPortOfDevice(entry + "/device");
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
    // A port whose device is unplugged or not in sysfs is still listed, with its number and path
    // but without USB details.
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
  // Pseudo-terminals are accepted by their major alone, as the sysfs search would find nothing for
  // them. Another character device needs an entry: /dev/null (1:3) has none and is no tty.
  const bool pseudoTerminal =
      deviceMajor >= kPtySlaveMajorFirst && deviceMajor <= kPtySlaveMajorLast;
  if (!pseudoTerminal && FindTtyEntry(ttySysfs, info.st_rdev).empty()) {
    return TtyPathKind::kNotATty;
  }
  // Set only on this path; the other results leave the caller's value as it was.
  rdev = info.st_rdev;
  return TtyPathKind::kTty;
}

int ComNumberOfDevice(const ComMap& map, dev_t rdev) {
  std::vector<ComPortEntry> entries;
  // An unreadable map gives 0, just like a device without a port, so callers cannot tell the two
  // apart.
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
