/*
 * Runs whole serial updates against a simulated unit and checks the log, the window state and the
 * unit's memory. Each test describes an image in an ImageSpec, matches the unit to it, sets any
 * faults and then calls Run, which drives the update to its end. Run also returns true for updates
 * that fail, so success is read from the completion line in the log and from the memory. The
 * framed updates, the text upload and the failure tables share this pattern and differ in protocol
 * and faults.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/updater/support/update_rig.h"
#include "updater/window/serial_update_sequencer.h"

namespace tervane {
namespace {

using test::ImageSpec;
using test::Pattern;
using test::UpdateRig;
using Step = SerialUpdateSequencer::Step;

constexpr const char* kComplete = "Update Complete!\r\n";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Compares whole lines, unlike Contains, so a message that is only part of a longer line is not
// counted.
int Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// The unit holds every byte of the image, and nothing was programmed outside it.
void ExpectUnitHoldsImage(const UpdateRig& rig, const ImageSpec& imageSpec) {
  const auto written = rig.unit.memory().WrittenBytes();
  for (const auto& [address, value] : imageSpec.firmware) {
    // A failed ASSERT leaves only this helper, not the calling test. It stops here at the first
    // wrong byte instead of reporting every one.
    ASSERT_EQ(rig.unit.memory().At(address), value) << std::hex << address;
  }
  for (const auto& [address, value] : written) {
    if (imageSpec.firmware.count(address) == 0) {
      // Joined write blocks pad with the erased value past the image's last record.
      EXPECT_EQ(value, 0xFF) << "stray byte at " << std::hex << address;
    }
  }
}

// The range from start to end is inclusive and length is the number of firmware bytes from start
// on. In every row the image is shorter than its range, so the unused rest takes part in the check
// for stray bytes: p851 fills 700 of the 2048 bytes from 0x0800 to 0x0FFF.
struct FramedCase {
  const char* label;
  int protocol;
  int deviceId;
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t length;
};

class FramedUpdateTest : public ::testing::TestWithParam<FramedCase> {};

TEST_P(FramedUpdateTest, UpdatesTheUnitFromStartToComplete) {
  const FramedCase& c = GetParam();
  UpdateRig rig;
  ImageSpec imageSpec;
  imageSpec.protocol = c.protocol;
  imageSpec.deviceId = c.deviceId;
  imageSpec.start = c.start;
  imageSpec.end = c.end;
  imageSpec.firmware = Pattern(c.start, c.length);
  rig.MatchUnitTo(imageSpec);
  // The range begins with old contents of 0x00, which differ from the 0xFF that
  // ExpectUnitHoldsImage accepts outside the image.
  rig.unit.memory().SetOldFirmware(c.start, c.end, 0x00);

  ASSERT_TRUE(rig.Run(imageSpec));
  const std::vector<std::string> lines = rig.LogLines();
  EXPECT_TRUE(Contains(rig.Log(), kComplete)) << rig.Log();
  EXPECT_EQ(rig.window.UpdateStep, Step::kEnd);
  EXPECT_EQ(rig.view.quitCaption, "Finish");
  EXPECT_FALSE(rig.view.startEnabled);
  EXPECT_EQ(rig.view.progress, 100);
  // The port and the image file must both be released by the time the update has ended, not only
  // when the window goes away.
  EXPECT_FALSE(rig.ports.IsOpen(3));
  EXPECT_FALSE(rig.window.image.IsOpen());
  ExpectUnitHoldsImage(rig, imageSpec);
  // Exactly one of each: a step that was skipped gives 0, and one that was entered twice gives 2.
  for (const char* line :
       {"Connected with the units Application.", "Read Data File Header!", "Starting!",
        "Rebooting System!", "Erasing, Please Wait...", "Erasing Complete!",
        "Programming, Please Wait...", "Programming Complete!", "Verifying, Please Wait...",
        "Verification Complete!", "Need Restart Device after Update.", "Update Complete!"}) {
    EXPECT_EQ(Count(lines, line), 1) << line << "\n" << rig.Log();
  }
}

// The last row lies above 0xFFFF, so its addresses do not fit in 16 bits. Labels become test names
// and must be unique, with only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Devices, FramedUpdateTest,
    ::testing::Values(FramedCase{"p851", 851, 300, 0x0800, 0x0FFF, 700},
                      FramedCase{"p8512", 8512, 300, 0x0800, 0x0FFF, 512},
                      FramedCase{"p1310_w64_e64", 1310, 674, 0x0800, 0x0FFF, 1000},
                      FramedCase{"p1310_w128_e128", 1310, 654, 0x0400, 0x0FFF, 1536},
                      FramedCase{"p1310_w16_e64", 1310, 633, 0x0800, 0x0BFF, 600},
                      FramedCase{"p1310_w64_e1024", 1310, 529, 0x1000, 0x2FFF, 2048},
                      FramedCase{"p1310_w8_e64", 1310, 48, 0x0800, 0x0BFF, 256},
                      FramedCase{"p1310_upper", 1310, 674, 0x1FC00, 0x1FFFF, 640}),
    [](const ::testing::TestParamInfo<FramedCase>& info) { return info.param.label; });

// The progress values are those of UploadProgress for 2, 1 and 0 of three lines left. They are
// looked up in the history because the view's current value shows only the last one. Unlike a
// framed update, a completed text upload leaves the button at Stop and does not change it to
// Finish.
TEST(SerialUpdate, TextUploadSendsEveryLineAndCompletes) {
  UpdateRig rig;
  ImageSpec imageSpec;
  imageSpec.protocol = 485;
  imageSpec.commands = {"SET A=1", "SET B=2", "SET C=3"};
  rig.MatchUnitTo(imageSpec);
  ASSERT_TRUE(rig.Run(imageSpec));

  EXPECT_TRUE(Contains(rig.Log(), kComplete)) << rig.Log();
  EXPECT_FALSE(rig.window.running);
  ASSERT_EQ(rig.unit.uploadedLines().size(), 3u);
  EXPECT_NE(rig.unit.uploadedLines()[2].find("SET C=3"), std::string::npos);
  const std::vector<int>& progress = rig.view.progressHistory;
  for (int expected : {33, 66, 100}) {
    EXPECT_NE(std::find(progress.begin(), progress.end(), expected), progress.end()) << expected;
  }
  EXPECT_EQ(rig.view.quitCaption, "Stop");
}

TEST(SerialUpdate, AnUploadLineAnsweredBusyThreeTimesEndsTheUpdate) {
  UpdateRig rig;
  ImageSpec imageSpec;
  imageSpec.protocol = 485;
  imageSpec.commands = {"SET A=1", "SET B=2"};
  rig.MatchUnitTo(imageSpec);
  // Three busy answers use up every send SendUploadLine allows for one line. The first command is
  // therefore never taken, and the second must not be tried after it, which leaves uploadedLines
  // empty.
  rig.unit.faults().busyReplies = 3;
  ASSERT_TRUE(rig.Run(imageSpec));
  EXPECT_TRUE(Contains(rig.Log(), "Update NVM Error. Abort!\r\n")) << rig.Log();
  EXPECT_FALSE(Contains(rig.Log(), kComplete));
  EXPECT_TRUE(rig.unit.uploadedLines().empty());
  EXPECT_EQ(rig.window.UpdateStep, Step::kEnd);
}

// Failures end with their codes; none of them may claim completion.
class SerialFailureTest : public ::testing::Test {
 protected:
  // Gives each test an update that would succeed as it stands, so the fault a test adds is the
  // reason for its failure.
  void SetUp() override {
    imageSpec.protocol = 1310;
    imageSpec.deviceId = 674;
    imageSpec.firmware = Pattern(0x0800, 256);
    rig.MatchUnitTo(imageSpec);
  }
  // Holds what the failures have in common, so a test only adds its own checks. It runs the
  // update, so faults, scripted answers and changes to imageSpec must come before it.
  void RunToEnd() {
    ASSERT_TRUE(rig.Run(imageSpec));
    EXPECT_FALSE(Contains(rig.Log(), kComplete)) << rig.Log();
    EXPECT_NE(rig.view.quitCaption, "Finish");
    EXPECT_FALSE(rig.ports.IsOpen(3));
    EXPECT_FALSE(rig.view.startEnabled);
  }

  UpdateRig rig;
  ImageSpec imageSpec;
};

// On protocol 100 silence counts as no reply, so the probe is repeated and each try logs one line.
// After the sixth the update ends without asking the operator anything. The changed protocol and
// the empty firmware do not matter to the unit, as its application never answers.
TEST_F(SerialFailureTest, ASilentUnitOnProtocol100IsProbedSixTimes) {
  imageSpec.protocol = 100;
  imageSpec.firmware.clear();
  rig.unit.faults().silentApplication = true;
  RunToEnd();
  EXPECT_EQ(Count(rig.LogLines(), "Cannot Connect to Application"), 6) << rig.Log();
  EXPECT_EQ(rig.window.UpdateStep, Step::kEnd);
  EXPECT_TRUE(rig.view.messages.boxes.empty());
}

TEST_F(SerialFailureTest, ASilentUnitOn1310AsksWhetherItIsInTheBootloader) {
  rig.unit.faults().silentApplication = true;
  // Both flags start with the value the test does not want, so a box that never appears fails the
  // checks too. They have to be taken inside the callback, because the port is closed again by the
  // end of the run.
  bool portOpenDuringBox = false;
  bool timerDuringBox = true;
  rig.view.messages.onBox = [&](const test::ScriptedMessageView::BoxCall&) {
    portOpenDuringBox = rig.ports.IsOpen(3);
    // The step timer must be stopped while the box is up, or the sequencer could take its next
    // step before the operator has answered.
    timerDuringBox = rig.loop.HasTimer(CNvFirmwareUpdaterDlg::kStepTimerId);
    return kIdNo;
  };
  RunToEnd();
  ASSERT_EQ(rig.view.messages.boxes.size(), 1u);
  EXPECT_EQ(rig.view.messages.boxes[0].title, "User Action Required");
  EXPECT_EQ(rig.view.messages.boxes[0].style, unsigned{kMbYesNo});
  EXPECT_TRUE(portOpenDuringBox);
  EXPECT_FALSE(timerDuringBox);
  EXPECT_TRUE(Contains(rig.Log(),
                       "Cannot Connect to Application\r\nCheck connection! Product may not use an "
                       "RS485/232 connection for firmware updates. Try again.\r\n"))
      << rig.Log();
}

// Answering Yes skips the start and reboot steps, since the unit is already in its bootloader. The
// config is copied from the matched unit and only one field changed, so the restarted unit still
// fits the image. The answer is queued before Run because the box opens in the middle of it.
TEST(SerialUpdate, YesAtBox3GoesStraightToTheBootloader) {
  UpdateRig rig;
  ImageSpec imageSpec;
  imageSpec.firmware = Pattern(0x0800, 256);
  rig.MatchUnitTo(imageSpec);
  sim::SimulatedUnitConfig config = rig.unit.config();
  config.startInBootloader = true;
  rig.RestartUnit(config);
  rig.view.messages.Answer(kIdYes);
  ASSERT_TRUE(rig.Run(imageSpec));
  EXPECT_TRUE(Contains(rig.Log(), "Goto boot loader mode.\r\n"));
  EXPECT_FALSE(Contains(rig.Log(), "Starting!"));
  EXPECT_FALSE(Contains(rig.Log(), "Rebooting System!"));
  EXPECT_TRUE(Contains(rig.Log(), kComplete)) << rig.Log();
  ExpectUnitHoldsImage(rig, imageSpec);
}

struct FailureCase {
  const char* label;
  // A plain function pointer: the lambdas in the table can capture nothing and reach the unit only
  // through the rig they are given.
  void (*arrange)(UpdateRig&);
  std::vector<std::string> expectedTail;  // the last log lines, in order
};

class SerialFailureTableTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SerialFailureTableTest, EndsWithItsCodes) {
  const FailureCase& c = GetParam();
  UpdateRig rig;
  ImageSpec imageSpec;
  imageSpec.firmware = Pattern(0x0800, 256);
  rig.MatchUnitTo(imageSpec);
  c.arrange(rig);
  ASSERT_TRUE(rig.Run(imageSpec));
  const std::vector<std::string> lines = rig.LogLines();
  // Has to stop the test here, since stepping back from the end of a shorter log would go before
  // its first line.
  ASSERT_GE(lines.size(), c.expectedTail.size()) << rig.Log();
  EXPECT_EQ(
      std::vector<std::string>(lines.end() - static_cast<long>(c.expectedTail.size()), lines.end()),
      c.expectedTail)
      << rig.Log();
  EXPECT_FALSE(Contains(rig.Log(), kComplete));
  EXPECT_FALSE(rig.ports.IsOpen(3));
}

// The tail also holds the line before the error where that matters: Erasing Error! must directly
// follow Erasing, Please Wait..., so failed erase tries may not log anything in between. The
// flipped address 0x0875 lies inside the image, which covers 0x0800 to 0x08FF.
INSTANTIATE_TEST_SUITE_P(
    Steps, SerialFailureTableTest,
    ::testing::Values(
        FailureCase{"EnableRefusedTwice",
                    [](UpdateRig& r) { r.unit.faults().enableErrors = -1; },
                    {"Error, Cannot enable update program!"}},
        FailureCase{"VersionNeverAnswered",
                    [](UpdateRig& r) { r.unit.faults().silentBootloader = true; },
                    {"Boot Loader Firmware did not respond to Version request!",
                     "Check connection! Some products cannot use RS485 for updating firmware.",
                     "Configure device to use external mode. Then repeat update."}},
        FailureCase{"EraseFailsFourTimes",
                    [](UpdateRig& r) { r.unit.faults().eraseFailures = 4; },
                    {"Erasing, Please Wait...", "Erasing Error!"}},
        FailureCase{"ProgramNak",
                    [](UpdateRig& r) { r.unit.faults().writeFailures = 1; },
                    {"Programming, Please Wait...", "Programming Error!"}},
        FailureCase{"VerifyMismatchOfOneByte",
                    [](UpdateRig& r) { r.unit.faults().verifyFlipAddress = 0x0875; },
                    {"Verifying, Please Wait...", "Verification Error!"}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.label; });

// Together with the EraseFailsFourTimes row this fixes the limit: the fourth try may still
// succeed, but there is no fifth.
TEST(SerialUpdate, EraseToleratesThreeFailures) {
  UpdateRig rig;
  ImageSpec imageSpec;
  imageSpec.firmware = Pattern(0x0800, 256);
  rig.MatchUnitTo(imageSpec);
  rig.unit.faults().eraseFailures = 3;
  ASSERT_TRUE(rig.Run(imageSpec));
  EXPECT_TRUE(Contains(rig.Log(), kComplete)) << rig.Log();
  ExpectUnitHoldsImage(rig, imageSpec);
}

// The unit reports 301 where the image wants 300. The mismatch has to be found before anything is
// erased or written, because the old application is started again afterwards. The run count is
// only a lower bound, as the unit starts without replying.
TEST(SerialUpdate, AnotherDeviceRestartsTheOldApplication) {
  UpdateRig rig;
  ImageSpec imageSpec;
  imageSpec.protocol = 851;
  imageSpec.deviceId = 300;
  imageSpec.firmware = Pattern(0x0800, 256);
  rig.MatchUnitTo(imageSpec);
  rig.unit.faults().reportedDeviceId = 301;
  rig.unit.faults().runWithoutReply = true;
  ASSERT_TRUE(rig.Run(imageSpec));
  const std::vector<std::string> lines = rig.LogLines();
  EXPECT_EQ(Count(lines, "Attached upgrade file is not for this product! Contact service."), 1);
  EXPECT_EQ(lines.back(), "Restart old application. Check microcontroller and try again.");
  EXPECT_EQ(rig.window.UpdateStep, Step::kEndAfterRestart);
  EXPECT_EQ(rig.view.quitCaption, "Quit");
  EXPECT_EQ(rig.unit.memory().WrittenCount(), 0u);
  EXPECT_GE(rig.unit.runCount(), 1);
}

// The first request fails and the second is answered, so the unit has started once. The memory
// holds the whole verified image, yet the update ends with Quit and no completion line. The next
// test is the counterpart, where no answer at all does lead to completion.
TEST(SerialUpdate, RunApplicationAnsweredOnlyTheSecondTimeEndsWithoutCompletion) {
  UpdateRig rig;
  ImageSpec imageSpec;
  imageSpec.firmware = Pattern(0x0800, 256);
  rig.MatchUnitTo(imageSpec);
  rig.unit.faults().runFailures = 1;
  ASSERT_TRUE(rig.Run(imageSpec));

  EXPECT_EQ(rig.unit.runCount(), 1);
  EXPECT_FALSE(Contains(rig.Log(), "Need Restart Device after Update."));
  EXPECT_FALSE(Contains(rig.Log(), kComplete)) << rig.Log();
  EXPECT_EQ(rig.view.quitCaption, "Quit");
  EXPECT_EQ(rig.window.UpdateStep, Step::kEnd);
  ExpectUnitHoldsImage(rig, imageSpec);
}

TEST(SerialUpdate, RunApplicationNeverAnsweredStillCompletesAVerifiedUpdate) {
  UpdateRig rig;
  ImageSpec imageSpec;
  imageSpec.firmware = Pattern(0x0800, 256);
  rig.MatchUnitTo(imageSpec);
  rig.unit.faults().runWithoutReply = true;
  ASSERT_TRUE(rig.Run(imageSpec));
  // Searching for both lines as one text also proves that nothing is logged between them.
  EXPECT_TRUE(Contains(rig.Log(), "Restarting Device!\r\nUpdate Complete!\r\n")) << rig.Log();
  EXPECT_EQ(rig.view.quitCaption, "Finish");
  ExpectUnitHoldsImage(rig, imageSpec);
}

// Unlike the p851 row above, this image sets its own reboot text, one that starts with pp. Without
// the verify step the progress stays below 100 even though the update completes, so the memory
// check here is the only proof that the bytes arrived.
TEST(SerialUpdate, PpUnitsSkipVerification) {
  UpdateRig rig;
  ImageSpec imageSpec;
  imageSpec.protocol = 851;
  imageSpec.deviceId = 300;
  imageSpec.firmware = Pattern(0x0800, 128);
  imageSpec.reboot = "pp\rRSTX01";
  rig.MatchUnitTo(imageSpec);
  ASSERT_TRUE(rig.Run(imageSpec));
  EXPECT_TRUE(Contains(rig.Log(), kComplete)) << rig.Log();
  EXPECT_FALSE(Contains(rig.Log(), "Verifying"));
  EXPECT_LT(rig.view.progress, 100);
  ExpectUnitHoldsImage(rig, imageSpec);
}

// The missing file has to be noticed before the unit gets its first frame, since an erase would
// leave it without firmware. Each protocol gets a new rig, so no log or unit state carries over.
TEST(SerialUpdate, APodImageWithoutItsDataFileEndsBeforeTheErase) {
  for (int protocol : {100, 150}) {
    SCOPED_TRACE(protocol);
    test::UpdateRig rig;
    test::ImageSpec imageSpec;
    imageSpec.protocol = protocol;
    imageSpec.name = "no-such-pod.bin";
    rig.MatchUnitTo(imageSpec);
    ASSERT_TRUE(rig.Run(imageSpec));
    const std::vector<std::string> lines = rig.LogLines();
    ASSERT_FALSE(lines.empty());
    // The space at the end belongs to the logged message.
    EXPECT_EQ(lines.back(), "Error: Can't open image file-- no-such-pod.bin ") << rig.Log();
    EXPECT_EQ(rig.window.UpdateStep, SerialUpdateSequencer::kEnd);
    EXPECT_TRUE(rig.unit.receivedFrames().empty());
    EXPECT_TRUE(rig.unit.podDownloads().empty());
    EXPECT_FALSE(rig.ports.IsOpen(3));
  }
}

}  // namespace
}  // namespace tervane
