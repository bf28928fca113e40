#pragma once

#include <string>

namespace tervane::sim {

// A simulated HID device's entry in a sysfs class folder as hidraw keeps it: the folder
// hidraw<N> with its uevent, and device/uevent naming the HID device (HID_ID, HID_NAME, ...).
// Here the device is the bootloader, VID 04D8 / PID 003C on USB.
//
// An entry appears and vanishes in one rename, so a scan of the class folder never finds half
// of one: it is built under a hidden name first and taken apart under another.
bool CreateHidSysfsEntry(const std::string& sysfs, int number, std::string& error);
void RemoveHidSysfsEntry(const std::string& sysfs, int number);

// The text of the entry's device/uevent.
std::string HidBootloaderUevent(int number);

}  // namespace tervane::sim
