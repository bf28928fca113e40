// Updates of a raw-byte bootloader unit (protocol 1094) from Start to the end step, in virtual
// time against the simulated unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/updater/support/update_rig.h"
#include "updater/window/serial_update_sequencer.h"

namespace tervane {
namespace {

using test::ImageSpec;
using test::UpdateRig;
using Memory = std::map<std::uint32_t, std::uint8_t>;
using RawCommand = sim::SimulatedUnit::RawCommand;

constexpr int kDeviceId = 0x2345;         // beyond what a framed bootloader's ID bytes could carry
// A row is 64 program addresses, so row 28 starts at byte address 0xE00 and at program address
// 0x700, the form in which the unit's commands carry it.
constexpr std::uint32_t kRowBytes = 128;  // in the image's byte addresses: 32 instructions of 4

// Whole rows `first` to `last` of firmware as a 1094 image's Intel HEX holds them: byte
// address 2 x program address, four bytes an instruction, the fourth the phantom byte 0x00.
Memory Rows(std::uint32_t first, std::uint32_t last, Memory firmware = {}) {
  // Each byte is (r * 7 + k * 13 + j * 101 + 1) mod 256, so adjacent rows and instructions differ;
  // row 3 begins 22, 123, 224. The new rows are merged into `firmware`, which is how Rows(28, 28,
  // Rows(3, 3)) builds an image with a gap between its two rows.
  for (std::uint32_t r = first; r <= last; ++r) {
    for (std::uint32_t k = 0; k < 32; ++k) {
      const std::uint32_t at = r * kRowBytes + 4 * k;
      for (std::uint32_t j = 0; j < 3; ++j) {
        firmware[at + j] = static_cast<std::uint8_t>(r * 7 + k * 13 + j * 101 + 1);
      }
      // The phantom byte is stored explicitly because the tests compare whole maps: a written row
      // counts as 128 bytes, not 96.
      firmware[at + 3] = 0x00;
    }
  }
  return firmware;
}

// What the unit holds after an update with `firmware`: every row the image touches, and in
// row 0 its own first two instructions instead of the image's.
Memory Expected(const Memory& firmware, const std::array<std::uint8_t, 6>& own) {
  Memory memory = firmware;
  // Rows fills whole rows, so address 0 being present means all of row 0 is. `own` packs two
  // instructions without phantom bytes: own[0..2] go to addresses 0 to 2 and own[3..5] to 4 to 6,
  // while 3 and 7 keep the image's 0x00.
  if (firmware.count(0) != 0) {
    for (std::uint32_t j = 0; j < 3; ++j) {
      memory[j] = own[j];
      memory[4 + j] = own[3 + j];
    }
  }
  return memory;
}

ImageSpec RawImage(Memory firmware) {
  ImageSpec imageSpec;
  imageSpec.protocol = 1094;
  imageSpec.deviceId = kDeviceId;
  // `start` and `end` are program addresses, but the keys of `firmware` are byte addresses, twice
  // as large. The last row that fits is 511, at key 0xFF80 and program address 0x7FC0.
  imageSpec.start = 0;
  imageSpec.end = 0x7FFF;
  imageSpec.firmware = std::move(firmware);
  return imageSpec;
}

std::vector<std::uint8_t> CommandBytes(const UpdateRig& rig) {
  std::vector<std::uint8_t> bytes;
  for (const RawCommand& command : rig.unit.rawCommands()) bytes.push_back(command.command);
  return bytes;
}

// The last `count` lines of the log.
std::vector<std::string> LogTail(const UpdateRig& rig, std::size_t count) {
  // The count is clamped to the log's length, so a log that is too short gives a failed comparison
  // instead of an iterator before begin().
  const std::vector<std::string> lines = rig.LogLines();
  return std::vector<std::string>(
      lines.end() - static_cast<std::ptrdiff_t>(std::min(count, lines.size())), lines.end());
}

// The progress positions from the first 5 on.
std::vector<int> ProgressFromFive(const UpdateRig& rig) {
  // If 5 was never shown, find returns end() and the result is empty, which fails against the
  // expected positions.
  const std::vector<int>& history = rig.view.progressHistory;
  return std::vector<int>(std::find(history.begin(), history.end(), 5), history.end());
}

// The completion the terminal updater checks: step 31's success was the last thing done.
void ExpectCompleted(const UpdateRig& rig) {
  // Reaching kEnd with the caption "Quit" does not prove success, since failed updates finish that
  // way too. Success shows in the progress of 100, the reboot line ending the log and the unit
  // being back in application mode.
  EXPECT_EQ(rig.window.UpdateStep, SerialUpdateSequencer::kEnd);
  EXPECT_EQ(rig.window.QuitCaption(), "Quit");
  EXPECT_EQ(rig.window.Progress(), 100);
  EXPECT_TRUE(rig.Log().ends_with("Rebooting System!\r\n")) << rig.Log();
  EXPECT_FALSE(rig.ports.IsOpen(3));
  EXPECT_FALSE(rig.window.image.IsOpen());
  EXPECT_EQ(rig.unit.mode(), sim::SimulatedUnit::Mode::kApplication);
}

// The row writes (0x03) carry program addresses 0xC0 and 0x700 for rows 3 and 28. Row 0 is not in
// the image, yet the unit is still asked to read at address 0 (0x02) before the first write.
TEST(RawByteUpdate, WritesOnlyTheRowsTheImageUses) {
  UpdateRig rig;
  const ImageSpec imageSpec = RawImage(Rows(28, 28, Rows(3, 3)));
  rig.MatchUnitTo(imageSpec);
  ASSERT_TRUE(rig.Run(imageSpec));

  std::vector<RawCommand> expected = {{0x09, 0}, {0x02, 0}, {0x03, 0xC0}, {0x03, 0x700}, {0x07, 0}};
  // These seven are the CM entries: leaving the third unanswered is what logs "Send CM Command
  // Error!" in the fault cases below. They must follow the last row write.
  expected.insert(expected.end(), 7, RawCommand{0x01, 0});
  expected.push_back({0x08, 0});
  EXPECT_EQ(rig.unit.rawCommands(), expected);
  // With row 0 absent from the image, the unit must hold exactly the image's bytes, so Expected()
  // is not needed.
  EXPECT_EQ(rig.unit.memory().WrittenBytes(), imageSpec.firmware);
  EXPECT_EQ(LogTail(rig, 7),
            (std::vector<std::string>{"Reading Target Device ID...", "Found ID: 0x2345",
                                      "Reading File Done!", " Reading target......",
                                      "Programming, Please Wait...", "Programming Complete!",
                                      "Rebooting System!"}));
  // Row 3 is at 20; row 28 at 0x700 / (0x7FFF / 60) + 20.
  EXPECT_EQ(ProgressFromFive(rig), (std::vector<int>{5, 10, 20, 20, 23, 80, 90, 100}));
  EXPECT_EQ(rig.view.addressText, "Processing Address: 000700");
  ExpectCompleted(rig);
}

TEST(RawByteUpdate, AFullImageLeavesTheUnitHoldingItWithItsOwnFirstInstructions) {
  UpdateRig rig;
  // Rows 4 to 27 have to stay out, because an image that fills them is refused, as the next test
  // shows.
  const ImageSpec imageSpec = RawImage(Rows(28, 511, Rows(0, 3)));
  rig.MatchUnitTo(imageSpec);
  // A copy taken before the run, so the result is compared with what the unit held before row 0
  // was written.
  const auto own = rig.unit.config().rawFirstInstructions;
  ASSERT_TRUE(rig.Run(imageSpec));

  EXPECT_EQ(rig.unit.memory().WrittenBytes(), Expected(imageSpec.firmware, own));
  // Byte 0 of the image is 1 by the formula in Rows. If the unit's own byte were 1 as well, the
  // comparison above could not tell the two apart there.
  EXPECT_NE(imageSpec.firmware.at(0), own[0]) << "the image's own first instruction differs";
  EXPECT_EQ(std::count_if(rig.unit.rawCommands().begin(), rig.unit.rawCommands().end(),
                          [](const RawCommand& c) { return c.command == 0x03; }),
            4 + 484);
  const std::vector<int> progress = ProgressFromFive(rig);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // Row 511 gives 32704 / 546 + 20 = 79 in integer arithmetic, where 546 is 0x7FFF / 60, so the
  // row writes stay just below the 80 that follows them.
  EXPECT_NE(std::find(progress.begin(), progress.end(), 79), progress.end());
  EXPECT_EQ(rig.view.addressText, "Processing Address: 007FC0");
  ExpectCompleted(rig);
}

// Rows 3 and 28 are accepted in the other tests, so the refusal comes from rows 4 to 27, program
// addresses 0x100 to 0x6FF. Row 3 is not written either, although it comes first.
TEST(RawByteUpdate, AnImageReachingIntoTheBootloaderIsRefusedBeforeAnyRowIsRead) {
  UpdateRig rig;
  const ImageSpec imageSpec = RawImage(Rows(3, 27));
  rig.MatchUnitTo(imageSpec);
  // Run returns true for a refused image too, so its result must not be read as a successful
  // update.
  ASSERT_TRUE(rig.Run(imageSpec));

  EXPECT_EQ(LogTail(rig, 2),
            (std::vector<std::string>{"File Read Error!---invalid address.", "Update Aborted."}));
  EXPECT_EQ(CommandBytes(rig), std::vector<std::uint8_t>{0x09});
  EXPECT_EQ(rig.unit.memory().WrittenCount(), 0u);
  EXPECT_EQ(rig.window.UpdateStep, SerialUpdateSequencer::kEnd);
  EXPECT_FALSE(rig.ports.IsOpen(3));
  EXPECT_FALSE(rig.window.image.IsOpen());
}

struct FailureCase {
  const char* label;
  std::function<void(sim::SimulatedUnitFaults&)> fault;
  std::vector<std::uint8_t> commands;  // as the unit took them
  std::vector<std::string> logTail;
  int progress;
  std::uint32_t rowsWritten;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in FailureCase's namespace.
// Without it, a failing case is printed as a dump of raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.label;
}

class RawByteFailureTest : public ::testing::TestWithParam<FailureCase> {};

// The image is the one from the successful two-row run, whose commands are 9, 2, 3, 3, 7, seven
// times 1, then 8. Each case's list therefore shows where its fault cut that sequence short.
TEST_P(RawByteFailureTest, EndsWithItsCodeInTheEndStep) {
  const FailureCase& c = GetParam();
  UpdateRig rig;
  const ImageSpec imageSpec = RawImage(Rows(28, 28, Rows(3, 3)));
  rig.MatchUnitTo(imageSpec);
  c.fault(rig.unit.faults());
  ASSERT_TRUE(rig.Run(imageSpec));

  EXPECT_EQ(CommandBytes(rig), c.commands);
  EXPECT_EQ(LogTail(rig, c.logTail.size()), c.logTail) << rig.Log();
  EXPECT_EQ(rig.window.Progress(), c.progress);
  EXPECT_EQ(rig.unit.memory().WrittenCount(), c.rowsWritten * kRowBytes);
  EXPECT_EQ(rig.window.UpdateStep, SerialUpdateSequencer::kEnd);
  EXPECT_EQ(rig.window.QuitCaption(), "Quit");
  EXPECT_FALSE(rig.ports.IsOpen(3));
  EXPECT_FALSE(rig.window.image.IsOpen());
}

const std::string kWrongProduct = "Attached upgrade file is not for this product! Contact service.";

// The ID request and the row read are sent four times, a first try and three retries, before the
// update gives up; a row write is not repeated. `rowNak` = 2 refuses the second row, so one row
// stays written, while `cmNoAck` = 3 stops at the third 0x01 with both rows in place. The labels
// become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Faults, RawByteFailureTest,
    ::testing::Values(FailureCase{"WrongId",
                                  [](sim::SimulatedUnitFaults& f) { f.reportedDeviceId = 0x1234; },
                                  {9, 8},
                                  {"Reading Target Device ID...", kWrongProduct, kWrongProduct},
                                  5,
                                  0},
                      FailureCase{"SilentId",
                                  [](sim::SimulatedUnitFaults& f) { f.silentBootloader = true; },
                                  {9, 9, 9, 9},
                                  {"Reading Target Device ID...",
                                   "Boot Loader Firmware did not respond to Processor ID Request!"},
                                  0,
                                  0},
                      FailureCase{"SilentFirstRowRead",
                                  [](sim::SimulatedUnitFaults& f) { f.silentRowReads = -1; },
                                  {9, 2, 2, 2, 2},
                                  {" Reading target......", "Fail to Send Read-PM-data."},
                                  10,
                                  0},
                      FailureCase{"RowNotAcknowledged",
                                  [](sim::SimulatedUnitFaults& f) { f.rowNak = 2; },
                                  {9, 2, 3, 3},
                                  {"Programming, Please Wait...", "Fail to get ACK from unit",
                                   "Programming Error!"},
                                  23,  // the refused row's own
                                  1},
                      FailureCase{"RowNotAnswered",
                                  [](sim::SimulatedUnitFaults& f) { f.rowNoAck = 1; },
                                  {9, 2, 3},
                                  {"Programming, Please Wait...", "Fail to get ACK from unit",
                                   "Programming Error!"},
                                  20,
                                  0},
                      FailureCase{
                          "CmEntryNotAcknowledged",
                          [](sim::SimulatedUnitFaults& f) { f.cmNoAck = 3; },
                          {9, 2, 3, 3, 7, 1, 1, 1},
                          {"Programming Complete!", "Send CM Command Error!", "Update Aborted."},
                          80,
                          2}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.label; });

// Three silent row reads are the most the retries can absorb: the fourth 0x02 is answered and the
// first 0x03 follows. The lost ID reply costs one extra 0x09.
TEST(RawByteUpdate, RequestsAnsweredWithinTheirRetriesStillComplete) {
  struct Case {
    const char* label;
    std::function<void(sim::SimulatedUnitFaults&)> fault;
    std::vector<std::uint8_t> firstCommands;
  };
  const Case cases[] = {
      // Replies count from the application's: two probes, enable and reboot come first.
      {"ID reply lost", [](sim::SimulatedUnitFaults& f) { f.loseReply = 5; }, {9, 9, 2}},
      {"row read silent three times",
       [](sim::SimulatedUnitFaults& f) { f.silentRowReads = 3; },
       {9, 2, 2, 2, 2, 3}},
  };
  for (const Case& c : cases) {
    UpdateRig rig;
    const ImageSpec imageSpec = RawImage(Rows(28, 28, Rows(3, 3)));
    rig.MatchUnitTo(imageSpec);
    c.fault(rig.unit.faults());
    ASSERT_TRUE(rig.Run(imageSpec)) << c.label;
    const std::vector<std::uint8_t> commands = CommandBytes(rig);
    // Only the start of the list is compared, clamped so that a run with fewer commands fails the
    // check instead of reading past the end.
    EXPECT_EQ(
        std::vector<std::uint8_t>(commands.begin(),
                                  commands.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                         commands.size(), c.firstCommands.size()))),
        c.firstCommands)
        << c.label;
    EXPECT_EQ(rig.unit.memory().WrittenBytes(), imageSpec.firmware) << c.label;
    ExpectCompleted(rig);
  }
}

}  // namespace
}  // namespace tervane
