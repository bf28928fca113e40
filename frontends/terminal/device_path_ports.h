#pragma once

#include <string>
#include <vector>

namespace tervane::platform {
class PosixSerialPorts;
}

namespace tervane::terminal {

// Device paths given where the updater takes a port (Linux). Every argument after argv[0] that
// the updater would not read as a port ("COM...") or as "?", and that begins with "/dev/" or
// names a character device (through any links), is a device path: a tty becomes "COM<n>" in
// place, n being the number the COM map gives that device (compared by device number, so a
// /dev/serial/by-id/... link finds its port), or for a tty the map does not have, the number
// `ports` gives it as a port of its own (then `notes` gets a line that says so). The tty test
// reads sysfs (`ttySysfs`) and never opens the device. Returns "" when every device path was
// taken, otherwise why one cannot be: missing, or not a tty.
std::string TakeDevicePathsAsPorts(std::vector<std::string>& arguments,
                                   platform::PosixSerialPorts& ports, const std::string& ttySysfs,
                                   std::vector<std::string>& notes);

}  // namespace tervane::terminal
