// The COM map as the Linux updater reads it (platform/posix/com_map): the bytes describe up to
// six folder entries, each a kind byte, a target byte and a name (a length byte and that many
// bytes). Kind 0 puts a link of that name in the map folder (TERVANE_COM_DIR); kind 1 a tty
// class entry with a `type` file and kind 2 one without, and kind 3 a device node in the device
// folder, for the automatic map. The target byte picks what a link or device leads to: a
// character device, a plain file, a folder or nothing. `ComMap::List` and `ComMap::DevicePath`
// (the serial ports' own entry points) then read both maps; the entries go again afterwards.
//
// Every port listed is numbered 1 to 127 once, sorted, under the name its number gives, and
// leads to a character device; every such entry is listed; DevicePath answers for exactly the
// ports listed.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "platform/posix/com_map.h"

namespace {

using tervane::platform::ComMap;
using tervane::platform::ComPortEntry;

enum class Target { kDevice, kFile, kFolder, kMissing };

// The folders, made once: the map folder, the tty class, the device folder, and what links
// lead to.
struct Folders {
  std::string base, map, tty, dev, file, folder, missing;

  Folders() {
    char name[] = "/dev/shm/tervane-com-map-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    base = name;
    map = base + "/com";
    tty = base + "/tty";
    dev = base + "/dev";
    file = base + "/file";
    folder = base + "/folder";
    missing = base + "/missing";
    for (const std::string& path : {map, tty, dev, folder}) {
      if (mkdir(path.c_str(), 0700) != 0) std::abort();
    }
    if (FILE* out = std::fopen(file.c_str(), "w")) std::fclose(out);
  }
  ~Folders() {
    for (const std::string& path : {map, tty, dev, folder}) rmdir(path.c_str());
    unlink(file.c_str());
    rmdir(base.c_str());
  }

  const std::string& Of(Target target) const {
    static const std::string device = "/dev/null";
    switch (target) {
      case Target::kDevice:
        return device;
      case Target::kFile:
        return file;
      case Target::kFolder:
        return folder;
      case Target::kMissing:
        break;
    }
    return missing;
  }
};

bool UsableName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// k of "<prefix><k>" with k 0 to 31 written without leading zeros; -1 otherwise.
int Index(const std::string& name, const std::string& prefix) {
  if (name.rfind(prefix, 0) != 0) return -1;
  const std::string digits = name.substr(prefix.size());
  for (int k = 0; k < 32; ++k) {
    if (digits == std::to_string(k)) return k;
  }
  return -1;
}

// The tty name of an automatic port number.
std::string KernelName(int number) {
  if (number >= 1 && number <= 32) return "ttyS" + std::to_string(number - 1);
  if (number >= 33 && number <= 64) return "ttyUSB" + std::to_string(number - 33);
  if (number >= 65 && number <= 96) return "ttyACM" + std::to_string(number - 65);
  return {};
}

// Sorted by number, each number once and 1 to 127.
void CheckOrder(const std::vector<ComPortEntry>& ports) {
  int last = 0;
  for (const ComPortEntry& port : ports) {
    if (port.number <= last || port.number > 127) std::abort();
    last = port.number;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Folders folders;
  tervane::fuzz::FuzzBytes bytes(data, size);

  std::vector<std::string> made;  // paths to remove afterwards, deepest first
  std::set<int> mapPorts;         // COM<n> links that lead to a character device
  std::set<std::string> ttyEntries, realUarts, devices;
  for (int entry = 0; entry < 6 && !bytes.empty(); ++entry) {
    const std::size_t kind = bytes.Choice(4);
    const auto target = static_cast<Target>(bytes.Choice(4));
    const std::string name = bytes.Text(12);
    if (!UsableName(name)) continue;
    if (kind == 0) {
      const std::string link = folders.map + "/" + name;
      if (symlink(folders.Of(target).c_str(), link.c_str()) != 0) continue;
      made.push_back(link);
      const int number = tervane::platform::ParseComName(name);
      if (number != 0 && "COM" + std::to_string(number) == name && target == Target::kDevice)
        mapPorts.insert(number);
    } else if (kind == 1 || kind == 2) {
      const std::string entryPath = folders.tty + "/" + name;
      if (mkdir(entryPath.c_str(), 0700) != 0) continue;
      ttyEntries.insert(name);
      made.push_back(entryPath);
      if (kind == 1) {
        // The kernel's UART type: 0 for a placeholder port without a UART.
        const std::string type = entryPath + "/type";
        if (FILE* out = std::fopen(type.c_str(), "w")) {
          const bool real = target == Target::kDevice || target == Target::kFile;
          std::fputs(real ? "4\n" : target == Target::kFolder ? "0\n" : "none\n", out);
          std::fclose(out);
          made.push_back(type);
          if (real) realUarts.insert(name);
        }
      }
    } else {
      const std::string node = folders.dev + "/" + name;
      if (symlink(folders.Of(target).c_str(), node.c_str()) != 0) continue;
      made.push_back(node);
      if (target == Target::kDevice) devices.insert(name);
    }
  }
  // Deepest first: a tty entry's type file goes before its folder.
  std::vector<std::string> removal(made.rbegin(), made.rend());

  // The folder map.
  const ComMap map = ComMap::Folder(folders.map);
  std::vector<ComPortEntry> ports;
  if (!map.List(ports)) std::abort();
  CheckOrder(ports);
  std::set<int> listed;
  for (const ComPortEntry& port : ports) {
    if (mapPorts.count(port.number) == 0 || port.devicePath != "/dev/null") std::abort();
    listed.insert(port.number);
  }
  if (listed != mapPorts) std::abort();
  for (const int number : {0, 3, 128}) {
    const std::string path = map.DevicePath(number);
    if (path.empty() == (mapPorts.count(number) != 0)) std::abort();
  }
  for (const int number : mapPorts) {
    if (map.DevicePath(number) != folders.map + "/COM" + std::to_string(number)) std::abort();
  }

  // The automatic map.
  const ComMap automatic = ComMap::Automatic(folders.tty, folders.dev);
  if (!automatic.List(ports)) std::abort();
  CheckOrder(ports);
  std::set<int> expected;
  for (const std::string& name : ttyEntries) {
    if (devices.count(name) == 0) continue;
    if (const int k = Index(name, "ttyS"); k >= 0 && realUarts.count(name) != 0)
      expected.insert(k + 1);
    if (const int k = Index(name, "ttyUSB"); k >= 0) expected.insert(k + 33);
    if (const int k = Index(name, "ttyACM"); k >= 0) expected.insert(k + 65);
  }
  listed.clear();
  for (const ComPortEntry& port : ports) {
    if (port.devicePath != folders.dev + "/" + KernelName(port.number)) std::abort();
    listed.insert(port.number);
  }
  if (listed != expected) std::abort();
  // DevicePath lists the ports again: asked once, for the first port or for COM1.
  const int asked = ports.empty() ? 1 : ports.front().number;
  if (automatic.DevicePath(asked) != (ports.empty() ? std::string() : ports.front().devicePath))
    std::abort();

  for (const std::string& path : removal) {
    if (unlink(path.c_str()) != 0 && rmdir(path.c_str()) != 0) std::abort();
  }
  return 0;
}
