#include "station/usb_port_path.h"

#include <cstdlib>
#include <filesystem>
#include <regex>

namespace tervane::station {

std::string UsbPortPathOf(const std::string& entry) {
  std::error_code failed;
  const std::filesystem::path device = std::filesystem::canonical(entry, failed);
  if (failed) return "";
  const char* root = std::getenv("TERVANE_TTY_SYSFS");
  const std::filesystem::path sysfs = root && *root ? root : "/sys/class/tty";
  const std::filesystem::path folder =
      std::filesystem::canonical(sysfs / device.filename() / "device", failed);
  if (failed) return "";
  // The device folder lies inside its USB interface (1-1.2:1.0), inside the USB device whose
  // folder is named by its port path.
  static const std::regex kPortPath("[0-9]+-[0-9]+(\\.[0-9]+)*");
  for (std::filesystem::path at = folder; at.has_filename(); at = at.parent_path()) {
    const std::string name = at.filename().string();
    if (std::regex_match(name, kPortPath)) return name;
  }
  return "";
}

}  // namespace tervane::station
