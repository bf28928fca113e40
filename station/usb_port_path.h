#pragma once

#include <string>

namespace tervane::station {

// The USB port path (sysfs's "1-1.2") of the USB device behind the tty that `entry` names (a
// device node or a link to one), read from the tty's sysfs folder (TERVANE_TTY_SYSFS, default
// /sys/class/tty); "" when it is no USB device.
std::string UsbPortPathOf(const std::string& entry);

}  // namespace tervane::station
