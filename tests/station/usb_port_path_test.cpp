// The USB port path behind a slot's entry, on a fake sysfs tree laid out as the kernel's: the
// tty's device link resolves into its USB interface folder inside the USB device's folder.
#include "station/usb_port_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/temp_folder.h"

namespace tervane::station {
namespace {

namespace fs = std::filesystem;

TEST(UsbPortPath, ReadFromTheTtysSysfsFolder) {
  test::TempFolder folder;
  const fs::path root = folder.path();
  const fs::path usb = root / "devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2/1-1.2:1.0/ttyUSB0";
  fs::create_directories(usb);
  fs::create_directories(root / "class/tty/ttyUSB0");
  fs::create_symlink(usb, root / "class/tty/ttyUSB0/device");
  const fs::path serial = root / "devices/platform/serial8250/tty/ttyS0";
  fs::create_directories(serial);
  fs::create_directories(root / "class/tty/ttyS0");
  fs::create_symlink(serial, root / "class/tty/ttyS0/device");
  // The device nodes and the watched folder's links to them.
  fs::create_directories(root / "dev/serial/by-path");
  std::ofstream(root / "dev/ttyUSB0");
  std::ofstream(root / "dev/ttyS0");
  fs::create_symlink(root / "dev/ttyUSB0", root / "dev/serial/by-path/usb-0:1.2:1.0-port0");
  fs::create_symlink(root / "dev/ttyS0", root / "dev/serial/by-path/platform-serial8250");

  setenv("TERVANE_TTY_SYSFS", (root / "class/tty").c_str(), 1);
  EXPECT_EQ(UsbPortPathOf((root / "dev/serial/by-path/usb-0:1.2:1.0-port0").string()), "1-1.2");
  EXPECT_EQ(UsbPortPathOf((root / "dev/serial/by-path/platform-serial8250").string()), "");
  EXPECT_EQ(UsbPortPathOf((root / "dev/serial/by-path/gone").string()), "");
  unsetenv("TERVANE_TTY_SYSFS");
}

}  // namespace
}  // namespace tervane::station
