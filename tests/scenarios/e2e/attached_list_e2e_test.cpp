// tervane-update --list and device paths as ports: the real program against COM map folders of
// pty links, a tty sysfs folder and a hidraw sysfs folder made for the test, and tervane-sim.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/scenarios/e2e/support/simulated_update.h"
#include "tests/sim/private_network.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace tervane {
namespace {

namespace fs = std::filesystem;

const std::string kSim = TERVANE_BINARY_DIR "/sim/tervane-sim";
const std::string kUpdater = TERVANE_BINARY_DIR "/frontends/terminal/tervane-update";
constexpr int kUpdateLimitSeconds = 120;

// A pty whose slave side stays open for the test's life.
struct Pty {
  Pty() {
    char name[256] = {};
    // If openpty fails, path stays empty and both descriptors stay -1. The fixtures check path
    // before they build anything on it, and the destructor then closes nothing.
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  // The number in the form of a sysfs dev file, major:minor, for example 136:5 for /dev/pts/5. It
  // comes from st_rdev, the device that the node stands for; st_dev would be the file system that
  // holds the node.
  std::string DevNumber() const {
    struct stat info {};
    stat(path.c_str(), &info);
    return std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
  }
  int master = -1;
  int slave = -1;
  std::string path;
};

std::vector<nlohmann::json> JsonLines(const std::string& output) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    // parse throws on malformed text, so a bad line is reported above and left out here. The line
    // counts that the tests assert then fail as well.
    if (nlohmann::json::accept(line)) lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

// COM3 -> a plain pty, COM33 -> a pty that the tty sysfs folder shows as a USB adapter (its
// ttyUSB0 entry carries the pty's device number and sits below a USB device's folder), and one
// HID bootloader beside another HID device.
class AttachedList : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(plain_.path.empty());
    ASSERT_FALSE(usb_.path.empty());
    fs::create_directories(folder_.Path("com"));
    fs::create_symlink(plain_.path, folder_.Path("com/COM3"));
    fs::create_symlink(usb_.path, folder_.Path("com/COM33"));

    // The folder name 1-2 is what the listing reports as usb_port. The ID and text files belong to
    // this folder, two levels above the ttyUSB0 entry that the device link leads to, so the
    // program has to climb to find them.
    const std::string usbDevice = folder_.Path("devices/usb1/1-2");
    fs::create_directories(usbDevice + "/1-2:1.0/ttyUSB0");
    std::ofstream(usbDevice + "/idVendor") << "0403\n";
    std::ofstream(usbDevice + "/idProduct") << "6001\n";
    // The serial number holds an escape sequence and a byte that is not valid UTF-8. The table
    // test expects the escape byte as a question mark, the JSON test expects the bad byte replaced
    // and the raw bytes in hex.
    std::ofstream(usbDevice + "/serial") << "A10K\x1b[2J\xff\n";
    std::ofstream(usbDevice + "/manufacturer") << "FTDI\n";
    std::ofstream(usbDevice + "/product") << "FT232R USB UART\n";
    fs::create_directories(folder_.Path("tty/ttyUSB0"));
    // This number is what ties COM33 to the adapter: the link leads to a /dev/pts path, which
    // shares no name with ttyUSB0.
    std::ofstream(folder_.Path("tty/ttyUSB0/dev")) << usb_.DevNumber() << "\n";
    fs::create_directory_symlink(usbDevice + "/1-2:1.0/ttyUSB0",
                                 folder_.Path("tty/ttyUSB0/device"));

    // HID_ID holds bus, vendor and product in hex. Only 04D8:003C is listed as a bootloader; the
    // other device is there to be left out.
    for (const auto& [name, id] : {std::pair{"hidraw0", "0003:0000046D:0000C52B"},
                                   std::pair{"hidraw2", "0003:000004D8:0000003C"}}) {
      fs::create_directories(folder_.Path("hid/") + name + "/device");
      std::ofstream(folder_.Path("hid/") + name + "/device/uevent") << "HID_ID=" << id << "\n";
    }
    // The dev folder is never created. Listing only builds node paths from its name, so hidraw2
    // appears although no such node exists.
    environment_ = {{"TERVANE_COM_DIR", folder_.Path("com")},
                    {"TERVANE_TTY_SYSFS", folder_.Path("tty")},
                    {"TERVANE_HID_SYSFS", folder_.Path("hid")},
                    {"TERVANE_HID_DEV", folder_.Path("dev")}};
  }

  // The environment is read at each call, so a test can change an entry of environment_ before it
  // runs the program.
  test::ProgramResult Run(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {kUpdater};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return test::RunProgram(all, environment_);
  }

  test::TempFolder folder_;
  // The COM links point at the paths of these ptys, so both must stay open until the last program
  // run of a test is over.
  Pty plain_;
  Pty usb_;
  std::map<std::string, std::string> environment_;
};

TEST_F(AttachedList, TableShowsPortsUsbDetailsAndHidBootloaders) {
  const test::ProgramResult listed = Run({"--list"});
  EXPECT_EQ(listed.exitStatus, 0) << listed.output;
  const std::string& out = listed.output;
  EXPECT_NE(out.find("COM ports:\n"), std::string::npos) << out;
  // The escape byte from the serial number never reaches the terminal.
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  // COM3 is padded to the width of COM33 and two blanks follow, which makes three after COM3. The
  // bare text is wrapped in std::string because a braced list in a range loop needs one element
  // type.
  for (const std::string& row :
       {"COM3   " + plain_.path, "COM33  " + usb_.path + "  0403:6001  A10K?[2J",
        std::string("FTDI FT232R USB UART"),
        folder_.Path("dev/hidraw2") + "  HID\\VID_04D8&PID_003C"}) {
    EXPECT_NE(out.find(row), std::string::npos) << row << "\n" << out;
  }
  EXPECT_EQ(out.find("hidraw0"), std::string::npos) << "not a bootloader\n" << out;
  EXPECT_EQ(out.find("Network units"), std::string::npos) << out;
}

TEST_F(AttachedList, JsonHasOneObjectALine) {
  const test::ProgramResult listed = Run({"--list", "--json"});
  EXPECT_EQ(listed.exitStatus, 0) << listed.output;
  const std::vector<nlohmann::json> lines = JsonLines(listed.output);
  // Two ports in order of their number, then the one bootloader. COM3's pty has no tty sysfs
  // entry, which is why its USB fields are null.
  ASSERT_EQ(lines.size(), 3u) << listed.output;
  EXPECT_EQ(lines[0]["type"], "port");
  EXPECT_EQ(lines[0]["name"], "COM3");
  EXPECT_EQ(lines[0]["device"], plain_.path);
  EXPECT_TRUE(lines[0]["vendor_id"].is_null());
  EXPECT_EQ(lines[1]["name"], "COM33");
  EXPECT_EQ(lines[1]["number"], 33);
  EXPECT_EQ(lines[1]["vendor_id"], "0403");
  EXPECT_EQ(lines[1]["product_id"], "6001");
  // A byte that is not UTF-8 is U+FFFD, as in the run events, and kept in serial_hex.
  EXPECT_EQ(lines[1]["serial"], "A10K\x1b[2J\xef\xbf\xbd");
  // Byte for byte: 41 31 30 4b is A10K, 1b the escape, 5b 32 4a is [2J, and ff the bad byte. The
  // newline that ends the sysfs file is not part of the serial number.
  EXPECT_EQ(lines[1]["serial_hex"], "4131304b1b5b324aff");
  EXPECT_EQ(lines[1]["product"], "FT232R USB UART");
  EXPECT_EQ(lines[1]["usb_port"], "1-2");
  // The whole object is compared, so an added or missing field fails too. usb_port is null because
  // this fixture's hidraw2 has a plain device folder with no USB device above it.
  EXPECT_EQ(lines[2], (nlohmann::json{{"type", "hid"},
                                      {"event", "hid"},
                                      {"path", folder_.Path("dev/hidraw2")},
                                      {"hardware_id", "HID\\VID_04D8&PID_003C"},
                                      {"usb_port", nullptr}}));
}

TEST_F(AttachedList, UnreadableSourceIsSaidAndFails) {
  // One source that cannot be read makes the status 1 but does not hold back the others: the
  // bootloader is still listed.
  environment_["TERVANE_COM_DIR"] = folder_.Path("no-such-folder");
  const test::ProgramResult listed = Run({"--list"});
  EXPECT_EQ(listed.exitStatus, 1) << listed.output;
  EXPECT_NE(listed.output.find("the COM ports cannot be listed"), std::string::npos);
  EXPECT_NE(listed.output.find("HID\\VID_04D8&PID_003C"), std::string::npos) << listed.output;
}

// Command lines refused before anything is opened, each with its message.
TEST_F(AttachedList, UnusableCommandLinesEndWithStatus2) {
  std::ofstream(folder_.Path("plain-file")) << "x";
  // An image and a port may come in either order, so a device path is tried in both places.
  // /dev/null is a character device but no terminal, and /dev/ is a folder; both get the same
  // message. The ttyUSB99 case relies on the machine having no such device.
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--list", "COM3"}, "--list takes no image file or port"},
      {{"fw.eec", "--list"}, "--list takes no image file or port"},
      {{"--list", usb_.path}, "--list takes no image file or port"},
      {{"--network"}, "--network goes with --list"},
      {{"/dev/null", "fw.eec"}, "/dev/null is not a serial port (a tty device)"},
      {{"fw.eec", "/dev/ttyUSB99"}, "/dev/ttyUSB99: no such device"},
      {{"/dev/", "fw.eec"}, "/dev/ is not a serial port (a tty device)"},
  };
  for (const auto& c : cases) {
    const test::ProgramResult run = Run(c.arguments);
    EXPECT_EQ(run.exitStatus, 2) << c.arguments[0] << "\n" << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    // No mention of connecting shows that the run ended before it turned to a unit.
    EXPECT_EQ(run.output.find("Connect"), std::string::npos) << run.output;
  }
}

// Two units in their HID bootloaders, laid out as the kernel lays out sysfs: unit B's serial
// port (ttyACM0, COM5) and its bootloader's hidraw node both resolve into the USB device folder
// of port 1-1.2; unit A's bootloader hangs on port 1-1.3.
class TwoHidBootloaders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(unitB_.path.empty());
    // Both units hang on the hub at port 1-1, so their port names share that beginning and can
    // only be told apart by the full name.
    const std::string hub = folder_.Path("devices/pci0000:00/0000:00:14.0/usb1/1-1");
    for (const char* port : {"1-1.2", "1-1.3"}) {
      fs::create_directories(hub + "/" + port);
      std::ofstream(hub + "/" + port + "/idVendor") << "04d8\n";
      std::ofstream(hub + "/" + port + "/idProduct") << "000a\n";
    }
    // The serial port and the bootloader of unit B share this interface folder. The nearest USB
    // device folder above either one is therefore 1-1.2, which is how the two can be matched.
    const std::string interfaceB = hub + "/1-1.2/1-1.2:1.0";
    fs::create_directories(interfaceB + "/tty/ttyACM0");
    fs::create_directories(folder_.Path("tty/ttyACM0"));
    std::ofstream(folder_.Path("tty/ttyACM0/dev")) << unitB_.DevNumber() << "\n";
    // The link leads to the interface itself, one level below the USB device, while the ttyUSB0
    // link of AttachedList starts two levels below. The climb must cope with both depths.
    fs::create_directory_symlink(interfaceB, folder_.Path("tty/ttyACM0/device"));
    fs::create_directories(folder_.Path("com"));
    fs::create_symlink(unitB_.path, folder_.Path("com/COM5"));

    const std::pair<const char*, std::string> nodes[] = {
        {"hidraw1", interfaceB + "/0003:04D8:003C.0001"},
        {"hidraw4", hub + "/1-1.3/1-1.3:1.0/0003:04D8:003C.0002"}};
    for (const auto& [name, device] : nodes) {
      fs::create_directories(device + "/hidraw/" + name);
      std::ofstream(device + "/uevent") << "HID_ID=0003:000004D8:0000003C\n";
      fs::create_directories(folder_.Path("hid/") + name);
      // The device entry is a link, as in real sysfs, and the USB port only shows once it is
      // resolved: the path below the hid folder names no port.
      fs::create_directory_symlink(device, folder_.Path("hid/") + name + "/device");
    }
    environment_ = {{"TERVANE_COM_DIR", folder_.Path("com")},
                    {"TERVANE_TTY_SYSFS", folder_.Path("tty")},
                    {"TERVANE_HID_SYSFS", folder_.Path("hid")},
                    {"TERVANE_HID_DEV", folder_.Path("dev")}};
  }

  test::ProgramResult Run(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {kUpdater};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return test::RunProgram(all, environment_);
  }

  test::TempFolder folder_;
  Pty unitB_;
  std::map<std::string, std::string> environment_;
};

TEST_F(TwoHidBootloaders, ListShowsEachOnesUsbPort) {
  const test::ProgramResult listed = Run({"--list", "--json"});
  EXPECT_EQ(listed.exitStatus, 0) << listed.output;
  const std::vector<nlohmann::json> lines = JsonLines(listed.output);
  // One serial port and two bootloaders. COM5 and hidraw1 must report the same port, and hidraw4
  // the other one.
  ASSERT_EQ(lines.size(), 3u) << listed.output;
  EXPECT_EQ(lines[0]["name"], "COM5");
  EXPECT_EQ(lines[0]["usb_port"], "1-1.2");
  EXPECT_EQ(lines[1]["path"], folder_.Path("dev/hidraw1"));
  EXPECT_EQ(lines[1]["usb_port"], "1-1.2");
  EXPECT_EQ(lines[2]["path"], folder_.Path("dev/hidraw4"));
  EXPECT_EQ(lines[2]["usb_port"], "1-1.3");

  const test::ProgramResult table = Run({"--list"});
  EXPECT_NE(table.output.find("  USB PORT  PATH"), std::string::npos) << table.output;
  // The column is as wide as its heading, USB PORT, with 8 characters. 1-1.3 has 5, so 3 blanks of
  // padding and 2 between the columns make the 5 seen here.
  EXPECT_NE(table.output.find("  1-1.3     " + folder_.Path("dev/hidraw4")), std::string::npos)
      << table.output;
}

// --hid with a port no bootloader hangs on: status 2 before the image, the port or a node is
// opened (the image does not even exist).
TEST_F(TwoHidBootloaders, HidOptionWithoutABootloaderOnItsPortIsRefused) {
  // The port must match in full. 1-1 is only the beginning of both bootloaders' ports, 1-1.2.1
  // merely starts with unit B's port, and 2-9 has nothing in common with either.
  for (const char* port : {"1-1", "1-1.2.1", "2-9"}) {
    const test::ProgramResult run =
        Run({"--json", "--hid", port, "COM5", folder_.Path("missing.eec")});
    EXPECT_EQ(run.exitStatus, 2) << run.output;
    EXPECT_NE(run.output.find(std::string("--hid ") + port +
                              ": no HID bootloader is attached on that USB port"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("Cannot open the data file"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("\"type\""), std::string::npos) << "no record begun\n"
                                                                << run.output;
  }
}

// A station names the slot's USB port while the unit there still runs its application: no
// bootloader hangs on that port yet, but the update's COM port does, so the command line
// holds (the run goes on to the image, which does not exist here).
TEST_F(TwoHidBootloaders, HidOptionOnTheComPortsUsbPortIsTakenBeforeItsBootloaderIsUp) {
  // Only the hidraw entry and its device link go; remove_all does not follow links. The USB
  // folders stay, so COM5 can still be traced to port 1-1.2, while hidraw4 remains on 1-1.3.
  fs::remove_all(folder_.Path("hid/hidraw1"));
  const test::ProgramResult run =
      Run({"--json", "--hid", "1-1.2", "COM5", folder_.Path("missing.eec")});
  // Status 1 instead of 2 tells a run that failed from a command line that was refused.
  EXPECT_EQ(run.exitStatus, 1) << run.output;
  EXPECT_EQ(run.output.find("no HID bootloader is attached"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Cannot open the data file"), std::string::npos) << run.output;
}

// A unit on a pty, given by its device path: through a link whose device the COM map has
// (the update runs on the map's port), or one the map does not have (used as it is).
TEST(DevicePathAsPort, UpdatesTheSimulatedUnit) {
  const struct {
    const char* label;
    bool inMap;
    std::string note;
  } cases[] = {{"MapGivesItsNumber", true, ""},
               {"NotInMapUsedAsItIs", false, "is not in the COM map: it is used as COM127"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempFolder folder;
    std::map<std::uint32_t, std::uint8_t> firmware;
    // PatternHex is handed firmware along with the pattern's numbers, and the simulator's memory
    // dump has to equal that map at the end.
    const std::string hex = test::PatternHex(0x0800, 0x0900, 7, 1, firmware);
    const std::string image =
        test::PackImage(folder, hex,
                        {"--protocol", "1310", "--device-id", "674", "--start", "0800", "--end",
                         "0BFF", "--name", "PIC-E2E"});
    ASSERT_NE(image, "");

    fs::create_directories(folder.Path("com"));
    std::string pty;
    // The simulator links itself as COM12 in the map case. With 0 the folder stays without a link
    // to this pty, so the program has to fall back to COM127.
    const std::unique_ptr<test::BackgroundProcess> sim = test::StartSimulatedUnit(
        image, folder.Path("dump.hex"), c.inMap ? 12 : 0, folder.Path("com"), {}, &pty);
    ASSERT_NE(sim, nullptr);
    // rfind with position 0 tests for a beginning. The link made below needs the real pty path, so
    // an empty or odd one ends the test here.
    ASSERT_EQ(pty.rfind("/dev/pts/", 0), 0u) << pty;
    // As a /dev/serial/by-id/ link names a USB adapter.
    fs::create_directories(folder.Path("by-id"));
    // The link's name says nothing about a COM number, so the program must resolve it to the pty
    // before it can look for that device in the map.
    fs::create_symlink(pty, folder.Path("by-id/usb-Tervane_Unit-if00"));

    const test::ProgramResult update =
        test::RunProgram({kUpdater, folder.Path("by-id/usb-Tervane_Unit-if00"), image},
                         {{"TERVANE_COM_DIR", folder.Path("com")}}, "", "", kUpdateLimitSeconds);
    EXPECT_EQ(update.exitStatus, 0) << update.output;
    test::ExpectOutputLines(update, {"Update Complete!"});
    if (c.note.empty()) {
      EXPECT_EQ(update.output.find("COM127"), std::string::npos) << update.output;
    } else {
      EXPECT_NE(update.output.find(c.note), std::string::npos) << update.output;
    }
    // After a complete update the simulator ends by itself. After a failed one it may wait on, so
    // it is told to stop. The dump is read only after the exit, when it can no longer change.
    if (update.exitStatus != 0) sim->Signal(SIGTERM);
    EXPECT_EQ(sim->WaitExit(10000), 0);
    EXPECT_EQ(test::MemoryOf(test::ReadFile(folder.Path("dump.hex"))), firmware);
  }
}

TEST(AttachedNetworkUnits, AnswerTheBroadcastQuery) {
  TERVANE_REQUIRE_PRIVATE_NETWORK();
  test::TempFolder folder;
  const std::string image = folder.Path("unit.eec");
  const test::ProgramResult packed = test::RunProgram(
      {TERVANE_BINARY_DIR "/tools/tervane-image", "pack", "-o", image, "--protocol", "180",
       "--device-id", "0", "--start", "0", "--end", "0", "--name", "firmware.bin"});
  ASSERT_EQ(packed.exitStatus, 0) << packed.output;
  // The quote in the unit's name shows that JSON output escapes it, while the table prints it as
  // it is.
  test::BackgroundProcess sim({kSim, "--image", image, "--ip", "127.0.0.2", "--tag", "T042",
                               "--name", "QVL\"1", "--mac", "00-04-A3-0A-0B-0C"});
  // Waiting for the simulator's first line keeps the query from going out before the unit is up.
  ASSERT_EQ(sim.FirstLine(5000), "127.0.0.2");
  fs::create_directories(folder.Path("com"));
  // One empty folder serves as both the COM map and the HID source, so no port or bootloader of
  // the machine is listed and the unit is the only line.
  const std::map<std::string, std::string> environment = {
      {"TERVANE_COM_DIR", folder.Path("com")}, {"TERVANE_HID_SYSFS", folder.Path("com")}};

  const test::ProgramResult listed =
      test::RunProgram({kUpdater, "--list", "--network", "--json"}, environment);
  EXPECT_EQ(listed.exitStatus, 0) << listed.output;
  const std::vector<nlohmann::json> lines = JsonLines(listed.output);
  ASSERT_EQ(lines.size(), 1u) << listed.output;
  EXPECT_EQ(lines[0], (nlohmann::json{{"type", "unit"},
                                      {"event", "unit"},
                                      {"name", "QVL\"1"},
                                      {"tag", "T042"},
                                      {"mac", "00-04-A3-0A-0B-0C"},
                                      {"ip", "127.0.0.2"}}));

  const test::ProgramResult table =
      test::RunProgram({kUpdater, "--list", "--network"}, environment);
  EXPECT_EQ(table.exitStatus, 0) << table.output;
  EXPECT_NE(table.output.find("QVL\"1  T042  00-04-A3-0A-0B-0C  127.0.0.2"), std::string::npos)
      << table.output;
  sim.Signal(SIGTERM);
  sim.WaitExit(5000);
}

}  // namespace
}  // namespace tervane
