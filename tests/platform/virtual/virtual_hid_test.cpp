/*
 * Drives a virtual HID bus on a virtual clock, so delays and time-outs pass without real waiting.
 * Devices are scheduled to appear and vanish at given instants, and become visible once the loop
 * runs or the clock is advanced. Change notifications are recorded with their time, while reports
 * go from a write handle to a scripted peer, whose delayed reply comes back through a read handle.
 * The remaining tests cover handles that outlive their device and failures switched on at the bus.
 */
#include "platform/virtual/virtual_hid.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tervane::platform {
namespace {

constexpr char kBootloaderId[] = "HID\\VID_04D8&PID_003C";
constexpr char kPath[] = "virtual:hid0";

// Marks the first data byte, at index 1, and the last byte, so a comparison covers both ends of
// the report. Byte 0 and everything between stay zero.
HidReport ReportOf(std::uint8_t first, std::uint8_t last) {
  HidReport report{};
  report[1] = first;
  report[kHidReportSize - 1] = last;
  return report;
}

// Answers every report with the same report, first data byte plus one, after a delay.
class EchoPeer final : public VirtualHidPeer {
 public:
  explicit EchoPeer(std::uint32_t delayMs) : delayMs_(delayMs) {}
  void SetSender(Sender sender) override { sender_ = std::move(sender); }
  void OnReport(const HidReport& report, std::uint64_t nowMs) override {
    heardAt.push_back(nowMs);
    HidReport reply = report;
    // Only index 1 changes, so a reply can be matched to its request: 0x10 comes back as 0x11 with
    // the last byte untouched.
    ++reply[1];
    // The sender is empty until SetSender has been called, and calling an empty std::function
    // would throw.
    if (sender_) sender_(reply, delayMs_);
  }
  std::vector<std::uint64_t> heardAt;

 private:
  Sender sender_;
  std::uint32_t delayMs_;
};

class VirtualHidTest : public ::testing::Test {
 protected:
  // Declaration order matters: the loop is built on the clock and the bus on the loop, so each
  // must be constructed before its user and destroyed after it.
  VirtualClock clock_;
  VirtualEventLoop loop_{clock_};
  VirtualHidBus bus_{loop_};
  // (event, instant) of every notification, in the order the loop delivered them.
  std::vector<std::pair<HidDeviceEvent, std::uint64_t>> events_;

  void Record() {
    // A failed ASSERT leaves only Record, not the test that called it.
    ASSERT_TRUE(bus_.RegisterForChanges(
        [this](HidDeviceEvent event) { events_.emplace_back(event, clock_.NowMs()); }));
  }
  std::vector<HidInterface> Listing() {
    std::vector<HidInterface> listed;
    EXPECT_TRUE(bus_.List(listed));
    return listed;
  }
};

TEST_F(VirtualHidTest, DevicesComeAndGoAtTheirInstantsWithANotificationOnTheLoop) {
  Record();
  bus_.AddDeviceAt(100, kBootloaderId, kPath);
  bus_.AddDeviceAt(150, "HID\\VID_046D&PID_C52B", "virtual:hid1");
  bus_.RemoveDeviceAt(300, kPath);
  // Removing a path that was never added gives no notification, which is why the expected list
  // ends with the removal at 300.
  bus_.RemoveDeviceAt(320, "virtual:nothing-there");

  // Still instant 0: the additions are scheduled but none has happened.
  EXPECT_TRUE(Listing().empty());
  EXPECT_EQ(loop_.RunFor(200), VirtualEventLoop::kTimeUp);
  const std::vector<HidInterface> both = {{kBootloaderId, kPath},
                                          {"HID\\VID_046D&PID_C52B", "virtual:hid1"}};
  EXPECT_EQ(Listing(), both);
  EXPECT_TRUE(bus_.IsPresent(kPath));

  // Runs from 200 to 500, past both scheduled removals.
  EXPECT_EQ(loop_.RunFor(300), VirtualEventLoop::kTimeUp);
  const std::vector<HidInterface> one = {{"HID\\VID_046D&PID_C52B", "virtual:hid1"}};
  EXPECT_EQ(Listing(), one);
  EXPECT_FALSE(bus_.IsPresent(kPath));
  const std::vector<std::pair<HidDeviceEvent, std::uint64_t>> expected = {
      {HidDeviceEvent::kArrival, 100},
      {HidDeviceEvent::kArrival, 150},
      {HidDeviceEvent::kRemoveComplete, 300}};
  EXPECT_EQ(events_, expected);
}

TEST_F(VirtualHidTest, APeerHearsEachWrittenReportAndItsReplyIsReadInVirtualTime) {
  EchoPeer peer(20);
  bus_.AddDeviceAt(0, kBootloaderId, kPath, &peer);
  // Runs the arrival due at 0 and leaves the clock at 5, so a reply delayed by 20 is due at 25.
  clock_.AdvanceTo(5);
  std::uint32_t writeError = 99, readError = 99;
  auto writer = bus_.OpenWrite(kPath, writeError);
  auto reader = bus_.OpenRead(kPath, readError);
  ASSERT_TRUE(writer && reader);
  EXPECT_EQ(writeError, 0u);
  EXPECT_EQ(readError, 0u);

  // Neither write moves the clock, so the peer hears both at 5 and both replies fall due at 25.
  // The first read waits from 5 to 25, and the second finds its reply at that same instant.
  EXPECT_EQ(writer->Write(ReportOf(0x10, 0xAA), 1000), HidTransfer::kDone);
  EXPECT_EQ(writer->Write(ReportOf(0x20, 0xBB), 1000), HidTransfer::kDone);
  HidReport reply{};
  EXPECT_EQ(reader->Read(reply, 1000), HidTransfer::kDone);
  EXPECT_EQ(reply, ReportOf(0x11, 0xAA));
  EXPECT_EQ(clock_.NowMs(), 25u);
  EXPECT_EQ(reader->Read(reply, 1000), HidTransfer::kDone);
  EXPECT_EQ(reply, ReportOf(0x21, 0xBB));

  // Nothing more comes: the read waits its whole time-out, in virtual time only.
  EXPECT_EQ(reader->Read(reply, 600000), HidTransfer::kTimedOut);
  EXPECT_EQ(clock_.NowMs(), 600025u);

  const std::vector<HidReport> written = {ReportOf(0x10, 0xAA), ReportOf(0x20, 0xBB)};
  EXPECT_EQ(bus_.Written(kPath), written);
  EXPECT_EQ(peer.heardAt, (std::vector<std::uint64_t>{5, 5}));
}

TEST_F(VirtualHidTest, RepliesLandOnlyWhileAReadHandleIsOpen) {
  EchoPeer peer(10);
  bus_.AddDeviceAt(0, kBootloaderId, kPath, &peer);
  // Advancing to the present instant still runs what is due at it; until then the device is not
  // there to open.
  clock_.AdvanceTo(0);
  std::uint32_t error = 0;
  auto writer = bus_.OpenWrite(kPath, error);
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->Write(ReportOf(1, 0), 100), HidTransfer::kDone);
  // The reply falls due at 10 with no read handle open and is dropped, not kept for the reader
  // opened at 50.
  clock_.AdvanceTo(50);
  auto reader = bus_.OpenRead(kPath, error);
  ASSERT_TRUE(reader);
  HidReport reply{};
  EXPECT_EQ(reader->Read(reply, 100), HidTransfer::kTimedOut);
}

TEST_F(VirtualHidTest, HandlesFailOnceTheirDeviceVanishesEvenWhenItComesBack) {
  EchoPeer peer(0);
  bus_.AddDeviceAt(0, kBootloaderId, kPath, &peer);
  bus_.RemoveDeviceAt(50, kPath);
  // Comes back under the same path but with no peer attached.
  bus_.AddDeviceAt(80, kBootloaderId, kPath);
  clock_.AdvanceTo(0);
  std::uint32_t error = 0;
  auto writer = bus_.OpenWrite(kPath, error);
  auto reader = bus_.OpenRead(kPath, error);
  ASSERT_TRUE(writer && reader);

  // A read waiting for a report learns of the removal at the instant it happens.
  HidReport reply{};
  // The read could wait until 1000, but the removal at 50 ends it with a failure, not a time-out.
  EXPECT_EQ(reader->Read(reply, 1000), HidTransfer::kFailed);
  EXPECT_EQ(clock_.NowMs(), 50u);
  EXPECT_EQ(writer->Write(ReportOf(1, 0), 100), HidTransfer::kFailed);
  EXPECT_TRUE(peer.heardAt.empty());
  // The clock stands at 50 and the device returns at 80, so a new open finds nothing.
  EXPECT_EQ(bus_.OpenRead(kPath, error), nullptr);
  EXPECT_EQ(error, kHidErrorFileNotFound);

  clock_.AdvanceTo(100);
  EXPECT_TRUE(bus_.IsPresent(kPath));
  // The path is present again, yet the old handles keep failing: they belong to the device that
  // was removed, and a caller must open new ones.
  EXPECT_EQ(writer->Write(ReportOf(1, 0), 100), HidTransfer::kFailed);
  EXPECT_EQ(reader->Read(reply, 100), HidTransfer::kFailed);
}

TEST_F(VirtualHidTest, RefusalsReachTheCaller) {
  bus_.AddDeviceAt(0, kBootloaderId, kPath);
  clock_.AdvanceTo(0);

  std::uint32_t error = 0;
  EXPECT_EQ(bus_.OpenWrite("virtual:absent", error), nullptr);
  EXPECT_EQ(error, kHidErrorFileNotFound);

  // The first code applies to opening for writing and the second to opening for reading, so one
  // direction can be refused while the other works.
  bus_.SetOpenErrors(kPath, kHidOpenOk, kHidErrorAccessDenied);
  EXPECT_NE(bus_.OpenWrite(kPath, error), nullptr);
  EXPECT_EQ(error, kHidOpenOk);
  EXPECT_EQ(bus_.OpenRead(kPath, error), nullptr);
  EXPECT_EQ(error, kHidErrorAccessDenied);

  // A stalled write takes its whole time-out and reaches nobody.
  bus_.SetOpenErrors(kPath, kHidOpenOk, kHidOpenOk);
  bus_.SetStallWrites(kPath, true);
  auto writer = bus_.OpenWrite(kPath, error);
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->Write(ReportOf(1, 0), 3000), HidTransfer::kTimedOut);
  EXPECT_EQ(clock_.NowMs(), 3000u);
  EXPECT_TRUE(bus_.Written(kPath).empty());

  bus_.SetListFails(true);
  // Starts with a leftover entry to show that a failing List empties the caller's vector too.
  std::vector<HidInterface> listed = {{"stale", "stale"}};
  EXPECT_FALSE(bus_.List(listed));
  EXPECT_TRUE(listed.empty());

  bus_.SetRegistrationFails(true);
  EXPECT_FALSE(bus_.RegisterForChanges([](HidDeviceEvent) {}));
}

}  // namespace
}  // namespace tervane::platform
