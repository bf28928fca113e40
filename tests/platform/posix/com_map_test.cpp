/*
 * Checks how COM names, port numbers and device paths are matched on a POSIX system. The numbers
 * come either from a folder of links named COMn or from the kernel names in a tty class folder.
 * Pseudo-terminals stand behind the links, so checks for a real terminal have one to find. The
 * maps read their folders anew at each listing, and PosixSerialPorts opens ports by name through
 * such a map.
 */
#include "platform/posix/com_map.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/posix/termios_serial.h"
#include "tests/support/pty_link.h"

namespace tervane::platform {
namespace {

// Follows links to the final device, as List does for a folder map. A path that does not exist
// gives ""; the buffer comes from malloc, hence the free.
std::string Resolved(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  std::string result = real ? real : "";
  free(real);
  return result;
}

TEST(ParseComNameTest, AcceptsOnlyComOneToComOneTwentySeven) {
  struct Case {
    const char* name;
    int number;
  };
  // 0 stands for a refused name. Leading zeros are refused so that a port has one spelling, and
  // the eleven-digit number must be refused without overflowing an int.
  const Case cases[] = {
      {"COM1", 1},    {"COM9", 9},    {"COM10", 10}, {"COM127", 127},
      {"COM128", 0},  {"COM0", 0},    {"COM05", 0},  {"COM", 0},
      {"com3", 0},    {"COM3 ", 0},   {"COM-3", 0},  {"COM+3", 0},
      {"COM1000", 0}, {"COM3/..", 0}, {"XCOM3", 0},  {"COM99999999999", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseComName(c.name), c.number) << c.name;
}

TEST(ComMapFolderTest, ListsLinksNamedComNThatLeadToTtys) {
  test::Pty first;
  test::Pty second;
  ASSERT_TRUE(first.ok() && second.ok());
  test::ComFolder folder;
  folder.Link("COM12", first.slavePath());
  // These links lead to a working terminal, so their names alone can be the reason for leaving
  // them out. COM20 and COM21 below are the reverse: good names with nothing usable behind them.
  for (const char* ignored : {"COM0", "COM128", "COM05", "com4", "COM7x", "ttyS0", "COM"}) {
    folder.Link(ignored, first.slavePath());
  }
  folder.WriteFile("COM20", "a plain file is not a port");
  folder.Link("COM21", folder.path() + "/nowhere");
  ComMap map = ComMap::Folder(folder.path());

  std::vector<ComPortEntry> ports;
  ASSERT_TRUE(map.List(ports));
  EXPECT_EQ(ports, (std::vector<ComPortEntry>{{12, Resolved(first.slavePath())}}));

  // A port plugged in shows up in the next listing, in number order...
  folder.Link("COM3", second.slavePath());
  ASSERT_TRUE(map.List(ports));
  EXPECT_EQ(ports, (std::vector<ComPortEntry>{{3, Resolved(second.slavePath())},
                                              {12, Resolved(first.slavePath())}}));
  // List reports where a link leads; DevicePath gives the link itself.
  EXPECT_EQ(map.DevicePath(3), folder.path() + "/COM3");

  // ...and goes when its device goes, even with the link left behind.
  second.Close();
  ASSERT_TRUE(map.List(ports));
  EXPECT_EQ(ports, (std::vector<ComPortEntry>{{12, Resolved(first.slavePath())}}));
  EXPECT_EQ(map.DevicePath(3), "");
  folder.Unlink("COM12");
  // An empty folder is a successful listing with no ports, unlike a missing one.
  ASSERT_TRUE(map.List(ports));
  EXPECT_TRUE(ports.empty());
  EXPECT_EQ(map.DevicePath(12), "");
}

TEST(ComMapFolderTest, AMissingFolderCannotBeRead) {
  // The stale entry shows that a failed listing also clears the caller's vector.
  std::vector<ComPortEntry> ports{{1, "stale"}};
  EXPECT_FALSE(ComMap::Folder("/nonexistent/tervane-com").List(ports));
  EXPECT_TRUE(ports.empty());
}

TEST(ComMapFolderTest, TheEnvironmentChoosesTheFolder) {
  test::Pty pty;
  ASSERT_TRUE(pty.ok());
  test::ComFolder folder;
  folder.Link("COM7", pty.slavePath());
  // Must come before the ports object, which takes its folder from the environment.
  folder.Export();
  PosixSerialPorts ports;
  std::vector<ComPortEntry> listed;
  ASSERT_TRUE(ports.List(listed));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].number, 7);
  EXPECT_NE(ports.Open("COM7"), nullptr);
  // Port 7 exists, but this spelling is not a port name. COM8 is well formed and has no link.
  EXPECT_EQ(ports.Open("COM07"), nullptr);
  EXPECT_EQ(ports.Open("COM8"), nullptr);
}

TEST(ComMapFolderTest, RefusesDevicesThatAreNotTerminals) {
  test::ComFolder folder;
  // /dev/null opens without trouble, so a successful open is not enough: the device has to be a
  // terminal.
  folder.Link("COM2", "/dev/null");
  PosixSerialPorts ports(ComMap::Folder(folder.path()));
  EXPECT_EQ(ports.Open("COM2"), nullptr);
}

// The automatic map over a made-up sysfs tty class and /dev.
TEST(ComMapAutomaticTest, NumbersUartsAndUsbAdaptersByKernelName) {
  test::Pty pty;
  ASSERT_TRUE(pty.ok());
  test::ComFolder root;
  struct Tty {
    const char* name;
    const char* type;  // nullptr: no type attribute
    bool inDev;
  };
  // ttySn becomes COM n+1, up to COM32. ttyUSB0 follows at 33, and ttyACM2 at 67 puts ttyACM0 at
  // 65.
  const Tty ttys[] = {
      {"ttyS0", "4", true},         // a 16550A: COM1
      {"ttyS1", "0", true},         // a placeholder with no UART behind it
      {"ttyS31", "4", true},        // COM32
      {"ttyS32", "4", true},        // beyond the numbering
      {"ttyS01", "4", true},        // not a kernel name
      {"ttyUSB0", nullptr, true},   // COM33
      {"ttyUSB1", nullptr, false},  // unplugged: gone from /dev
      {"ttyACM2", nullptr, true},   // COM67
      {"tty0", nullptr, true},     {"ttyAMA0", nullptr, true},
  };
  for (const Tty& tty : ttys) {
    // The same device number for every entry: the numbering can come from nothing but the names.
    root.WriteFile(std::string("sys/") + tty.name + "/dev", "4:64\n");
    if (tty.type) root.WriteFile(std::string("sys/") + tty.name + "/type", tty.type);
    if (tty.inDev) root.WriteFile(std::string("dev/.keep"), "");
    if (tty.inDev) root.Link(std::string("dev/") + tty.name, pty.slavePath());
  }
  ComMap map = ComMap::Automatic(root.path() + "/sys", root.path() + "/dev");
  std::vector<ComPortEntry> ports;
  ASSERT_TRUE(map.List(ports));
  const std::string dev = root.path() + "/dev/";
  EXPECT_EQ(
      ports,
      (std::vector<ComPortEntry>{
          {1, dev + "ttyS0"}, {32, dev + "ttyS31"}, {33, dev + "ttyUSB0"}, {67, dev + "ttyACM2"}}));
  EXPECT_EQ(map.DevicePath(33), dev + "ttyUSB0");
  // COM34 would be ttyUSB1, which has no node in dev; COM2 would be ttyS1, whose type is 0.
  EXPECT_EQ(map.DevicePath(34), "");
  EXPECT_EQ(map.DevicePath(2), "");

  EXPECT_FALSE(ComMap::Automatic(root.path() + "/nosys", root.path() + "/dev").List(ports));
}

}  // namespace
}  // namespace tervane::platform
