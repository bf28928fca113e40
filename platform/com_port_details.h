#pragma once

#include <string>

namespace tervane::platform {

// A COM port as a listing of what is attached shows it: its number n (of "COM<n>"), the device
// behind it and what the system knows of the hardware. Fields the system does not know are
// empty.
struct ComPortDetails {
  int number = 0;
  // Linux: the tty device; Windows: the driver's device name from the SERIALCOMM map.
  std::string device;
  // A USB adapter's vendor and product IDs (four hex digits each, as the device gives them),
  // serial number, maker and product texts.
  std::string usbVendorId;
  std::string usbProductId;
  std::string serialNumber;
  std::string manufacturer;
  std::string product;
  // Windows: the name Device Manager shows (e.g. "USB Serial Port (COM5)").
  std::string friendlyName;
  // The physical USB port of a USB adapter or unit, as HidInterface::usbPort names it.
  std::string usbPort;

  bool operator==(const ComPortDetails&) const = default;
};

}  // namespace tervane::platform
