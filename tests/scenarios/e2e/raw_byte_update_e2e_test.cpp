// A raw-byte bootloader unit (1094) updated by the real programs in real time: tervane-update
// against tervane-sim on a pty, reached through a COM map folder.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sim/simulated_unit.h"
#include "tests/scenarios/e2e/support/simulated_update.h"
#include "tools/image/intel_hex.h"

namespace tervane {
namespace {

struct RawE2eCase {
  const char* label;
  const char* fault;  // "" for none
  int expectedStatus;
  std::vector<std::string> expectedLines;
};

void PrintTo(const RawE2eCase& c, std::ostream* os) {
  *os << c.label;
}

class RawByteUpdateEndToEnd : public ::testing::TestWithParam<RawE2eCase> {};

TEST_P(RawByteUpdateEndToEnd, UpdatesTheSimulatedUnitOverAPty) {
  const RawE2eCase& c = GetParam();
  test::TempFolder folder;

  // Rows 0, 3 and 28 (a row is 128 bytes of the file: 32 instructions of three bytes and a
  // phantom 0x00), in 16-byte records as objcopy writes them.
  std::map<std::uint32_t, std::uint8_t> firmware;
  std::string hex;
  for (std::uint32_t row : {0u, 3u, 28u}) {
    for (std::uint32_t at = row * 128; at < row * 128 + 128; at += 16) {
      std::vector<std::uint8_t> data;
      for (std::uint32_t i = 0; i < 16; ++i) {
        data.push_back(i % 4 == 3 ? 0x00 : static_cast<std::uint8_t>((at + i) * 7 + 3));
        firmware[at + i] = data.back();
      }
      hex += image_tool::FormatRecord(0, static_cast<std::uint16_t>(at), data) + "\r\n";
    }
  }
  hex += ":00000001FF\r\n";
  // The unit keeps its own first two instructions.
  const auto own = sim::SimulatedUnitConfig{}.rawFirstInstructions;
  for (std::uint32_t j = 0; j < 3; ++j) {
    firmware[j] = own[j];
    firmware[4 + j] = own[3 + j];
  }

  const std::string image = test::PackImage(folder, hex,
                                            {"--protocol", "1094", "--device-id", "9029", "--start",
                                             "0000", "--end", "7FFF", "--name", "DSPIC-E2E"});
  ASSERT_NE(image, "");

  const test::SimulatedUpdate run = test::UpdateSimulatedUnit(folder, image, 4, c.fault);
  EXPECT_EQ(run.update.exitStatus, c.expectedStatus) << run.update.output;
  test::ExpectOutputLines(run.update, c.expectedLines);
  EXPECT_EQ(run.simExitStatus, 0);
  EXPECT_EQ(run.memory, c.expectedStatus == 0 ? firmware : decltype(firmware){});
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RawByteUpdateEndToEnd,
    ::testing::Values(
        RawE2eCase{
            "Rows", "", 0, {"Found ID: 0x2345", "Programming Complete!", "Rebooting System!"}},
        RawE2eCase{"WrongId",
                   "other-id=4660",
                   1,
                   {"Attached upgrade file is not for this product! Contact service."}}),
    [](const ::testing::TestParamInfo<RawE2eCase>& info) { return info.param.label; });

}  // namespace
}  // namespace tervane
