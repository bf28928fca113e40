/*
 * Rewrites tty device paths on the command line into "COM<n>" before the updater parses it. Each
 * argument is first screened by its text and, if need be, by stat; those that pass are classified
 * through sysfs, and the device number found there is looked up in the COM map. The first path
 * that cannot be used ends the work with its reason, and arguments before it stay rewritten.
 */
#include <sys/stat.h>

#include "frontends/terminal/device_path_ports.h"
#include "platform/posix/termios_serial.h"
#include "platform/posix/tty_sysfs.h"

namespace tervane::terminal {
namespace {

bool IsDevicePath(const std::string& argument) {
  // The updater's own arguments keep their meaning whatever the current folder holds.
  if (argument == "?" ||
      (argument.starts_with("COM") && argument.find(".eec") == std::string::npos)) {
    return false;
  }
  // Taken without a stat, so a mistyped or unplugged /dev/ path gets "no such device" instead of
  // passing through as some other argument.
  if (argument.starts_with("/dev/")) return true;
  struct stat info {};
  // stat follows links, so a link to a character device counts; an image file or a name that does
  // not exist stays as typed.
  return stat(argument.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

}  // namespace

std::string TakeDevicePathsAsPorts(std::vector<std::string>& arguments,
                                   platform::PosixSerialPorts& ports, const std::string& ttySysfs,
                                   std::vector<std::string>& notes) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    // A reference, because the assignment at the loop's end has to change the caller's vector.
    std::string& argument = arguments[i];
    if (!IsDevicePath(argument)) continue;
    dev_t rdev = 0;
    switch (platform::ClassifyTtyPath(argument, ttySysfs, rdev)) {
      case platform::TtyPathKind::kMissing:
        return argument + ": no such device";
      case platform::TtyPathKind::kNotATty:
        return argument + " is not a serial port (a tty device)";
      case platform::TtyPathKind::kTty:
        break;
    }
    int number = platform::ComNumberOfDevice(ports.map(), rdev);
    // 0 means the map has no number for this device.
    if (number == 0) {
      number = ports.AddDevicePort(argument);
      if (number == 0) return argument + ": every COM number is taken";
      // Built while `argument` still holds the path, which is overwritten below.
      notes.push_back(argument + " is not in the COM map: it is used as COM" +
                      std::to_string(number));
    }
    argument = "COM" + std::to_string(number);
  }
  return "";
}

}  // namespace tervane::terminal
