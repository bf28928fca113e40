// Updates of a USB HID bootloader unit (protocol 8750) from Start to the end, in virtual time:
// the unit's application on COM3 and its bootloader on a virtual HID bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/virtual/virtual_hid.h"
#include "sim/simulated_hid_bootloader.h"
#include "sim/unit_codec.h"
#include "tests/updater/support/hid_rig.h"
#include "updater/hid/hid_reports.h"
#include "updater/hid/hid_update_path.h"

namespace tervane {
namespace {

using test::FullImage;
using test::HidImage;
using test::ImageSpec;
using test::kHidNode;
using Received = sim::SimulatedHidBootloader::Received;
using Step = HidUpdatePath::Step;
using Bytes = std::vector<std::uint8_t>;

const std::string kBox6 = "Please close this program, cycle the device power then start again.\r\n";
const std::string kBox7 =
    "Update Complete!\r\n\nTurn off and on the device to complete the update. \r\n";
const std::string kBox8 =
    "Update abort, please check device power and connections and try again.\r\n";

Bytes Values(const std::map<std::uint32_t, std::uint8_t>& bytes) {
  Bytes values;
  for (const auto& [address, value] : bytes) values.push_back(value);
  return values;
}

// The HID rig as a fixture, with the checks its tests share.
class HidUpdateTest : public ::testing::Test, public test::HidRig {
 public:
  using test::HidRig::Run;  // not the test's own Run

  // The update ended as aborted: step 10, box 8, handles and image closed, Quit again.
  void ExpectAborted() {
    EXPECT_EQ(rig.window.UpdateStep, Step::kAborted);
    EXPECT_FALSE(rig.window.running);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kBox8});
    EXPECT_EQ(rig.view.quitCaption, "Quit");
    EXPECT_FALSE(rig.window.image.IsOpen());
    EXPECT_FALSE(hid->device().writeHandle);
    EXPECT_FALSE(hid->device().readHandle);
    EXPECT_FALSE(LogHas("Update Complete!"));
  }
};

// Full updates with the bootloader present at Start: the block sizes and layout for one and two
// bytes per address, records at the end of the range, and images too small to divide the
// progress bar by.
struct FullUpdateCase {
  const char* name;
  std::uint8_t bytesPerAddress;
  std::uint32_t start;
  std::uint32_t end;
  std::map<std::uint32_t, std::uint8_t> firmware;  // empty: the whole range
  std::vector<std::pair<std::uint32_t, int>> blocks;
  // Image bytes from this byte address on are not placed (their record runs past the end).
  std::uint32_t unplacedFrom = 0xFFFFFFFF;
  // Region 0 from 0x1000; an end address at region 0's address + size is inside.
  std::uint32_t regionSize = 0x1000;
};

void PrintTo(const FullUpdateCase& c, std::ostream* os) {
  *os << c.name;
}

class FullUpdateTest : public HidUpdateTest,
                       public ::testing::WithParamInterface<FullUpdateCase> {};

TEST_P(FullUpdateTest, WritesVerifiesAndRestartsTheUnit) {
  const FullUpdateCase& c = GetParam();
  hidUnit.config().bytesPerAddress = c.bytesPerAddress;
  hidUnit.config().regions = {{0x01, 0x1000, c.regionSize}};
  PlugIn();
  ImageSpec imageSpec = c.firmware.empty() ? FullImage(c.start, c.end, c.bytesPerAddress)
                                           : HidImage(c.start, c.end, c.firmware);
  ASSERT_TRUE(Run(imageSpec));

  EXPECT_EQ(rig.LogLines(),
            (std::vector<std::string>{"Device family Code is Correct.", "Erasing, Please Wait...",
                                      "Erasing Complete!", "Programming, Please Wait...",
                                      "Programming Complete!", "Verifying, Please Wait...",
                                      "Verification Complete!", "Update Complete!"}));
  EXPECT_EQ(Blocks(kHidRequestWriteBlock), c.blocks);
  EXPECT_EQ(Blocks(kHidRequestReadBlock), c.blocks);
  const std::vector<std::uint8_t> commands = Commands();
  EXPECT_EQ(commands.front(), kHidRequestQuery);
  EXPECT_EQ(commands[1], kHidRequestErase);
  EXPECT_EQ(hidUnit.received()[1].count, ((c.end + 1) >> 10) & 0xFF);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), kHidRequestWriteEnd), 1);
  EXPECT_EQ(commands.back(), kHidRequestRestart);

  // The unit holds the image's bytes where they fall in the range, 0xFF elsewhere.
  const std::uint32_t first = c.start * c.bytesPerAddress;
  const std::uint32_t length = (c.end - c.start + 1) * c.bytesPerAddress;
  for (std::uint32_t at = first; at < first + length; ++at) {
    const auto it = imageSpec.firmware.find(at);
    const bool placed = it != imageSpec.firmware.end() && at < c.unplacedFrom;
    ASSERT_EQ(hidUnit.memory().At(at), placed ? it->second : 0xFF) << std::hex << at;
  }

  // Started with a port and an image: the window closes by itself, without box 7.
  EXPECT_EQ(rig.view.endDialogCalls, 1);
  EXPECT_TRUE(rig.view.messages.boxes.empty());
  EXPECT_EQ(rig.view.quitCaption, "Finish");
  EXPECT_EQ(rig.window.UpdateStep, Step::kRestartUnit);
  EXPECT_EQ(rig.view.progress, 100);
  const std::vector<int>& progress = rig.view.progressHistory;
  EXPECT_NE(std::find(progress.begin(), progress.end(), 5), progress.end());
  EXPECT_NE(std::find(progress.begin(), progress.end(), 25), progress.end());
  EXPECT_TRUE(std::is_sorted(std::find(progress.begin(), progress.end(), 5), progress.end()));
  EXPECT_FALSE(rig.window.image.IsOpen());
  EXPECT_FALSE(hid->device().writeHandle);
}

std::map<std::uint32_t, std::uint8_t> PastTheEnd() {
  // Two 16-byte records: the second runs one byte past the end address 0x101E.
  return test::Pattern(0x1000, 32);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, FullUpdateTest,
    ::testing::Values(
        FullUpdateCase{"TwoFullBlocksEndingAtRegionEnd",
                       1,
                       0x1000,
                       0x1073,
                       {},
                       {{0x1000, 58}, {0x103A, 58}},
                       0xFFFFFFFF,
                       0x73},
        FullUpdateCase{"ShortLastBlock", 1, 0x1000, 0x103B, {}, {{0x1000, 58}, {0x103A, 2}}},
        FullUpdateCase{"TwoBytesPerAddress", 2, 0x1000, 0x1037, {}, {{0x1000, 56}, {0x101C, 56}}},
        FullUpdateCase{"RecordEndingAtTheEnd", 1, 0x1000, 0x101F, PastTheEnd(), {{0x1000, 32}}},
        FullUpdateCase{
            "RecordPastTheEndSkipped", 1, 0x1000, 0x101E, PastTheEnd(), {{0x1000, 31}}, 0x1010},
        FullUpdateCase{"TenBytes", 1, 0x1000, 0x1009, {}, {{0x1000, 10}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Failures with the bootloader present at Start: each ends in step 10 with its message, box 8
// and everything closed.
struct FailureCase {
  const char* name;
  std::function<void(HidUpdateTest&)> arrange;
  std::string lastText;  // what the log ends with
  bool erased;           // an erase went out: the image was accepted
  ImageSpec image = FullImage(0x1000, 0x1073, 1);
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class FailureTest : public HidUpdateTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, EndsAbortedWithItsMessage) {
  const FailureCase& c = GetParam();
  c.arrange(*this);
  PlugIn();
  ASSERT_TRUE(Run(c.image));

  EXPECT_TRUE(rig.Log().ends_with(c.lastText)) << rig.Log();
  const std::vector<std::uint8_t> commands = Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), kHidRequestErase), c.erased ? 1 : 0);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), kHidRequestRestart), 0);
  ExpectAborted();
  // Nothing closes the window by itself after a failure: the operator reads box 8 and the log.
  EXPECT_EQ(rig.view.endDialogCalls, 0);
}

ImageSpec WithBadRecord() {
  ImageSpec imageSpec = FullImage(0x1000, 0x1073, 1);
  imageSpec.recordLines = {":0410000001020304E2", ":0410040001020304EC", ":00000001FF"};
  return imageSpec;
}

INSTANTIATE_TEST_SUITE_P(
    Hid, FailureTest,
    ::testing::Values(
        FailureCase{"ThreeBytesPerAddress",
                    [](HidUpdateTest& t) { t.hidUnit.faults().wrongBytesPerAddress = true; },
                    "Attached upgrade file is not for this product! Contact service.\r\n", false},
        FailureCase{"EndPastRegion0",
                    [](HidUpdateTest& t) {
                      t.hidUnit.config().regions = {{0x01, 0x1000, 0x72}};
                    },
                    "Device family Code is correct, data is out of range error.\r\n", false},
        FailureCase{"StartBelowRegion0",
                    [](HidUpdateTest& t) {
                      t.hidUnit.config().regions = {{0x01, 0x1001, 0x1000}};
                    },
                    "Device family Code is correct, data is out of range error.\r\n", false},
        FailureCase{"HandlesCannotBeOpened",
                    [](HidUpdateTest& t) { t.bus.SetOpenErrors(kHidNode, 0, 5); },
                    "Cannot create R/W handles to the USB device.\r\n.", false},
        FailureCase{"QueryNeverAnswered",
                    [](HidUpdateTest& t) { t.hidUnit.faults().slowReplyMs = 10000; },
                    "communication(read) error.\r\n", false},
        FailureCase{"RecordChecksumError", [](HidUpdateTest&) {}, "File Read Error!\r\n", false,
                    WithBadRecord()},
        FailureCase{"RangeBeyondTheMemoryImage",
                    [](HidUpdateTest& t) {
                      t.hidUnit.config().regions = {{0x01, 0, 0x100000}};
                    },
                    "Attached upgrade file does not fit: its address range needs 176129 bytes, "
                    "1 to 176128 can be written.\r\n",
                    false, HidImage(0, 0x2B000, test::Pattern(0, 64))},
        FailureCase{"EraseNeverEnds",
                    [](HidUpdateTest& t) { t.hidUnit.faults().eraseNeverEnds = true; },
                    "Erasing timeout.\r\n", true},
        FailureCase{"RemovedDuringProgramming",
                    [](HidUpdateTest& t) { t.hidUnit.faults().removeAfterWriteBlocks = 1; },
                    " one HID-USB device removed.\r\n", true},
        FailureCase{"ReadBackDiffers",
                    [](HidUpdateTest& t) { t.hidUnit.faults().readBackFlipAddress = 0x1040; },
                    "Verification Error!\r\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HidUpdateTest, ReadBackDifferenceIsReportedBeforeTheVerificationError) {
  hidUnit.faults().readBackFlipAddress = 0x1040;
  PlugIn();
  ASSERT_TRUE(Run(FullImage(0x1000, 0x1073, 1)));
  const std::vector<std::string> lines = rig.LogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], " Reading data Error during Verification!");
  // The block with the difference was the second: the cursor stayed on it.
  EXPECT_EQ(Blocks(kHidRequestReadBlock),
            (std::vector<std::pair<std::uint32_t, int>>{{0x1000, 58}, {0x103A, 58}}));
  EXPECT_EQ(rig.view.addressText, "Processing Address: 0103A");
}

// The unit still runs its application: it is reached on COM3, told to enable its bootloader and
// to restart, and its bootloader turns up on the HID bus a few seconds later.
TEST_F(HidUpdateTest, ReachesTheBootloaderThroughTheApplication) {
  PlugIn(5000);
  ASSERT_TRUE(Run(FullImage(0x1000, 0x1073, 1)));
  const std::vector<std::string> lines = rig.LogLines();
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7),
            (std::vector<std::string>{
                "Connected with the units Application.", "Starting!", "Rebooting System!",
                "Detecting boot loader......", "Waiting for HID Driver, Wait up to 10 Minutes!",
                "HID-USB device (bootloader) detected", "Device family Code is Correct."}));
  EXPECT_EQ(lines.back(), "Update Complete!");
  EXPECT_EQ(rig.view.endDialogCalls, 1);
  EXPECT_EQ(hidUnit.memory().Read(0x1000, 116), Values(test::Pattern(0x1000, 116)));
}

TEST_F(HidUpdateTest, GivesUpAfterTenMinutesWithoutTheBootloader) {
  ASSERT_TRUE(Run(FullImage(0x1000, 0x1073, 1)));
  EXPECT_EQ(rig.LogLines(),
            (std::vector<std::string>{
                "Connected with the units Application.", "Starting!", "Rebooting System!",
                "Detecting boot loader......", "Waiting for HID Driver, Wait up to 10 Minutes!",
                "Please close this program, cycle the device power then start this program "
                "again!"}));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{kBox6});
  EXPECT_EQ(rig.window.UpdateStep, Step::kGaveUp);
  EXPECT_EQ(rig.view.quitCaption, "Quit");
  EXPECT_FALSE(rig.window.image.IsOpen());
  // 12,000 ticks of 50 ms after the restart request.
  EXPECT_GE(rig.clock.NowMs(), 600000u);
  EXPECT_LT(rig.clock.NowMs(), 610000u);
}

// After more than 600 waiting ticks the unit gets 30 s to settle once it turns up; the window's
// timer runs on meanwhile, so the window paints and Quit works.
TEST_F(HidUpdateTest, LateArrivalPausesTheSequenceNotTheWindow) {
  constexpr std::uint64_t kArrival = 40000;
  PlugIn(kArrival);
  Launch(FullImage(0x1000, 0x1073, 1));
  rig.loop.RunFor(kArrival + 29000);
  EXPECT_TRUE(LogHas("HID-USB device (bootloader) detected"));
  EXPECT_TRUE(hidUnit.received().empty());
  EXPECT_EQ(rig.window.UpdateStep, Step::kWaitAndQuery);
  EXPECT_TRUE(rig.loop.HasTimer(CNvFirmwareUpdaterDlg::kStepTimerId));

  rig.loop.RunFor(1100);
  EXPECT_FALSE(hidUnit.received().empty());
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(rig.LogLines().back(), "Update Complete!");
}

TEST_F(HidUpdateTest, WithoutThePortOnTheCommandLineBox7EndsTheUpdate) {
  PlugIn();
  ASSERT_TRUE(Run(FullImage(0x1000, 0x1073, 1), {}));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{kBox7});
  EXPECT_EQ(rig.view.endDialogCalls, 0);
  EXPECT_EQ(rig.view.quitCaption, "Finish");
  EXPECT_TRUE(rig.loop.HasTimer(CNvFirmwareUpdaterDlg::kStepTimerId));
}

TEST_F(HidUpdateTest, ConnectTwiceWithoutASelectionWarnsOnce) {
  rig.clock.ScheduleAt(120, [this] { rig.window.comportDlg.OnConnect(); });
  rig.clock.ScheduleAt(220, [this] { rig.window.comportDlg.OnConnect(); });
  rig.clock.ScheduleAt(320, [this] { rig.window.comportDlg.OnTryLater(); });
  ASSERT_TRUE(Run(FullImage(0x1000, 0x1073, 1), {}));
  EXPECT_EQ(BoxTexts(),
            std::vector<std::string>{
                "Please select COM port from the list, first, then click the Connect button\r\n"});
  EXPECT_EQ(rig.LogLines(), std::vector<std::string>{"Update Aborted."});
  EXPECT_FALSE(rig.window.running);
}

TEST_F(HidUpdateTest, NoPortAndNoBootloaderRefusesWithBox13) {
  rig.ports.RemovePort(3);
  ASSERT_TRUE(Run(FullImage(0x1000, 0x1073, 1)));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"No Unit is connected, Please check power and "
                                                 "connections and try again."});
  EXPECT_FALSE(rig.view.startEnabled);
  EXPECT_EQ(rig.window.activePath, ActivePath::kSerial);
  EXPECT_FALSE(rig.window.image.IsOpen());
}

// The unit's application cannot be brought into its bootloader: the update ends in step 10
// before anything reaches the HID bus.
struct ApplicationCase {
  const char* name;
  std::string enable;  // "" for the unit's own
  std::function<void(sim::SimulatedUnitFaults&)> fault;
  std::string lastText;
};

void PrintTo(const ApplicationCase& c, std::ostream* os) {
  *os << c.name;
}

class ApplicationFailureTest : public HidUpdateTest,
                               public ::testing::WithParamInterface<ApplicationCase> {};

TEST_P(ApplicationFailureTest, EndsAbortedBeforeTheRestart) {
  const ApplicationCase& c = GetParam();
  c.fault(rig.unit.faults());
  ImageSpec imageSpec = FullImage(0x1000, 0x1073, 1);
  imageSpec.enable = c.enable;
  ASSERT_TRUE(Run(imageSpec));
  EXPECT_TRUE(rig.Log().ends_with(c.lastText)) << rig.Log();
  EXPECT_FALSE(LogHas("Rebooting System!"));
  ExpectAborted();
}

INSTANTIATE_TEST_SUITE_P(
    Hid, ApplicationFailureTest,
    ::testing::Values(ApplicationCase{"SilentApplication", "",
                                      [](sim::SimulatedUnitFaults& f) {
                                        f.silentApplication = true;
                                      },
                                      "Cannot Connect to Application\r\n"},
                      // With a password enable the verdict is the reply's eighth character.
                      ApplicationCase{"PasswordRefused", sim::WithLineChecksum(":01PWD=4711"),
                                      [](sim::SimulatedUnitFaults& f) { f.enableErrors = -1; },
                                      "Error Returned, Cannot enable!\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HidUpdateTest, PasswordEnableAcceptedGoesOnToTheRestart) {
  ImageSpec imageSpec = FullImage(0x1000, 0x1073, 1);
  imageSpec.enable = sim::WithLineChecksum(":01PWD=4711");
  PlugIn(3000);
  ASSERT_TRUE(Run(imageSpec));
  EXPECT_TRUE(LogHas("Starting!"));
  EXPECT_EQ(rig.LogLines().back(), "Update Complete!");
}

}  // namespace
}  // namespace tervane
