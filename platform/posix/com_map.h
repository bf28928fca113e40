#pragma once

#include <string>
#include <vector>

#include "platform/serial_device.h"

namespace tervane::platform {

// Which tty device each COM name stands for: the Linux stand-in for the SERIALCOMM registry map.
//
// Folder map (the environment variable TERVANE_COM_DIR names the folder): every entry named
// COM<n>, n 1 to 127 written without leading zeros, is port n and should be a symlink to a tty
// device. Other names, COM0 and COM128 upwards are ignored; an entry whose target is missing
// or not a character device is not present.
//
// Automatic map (TERVANE_COM_DIR unset), numbers fixed by the kernel's device name so that a
// unit keeps its COM number across restarts:
//   ttyS<k>   -> COM<k+1>   (k 0..31) real UARTs only: listed when /sys/class/tty/ttyS<k>/type
//                           is not 0, since the kernel names placeholder ports with no UART too
//   ttyUSB<k> -> COM<k+33>  (k 0..31) USB serial adapters
//   ttyACM<k> -> COM<k+65>  (k 0..31) USB CDC ACM (virtual COM port) devices
// each only while /dev/<name> is a character device. The tty class folder is TERVANE_TTY_SYSFS
// when that is set.
//
// Listings are sorted by port number.
class ComMap {
 public:
  static ComMap FromEnvironment();
  static ComMap Folder(std::string folder);
  static ComMap Automatic(std::string sysClassTty = "/sys/class/tty", std::string devDir = "/dev");

  // False when the folder (or the sysfs tty class) cannot be read.
  bool List(std::vector<ComPortEntry>& ports) const;

  // The device path to open for port `number`, or "" when that port is not present.
  std::string DevicePath(int number) const;

 private:
  bool ListFolder(std::vector<ComPortEntry>& ports) const;
  bool ListAutomatic(std::vector<ComPortEntry>& ports) const;

  bool folderMap_ = false;
  std::string folder_;
  std::string sysClassTty_;
  std::string devDir_;
};

}  // namespace tervane::platform
