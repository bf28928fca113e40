/*
 * Checks the Linux hidraw bus without hardware, with temporary folders as its sysfs class folder
 * and its dev folder. Devices are found by their entries in the class folder, and the HID_ID line
 * of their uevent text gives the hardware ID. Reports travel through a FIFO in the dev folder that
 * stands for the device node. Arrivals and removals are made by changing the class folder, and the
 * handler hears of them while the loop runs.
 */
#include "platform/posix/hidraw_bus.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/posix/poll_event_loop.h"
#include "tests/support/temp_folder.h"

namespace tervane::platform {
namespace {

namespace fs = std::filesystem;

// HID_ID holds bus, vendor and product in hex. The hardware ID takes the last two as four
// upper-case digits: 000004D8 becomes VID_04D8.
constexpr char kBootloaderUevent[] =
    "DRIVER=hid-generic\nHID_ID=0003:000004D8:0000003C\nHID_NAME=Bootloader\n";
constexpr char kBootloaderId[] = "HID\\VID_04D8&PID_003C";

// A sysfs class folder and a dev folder, as the roots of one bus.
class HidrawBusTest : public ::testing::Test {
 protected:
  HidrawBusTest() {
    fs::create_directories(sysfs_);
    fs::create_directories(dev_);
  }

  // hidraw device `name` with this uevent text (none when null): linked from the class folder
  // to a device folder elsewhere, as in the real sysfs, or a plain folder.
  void AddDevice(const std::string& name, const char* uevent, bool linked = true) {
    const std::string folder = linked ? temp_.Path("devices/" + name) : sysfs_ + "/" + name;
    fs::create_directories(folder + "/device");
    if (uevent != nullptr) std::ofstream(folder + "/device/uevent") << uevent;
    // Linked last, so the device shows up in the class folder with its uevent already in place.
    if (linked) fs::create_directory_symlink(folder, sysfs_ + "/" + name);
  }

  std::vector<HidInterface> Listing() {
    std::vector<HidInterface> listed;
    EXPECT_TRUE(bus_.List(listed));
    return listed;
  }

  // Built in this order: the paths come from the temporary folder, and the bus is given both the
  // loop and the paths.
  test::TempFolder temp_;
  const std::string sysfs_ = temp_.Path("sys/class/hidraw");
  const std::string dev_ = temp_.Path("dev");
  PollEventLoop loop_;
  HidrawBus bus_{loop_, HidrawRoots{sysfs_, dev_}};
};

TEST_F(HidrawBusTest, ListsWellFormedDevicesByNumberWithTheirNodePaths) {
  // Added out of order on purpose. By number hidraw2 comes before hidraw10; sorted as text it
  // would come after.
  AddDevice("hidraw10", "HID_ID=0003:000004d8:0000003c\n", false);
  AddDevice("hidraw2", "HID_ID=0005:0000046D:0000B023\n");
  AddDevice("hidraw0", kBootloaderUevent);
  // From here on nothing may be listed: an ID with a field missing, no uevent, no number in the
  // name, and a name of another kind.
  AddDevice("hidraw3", "HID_ID=0003:04D8\n");
  AddDevice("hidraw4", nullptr);
  AddDevice("hidrawx", kBootloaderUevent);
  AddDevice("mouse0", kBootloaderUevent, false);

  const std::vector<HidInterface> expected = {
      {kBootloaderId, dev_ + "/hidraw0"},
      {"HID\\VID_046D&PID_B023", dev_ + "/hidraw2"},
      {kBootloaderId, dev_ + "/hidraw10"},
  };
  EXPECT_EQ(Listing(), expected);
}

TEST_F(HidrawBusTest, AMissingClassFolderCannotBeListed) {
  HidrawBus bus(loop_, HidrawRoots{temp_.Path("no-such-folder"), dev_});
  std::vector<HidInterface> listed = {{"stale", "stale"}};
  EXPECT_FALSE(bus.List(listed));
  EXPECT_TRUE(listed.empty());
  // The fixture's own class folder exists and is empty, which is a successful listing.
  EXPECT_TRUE(Listing().empty());
}

// The line must start with HID_ID= and have exactly three hex fields of one to eight digits, with
// vendor and product fitting 16 bits. 3:4D8:3C is padded to the full ID, 00010000 is too large,
// and 0000004D8 is refused for its ninth digit though its value would fit.
TEST(HidHardwareId, IsFormedFromTheUeventHidIdLine) {
  struct Case {
    const char* uevent;
    const char* id;  // null: no ID
  } cases[] = {
      {kBootloaderUevent, kBootloaderId},
      {"HID_ID=0003:000004d8:0000003c", kBootloaderId},
      {"HID_ID=3:4D8:3C\n", kBootloaderId},
      {"HID_ID=0018:0000FFFF:00000001\n", "HID\\VID_FFFF&PID_0001"},
      {"DRIVER=x\nHID_NAME=No ID\n", nullptr},
      {"", nullptr},
      {"HID_ID=0003:000004D8\n", nullptr},
      {"HID_ID=0003:000004D8:0000003C:0001\n", nullptr},
      {"HID_ID=0003:00010000:0000003C\n", nullptr},
      {"HID_ID=0003:000004G8:0000003C\n", nullptr},
      {"HID_ID=0003::0000003C\n", nullptr},
      {"HID_ID=0003:-00004D8:0000003C\n", nullptr},
      {"HID_ID=0003:0000004D8:0000003C\n", nullptr},
      {" HID_ID=0003:000004D8:0000003C\n", nullptr},
  };
  for (const Case& c : cases) {
    // A refused text must leave the caller's string as it was.
    std::string id = "unchanged";
    EXPECT_EQ(HidHardwareIdFromUevent(c.uevent, id), c.id != nullptr) << c.uevent;
    EXPECT_EQ(id, c.id != nullptr ? c.id : "unchanged") << c.uevent;
  }
}

TEST_F(HidrawBusTest, OpenErrorsAreReportedAsSystemErrorCodes) {
  std::ofstream(dev_ + "/hidraw0") << "";
  std::ofstream(dev_ + "/hidraw1") << "";
  // No permissions at all. Root may open such a file anyway, so that case is skipped for root.
  chmod((dev_ + "/hidraw1").c_str(), 0);
  struct Case {
    const char* node;
    std::uint32_t error;
    bool needsNonRoot;
  } cases[] = {
      {"hidraw0", kHidOpenOk, false},
      {"hidraw9", kHidErrorFileNotFound, false},
      {"hidraw1", kHidErrorAccessDenied, true},
  };
  for (const Case& c : cases) {
    if (c.needsNonRoot && geteuid() == 0) continue;
    const std::string path = dev_ + "/" + c.node;
    // A value none of the cases expects, so a successful open has to store its code too.
    std::uint32_t writeError = 99, readError = 99;
    auto writer = bus_.OpenWrite(path, writeError);
    auto reader = bus_.OpenRead(path, readError);
    EXPECT_EQ(writeError, c.error) << c.node;
    EXPECT_EQ(readError, c.error) << c.node;
    EXPECT_EQ(writer != nullptr, c.error == kHidOpenOk) << c.node;
    EXPECT_EQ(reader != nullptr, c.error == kHidOpenOk) << c.node;
  }
}

// The node is a FIFO: the test plays the device at its other end, and a read with nothing
// there really waits.
TEST_F(HidrawBusTest, ReportsGoOutWholeAndComeBackWithTheReportIdInFront) {
  const std::string node = dev_ + "/hidraw0";
  ASSERT_EQ(mkfifo(node.c_str(), 0600), 0);

  // The reading end comes first: a FIFO cannot be opened for writing without waiting or failing
  // while it has no reader.
  const int deviceIn = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(deviceIn, 0);
  std::uint32_t error = 99;
  auto writer = bus_.OpenWrite(node, error);
  ASSERT_TRUE(writer);
  HidReport report{};
  // Byte 0, the report ID, stays 0; the other bytes differ from one another, so a shift would
  // show.
  for (std::size_t i = 1; i < report.size(); ++i) report[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(writer->Write(report, 1000), HidTransfer::kDone);
  std::uint8_t taken[100] = {};
  // The buffer is longer than a report, so surplus bytes would show in the count.
  ASSERT_EQ(read(deviceIn, taken, sizeof taken), static_cast<ssize_t>(kHidReportSize));
  EXPECT_TRUE(std::equal(report.begin(), report.end(), taken));
  // Closed before the second half. A FIFO's reader sees the end when the last writer has gone, so
  // a writer left open would hide the device's departure below.
  writer.reset();
  close(deviceIn);

  auto reader = bus_.OpenRead(node, error);
  ASSERT_TRUE(reader);
  const int deviceOut = open(node.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(deviceOut, 0);
  std::uint8_t reply[64];
  for (std::size_t i = 0; i < sizeof reply; ++i) reply[i] = static_cast<std::uint8_t>(0xC0 ^ i);
  ASSERT_EQ(write(deviceOut, reply, sizeof reply), static_cast<ssize_t>(sizeof reply));
  HidReport got{};
  // The filler makes sure that the 0 in front was put there by Read: the device sends 64 bytes
  // without an ID.
  got.fill(0xEE);
  EXPECT_EQ(reader->Read(got, 1000), HidTransfer::kDone);
  EXPECT_EQ(got[0], 0);
  EXPECT_TRUE(std::equal(reply, reply + sizeof reply, got.begin() + 1));

  // The device end is still open and silent, so the read waits out its 50 ms.
  EXPECT_EQ(reader->Read(got, 50), HidTransfer::kTimedOut);
  // The device end going away is a failed read, not a time-out.
  close(deviceOut);
  EXPECT_EQ(reader->Read(got, 5000), HidTransfer::kFailed);
}

TEST_F(HidrawBusTest, ArrivalAndRemovalReachTheHandlerOnTheLoop) {
  std::vector<HidDeviceEvent> events;
  // Quitting on an event ends Run with 0; the guard timer ends it with 1, which the assertions
  // below catch.
  ASSERT_TRUE(bus_.RegisterForChanges([&](HidDeviceEvent event) {
    events.push_back(event);
    loop_.Quit(0);
  }));
  // Only a guard against a hang: the events come within half a second.
  constexpr EventLoop::TimerId kGuard = 7;
  loop_.SetTimer(kGuard, 5000, [&](EventLoop::TimerId) { loop_.Quit(1); });

  AddDevice("hidraw5", kBootloaderUevent);
  AddDevice("hidraw6", nullptr);  // not a usable device: not announced
  ASSERT_EQ(loop_.Run(), 0);
  EXPECT_EQ(events, std::vector<HidDeviceEvent>{HidDeviceEvent::kArrival});
  EXPECT_EQ(Listing(), (std::vector<HidInterface>{{kBootloaderId, dev_ + "/hidraw5"}}));

  // Removes just the link in the class folder; the device folder it led to stays.
  fs::remove(sysfs_ + "/hidraw5");
  // Set again to give the second run its own five seconds.
  loop_.SetTimer(kGuard, 5000, [&](EventLoop::TimerId) { loop_.Quit(1); });
  ASSERT_EQ(loop_.Run(), 0);
  EXPECT_EQ(events, (std::vector<HidDeviceEvent>{HidDeviceEvent::kArrival,
                                                 HidDeviceEvent::kRemoveComplete}));
}

}  // namespace
}  // namespace tervane::platform
