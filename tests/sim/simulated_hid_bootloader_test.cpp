// The simulated HID bootloader on a virtual HID bus: the reports it answers, its memory as the
// updater lays it out, and the faults that make an update fail.
#include "sim/simulated_hid_bootloader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/virtual/virtual_event_loop.h"
#include "tests/sim/support/hid_requests.h"

namespace tervane::sim {
namespace {

using platform::HidReport;
using platform::HidTransfer;
using platform::kHidReportSize;
using Bytes = std::vector<std::uint8_t>;
using Leave = SimulatedHidBootloader::Leave;
using Received = SimulatedHidBootloader::Received;

constexpr char kPath[] = "virtual:hidraw0";
constexpr std::uint32_t kTimeoutMs = 3000;

Bytes Tail(const HidReport& report, std::size_t count) {
  return Bytes(report.end() - static_cast<std::ptrdiff_t>(count), report.end());
}

// The unit on a bus, with the owner's part: it takes the device off the bus when told.
class SimulatedHidBootloaderTest : public ::testing::Test {
 protected:
  platform::VirtualClock clock_;
  platform::VirtualEventLoop loop_{clock_};
  platform::VirtualHidBus bus_{loop_};
  SimulatedHidBootloader unit_;
  std::unique_ptr<platform::HidWriteHandle> writer_;
  std::unique_ptr<platform::HidReadHandle> reader_;
  std::vector<Leave> left_;

  void Attach() {
    unit_.SetLeaveHandler([this](Leave why, std::uint64_t nowMs) {
      left_.push_back(why);
      bus_.RemoveDeviceAt(nowMs, kPath);
    });
    bus_.AddDeviceAt(0, kHidBootloaderHardwareId, kPath, &unit_);
    clock_.AdvanceTo(0);
    std::uint32_t error = 0;
    writer_ = bus_.OpenWrite(kPath, error);
    reader_ = bus_.OpenRead(kPath, error);
    ASSERT_TRUE(writer_ && reader_);
  }
  void Send(const HidReport& report) {
    EXPECT_EQ(writer_->Write(report, kTimeoutMs), HidTransfer::kDone);
  }
  // Sends a request and reads its reply; kTimedOut when none comes.
  HidTransfer Ask(const HidReport& report, HidReport& reply, std::uint32_t timeoutMs = kTimeoutMs) {
    Send(report);
    return reader_->Read(reply, timeoutMs);
  }
  Bytes ReadBack(std::uint32_t address, const Bytes& expected) {
    HidReport reply{};
    EXPECT_EQ(Ask(Block(kHidReadBlock, address, expected), reply), HidTransfer::kDone);
    return Tail(reply, expected.size());
  }
};

TEST_F(SimulatedHidBootloaderTest, QueryReplyListsRegionsAndBytesPerAddressTheRestErased) {
  unit_.config().regions = {{0x01, 0x00001000, 0x0001F000}, {0x03, 0x00300000, 0x0000000E}};
  unit_.config().bytesPerAddress = 2;
  unit_.config().replyDelayMs = 4;
  Attach();
  HidReport reply{};
  ASSERT_EQ(Ask(Request(kHidQuery), reply), HidTransfer::kDone);
  EXPECT_EQ(clock_.NowMs(), 4u);

  HidReport expected{};
  expected[1] = kHidQuery;
  expected[3] = 2;
  const Bytes regions = {0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0xF0, 0x01, 0x00,
                         0x03, 0x00, 0x00, 0x30, 0x00, 0x0E, 0x00, 0x00, 0x00};
  std::copy(regions.begin(), regions.end(), expected.begin() + 4);
  std::fill(expected.begin() + 4 + 18, expected.begin() + 4 + 54, 0xFF);
  EXPECT_EQ(reply, expected);

  unit_.faults().wrongBytesPerAddress = true;
  ASSERT_EQ(Ask(Request(kHidQuery), reply), HidTransfer::kDone);
  EXPECT_EQ(reply[3], 3);
}

TEST_F(SimulatedHidBootloaderTest, EraseKeepsTheUnitDeafUntilItsTimeHasPassed) {
  unit_.config().eraseMs = 1000;
  unit_.memory().SetOldFirmware(0x1000, 0x1FFF, 0x00);
  Attach();
  HidReport erase = Request(kHidErase);
  erase[2] = 0x02;  // ((end + 1) >> 10) of an image ending at 0x7FF
  Send(erase);
  EXPECT_EQ(unit_.memory().At(0x1000), UnitMemory::kErased);

  // Polls during the erase go unanswered; the first one after it is answered.
  HidReport reply{};
  EXPECT_EQ(Ask(Request(kHidQuery), reply, 400), HidTransfer::kTimedOut);
  clock_.AdvanceTo(999);
  EXPECT_TRUE(unit_.BusyAt(clock_.NowMs()));
  EXPECT_EQ(Ask(Request(kHidQuery), reply, 400), HidTransfer::kTimedOut);
  EXPECT_FALSE(unit_.BusyAt(clock_.NowMs()));
  EXPECT_EQ(Ask(Request(kHidQuery), reply), HidTransfer::kDone);
  const std::vector<Received> expected = {{kHidErase, 0, 0x02, false},
                                          {kHidQuery, 0, 0, true},
                                          {kHidQuery, 0, 0, true},
                                          {kHidQuery, 0, 0, false}};
  EXPECT_EQ(unit_.received(), expected);

  unit_.faults().eraseNeverEnds = true;
  Send(Request(kHidErase));
  clock_.AdvanceTo(600000);
  EXPECT_EQ(Ask(Request(kHidQuery), reply), HidTransfer::kTimedOut);
}

struct Layout {
  std::uint8_t bytesPerAddress;
  std::uint32_t address;
  std::size_t count;
};

class HidBlockLayout : public SimulatedHidBootloaderTest,
                       public ::testing::WithParamInterface<Layout> {};

TEST_P(HidBlockLayout, WrittenBlocksReadBackAndSitAtDeviceAddressTimesBytesPerAddress) {
  const Layout layout = GetParam();
  unit_.config().bytesPerAddress = layout.bytesPerAddress;
  Attach();
  const Bytes data = Pattern(layout.count, 0x21, 3);
  Send(Block(kHidWriteBlock, layout.address, data));
  Send(Request(kHidWriteEnd));
  EXPECT_TRUE(unit_.programComplete());

  EXPECT_EQ(ReadBack(layout.address, data), data);
  const std::uint32_t first = layout.address * layout.bytesPerAddress;
  EXPECT_EQ(unit_.memory().Read(first, static_cast<std::uint32_t>(data.size())), data);
  EXPECT_EQ(unit_.memory().WrittenCount(), data.size());
  EXPECT_EQ(unit_.received().front(),
            (Received{kHidWriteBlock, layout.address, static_cast<std::uint8_t>(layout.count)}));
}

INSTANTIATE_TEST_SUITE_P(SimulatedHidBootloader, HidBlockLayout,
                         ::testing::Values(Layout{1, 0x1000, 58}, Layout{1, 0x103A, 2},
                                           Layout{2, 0x1000, 56}, Layout{2, 0x101C, 4}),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                           return "BytesPerAddress" + std::to_string(info.param.bytesPerAddress) +
                                  "Count" + std::to_string(info.param.count);
                         });

TEST_F(SimulatedHidBootloaderTest, ProgrammingOnlyClearsBitsAndOversizedBlocksAreIgnored) {
  Attach();
  Send(Block(kHidWriteBlock, 0x1000, {0xF0, 0x3C}));
  Send(Block(kHidWriteBlock, 0x1000, {0x0F, 0xFF}));
  EXPECT_EQ(ReadBack(0x1000, {0xFF, 0xFF}), (Bytes{0x00, 0x3C}));

  HidReport oversized = Block(kHidWriteBlock, 0x2000, Pattern(58, 1, 3));
  oversized[6] = 59;
  Send(oversized);
  EXPECT_EQ(unit_.writeBlocks(), 2);
  EXPECT_FALSE(unit_.memory().Written(0x2000));
}

TEST_F(SimulatedHidBootloaderTest, ReadBackMismatchFlipsOneByteOfTheFaultyAddress) {
  unit_.config().bytesPerAddress = 2;
  unit_.faults().readBackFlipAddress = 0x1001;
  Attach();
  const Bytes data = Pattern(8, 0x40, 3);
  Send(Block(kHidWriteBlock, 0x1000, data));
  Bytes expected = data;
  expected[2] ^= 0x01;
  EXPECT_EQ(ReadBack(0x1000, data), expected);
  EXPECT_EQ(unit_.memory().Read(0x2000, 8), data);
}

TEST_F(SimulatedHidBootloaderTest, SlowDeviceAddsItsDelayToEveryReply) {
  unit_.config().replyDelayMs = 2;
  unit_.faults().slowReplyMs = 2500;
  Attach();
  HidReport reply{};
  ASSERT_EQ(Ask(Request(kHidQuery), reply), HidTransfer::kDone);
  EXPECT_EQ(clock_.NowMs(), 2502u);
}

// Damage by reply number: the second reply flipped or doubled, or nothing after the first.
TEST_F(SimulatedHidBootloaderTest, ReplyDamageHitsTheNumberedReply) {
  struct Case {
    const char* what;
    void (*fault)(SimulatedHidBootloaderFaults&);
    int copies;    // of the second reply
    bool flipped;  // its middle byte, bit 0
  };
  const Case cases[] = {
      {"flipped", [](SimulatedHidBootloaderFaults& f) { f.flipReplyByte = 2; }, 1, true},
      {"doubled", [](SimulatedHidBootloaderFaults& f) { f.duplicateReply = 2; }, 2, false},
      {"silent after 1", [](SimulatedHidBootloaderFaults& f) { f.silentAfterReplies = 1; }, 0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedHidBootloader unit;
    c.fault(unit.faults());
    std::vector<HidReport> sent;
    unit.SetSender([&sent](const HidReport& report, std::uint32_t) { sent.push_back(report); });
    unit.OnReport(Request(kHidQuery), 0);
    ASSERT_EQ(sent.size(), 1u);
    const HidReport first = sent[0];
    unit.OnReport(Request(kHidQuery), 10);
    unit.OnReport(Request(kHidQuery), 20);
    HidReport second = first;
    if (c.flipped) second[kHidReportSize / 2] ^= 0x01;
    std::vector<HidReport> expected = {first};
    expected.insert(expected.end(), static_cast<std::size_t>(c.copies), second);
    // The third reply is whole again, unless the unit has gone silent.
    if (c.copies != 0) expected.push_back(first);
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(unit.repliesMeant(), 3);
  }
}

// The unit is no faster than USB full speed and its flash, however fast reports are written:
// it takes one report a frame (1 ms), none while it programs a block, and its replies reach
// the host at most one a frame. Reports are written at the instants given, on a sender that
// records when each reply arrives.
TEST(SimulatedHidBootloaderPace, ReportsAreTakenAndAnsweredNoFasterThanTheBusAndTheFlash) {
  struct Written {
    std::uint64_t atMs;
    HidReport report;
  };
  const HidReport block = Block(kHidWriteBlock, 0x1000, Pattern(58, 0x11, 3));
  const HidReport read = Block(kHidReadBlock, 0x1000, Bytes(58, 0));
  struct Case {
    const char* what;
    std::uint32_t blockMs;
    std::vector<Written> written;
    std::vector<std::uint64_t> takenMs;    // when the unit took each report
    std::vector<std::uint64_t> repliesMs;  // when each reply reached the host
  };
  const Case cases[] = {
      {"a burst of blocks, one a frame",
       1,
       {{0, block}, {0, block}, {0, block}, {0, read}},
       {0, 1, 2, 3},
       {4}},
      {"a burst of blocks, each programmed for 5 ms",
       5,
       {{0, block}, {0, block}, {0, block}, {0, read}},
       {0, 5, 10, 15},
       {16}},
      {"reports a tick apart wait for nothing",
       1,
       {{0, block}, {10, block}, {20, read}},
       {0, 10, 20},
       {21}},
      {"reads back to back, one a frame each way",
       1,
       {{0, read}, {0, read}, {1, read}},
       {0, 1, 2},
       {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedHidBootloader unit;
    unit.config().blockMs = c.blockMs;
    std::uint64_t writtenMs = 0;
    std::vector<std::uint64_t> replies;
    unit.SetSender(
        [&](const HidReport&, std::uint32_t delayMs) { replies.push_back(writtenMs + delayMs); });
    std::vector<std::uint64_t> taken;
    for (const Written& w : c.written) {
      writtenMs = w.atMs;
      taken.push_back(unit.TakesReportAtMs(w.atMs));
      unit.OnReport(w.report, w.atMs);
    }
    EXPECT_EQ(taken, c.takenMs);
    EXPECT_EQ(replies, c.repliesMs);
    EXPECT_EQ(unit.received().size(), c.written.size());
  }
}

// A reply sent twice: the copy comes a frame after the first, not with it.
TEST(SimulatedHidBootloaderPace, ADoubledReplyTakesAFrameOfItsOwn) {
  SimulatedHidBootloader unit;
  unit.faults().duplicateReply = 1;
  std::vector<std::uint32_t> delays;
  unit.SetSender([&](const HidReport&, std::uint32_t delayMs) { delays.push_back(delayMs); });
  unit.OnReport(Request(kHidQuery), 100);
  EXPECT_EQ(delays, (std::vector<std::uint32_t>{1, 2}));
}

// On a bus that hands reports over at once, the unit still acts at the instant it takes each:
// a read written right behind a burst of blocks answers what they wrote, when they are done.
TEST_F(SimulatedHidBootloaderTest, ABurstOnAQuickBusIsAnsweredWhenTheUnitHasTakenIt) {
  unit_.config().blockMs = 20;
  Attach();
  const Bytes data = Pattern(58, 0x40, 7);
  for (int i = 0; i < 5; ++i) Send(Block(kHidWriteBlock, 0x1000 + 58 * i, data));
  EXPECT_EQ(clock_.NowMs(), 0u);
  EXPECT_EQ(ReadBack(0x1000 + 58 * 4, data), data);
  EXPECT_EQ(clock_.NowMs(), 5 * 20u + 1);
}

// The owner sends `blocks` write blocks, then a restart unless the unit has already gone.
struct Leaving {
  int removeAfterWriteBlocks;
  int blocks;
  Leave why;
  int blocksTaken;
};

class HidLeaving : public SimulatedHidBootloaderTest,
                   public ::testing::WithParamInterface<Leaving> {};

TEST_P(HidLeaving, TheOwnerIsToldAndTheDeviceVanishes) {
  const Leaving c = GetParam();
  unit_.faults().removeAfterWriteBlocks = c.removeAfterWriteBlocks;
  Attach();
  HidTransfer last = HidTransfer::kDone;
  for (int i = 0; i < c.blocks && last == HidTransfer::kDone; ++i) {
    last = writer_->Write(Block(kHidWriteBlock, 0x1000 + 58 * i, Pattern(58, 0, 3)), kTimeoutMs);
    clock_.AdvanceTo(clock_.NowMs() + 10);
  }
  if (last == HidTransfer::kDone) {
    Send(Request(kHidRestart));
    clock_.AdvanceTo(clock_.NowMs());
  }
  EXPECT_EQ(left_, std::vector<Leave>{c.why});
  EXPECT_FALSE(bus_.IsPresent(kPath));
  EXPECT_TRUE(unit_.left());
  EXPECT_EQ(unit_.writeBlocks(), c.blocksTaken);
  EXPECT_EQ(writer_->Write(Request(kHidQuery), kTimeoutMs), HidTransfer::kFailed);
}

INSTANTIATE_TEST_SUITE_P(SimulatedHidBootloader, HidLeaving,
                         ::testing::Values(Leaving{0, 1, Leave::kRestart, 1},
                                           Leaving{3, 5, Leave::kRemoved, 3}),
                         [](const ::testing::TestParamInfo<Leaving>& info) {
                           return std::string(info.param.why == Leave::kRestart ? "Restart"
                                                                                : "Removal");
                         });

}  // namespace
}  // namespace tervane::sim
