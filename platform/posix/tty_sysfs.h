#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/com_port_details.h"
#include "platform/posix/com_map.h"

namespace tervane::platform {

// The sysfs class folder of tty devices: TERVANE_TTY_SYSFS, default /sys/class/tty.
std::string TtySysfsFromEnvironment();

// The entry of `ttySysfs` (e.g. "/sys/class/tty/ttyUSB0") whose "dev" file names the device
// number `rdev` ("major:minor"); "" when none does. Entries are matched by number, not by name,
// so a device reached through any link or node is found.
std::string FindTtyEntry(const std::string& ttySysfs, dev_t rdev);

// Fills the USB fields of `details` from the USB device above the tty entry `entry`: the first
// of entry/device and its parent folders (four at most) that holds idVendor, whose idProduct,
// serial, manufacturer and product files give the rest, and whose folder name is the USB port
// path (e.g. "1-1.2"). False (fields unchanged) when the tty is not on USB.
bool ReadUsbDetails(const std::string& entry, ComPortDetails& details);

// The USB port path of the USB device above the sysfs device `deviceLink` (a class entry's
// "device" link, such as /sys/class/hidraw/hidraw0/device): the name of the first folder,
// from the link's target up (four at most), that holds idVendor. "" when not on USB. A unit's
// tty and its later hidraw node resolve into the same USB device folder when they are on the
// same physical port.
std::string UsbPortOfDevice(const std::string& deviceLink);

// The USB port path of the tty device `devicePath` (found in `ttySysfs` by its device number);
// "" when it is missing, not a tty of that folder, or not on USB.
std::string UsbPortOfTty(const std::string& devicePath, const std::string& ttySysfs);

// The ports of `map` with the device behind each and, for USB adapters, their USB details from
// `ttySysfs`. False when the map cannot be read.
bool ListComPortDetails(const ComMap& map, const std::string& ttySysfs,
                        std::vector<ComPortDetails>& ports);

// What a path given where a port is expected turns out to be.
enum class TtyPathKind {
  kMissing,  // nothing there (or it cannot be reached)
  kNotATty,  // a file, folder or device that is not a tty
  kTty,      // a tty character device: a sysfs tty entry's device or a pseudo-terminal
};

// Looks at `path` without opening it: opening a device can start what it drives.
// `rdev` gets the device number of a tty.
TtyPathKind ClassifyTtyPath(const std::string& path, const std::string& ttySysfs, dev_t& rdev);

// The COM number `map` gives the device `rdev` (compared by device number, so links and other
// nodes of the same device count); 0 when the map has no port for it.
int ComNumberOfDevice(const ComMap& map, dev_t rdev);

}  // namespace tervane::platform
