// A raw-byte bootloader unit (1094) updated by the real programs in real time: tervane-update
// against tervane-sim on a pty, reached through a COM map folder.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sim/simulated_unit.h"
#include "tests/e2e/support/memory_dump.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"
#include "tools/image/intel_hex.h"

namespace tervane {
namespace {

// TERVANE_BINARY_DIR must expand to a string literal, since the path is joined to it by literal
// concatenation.
const std::string kImageTool = TERVANE_BINARY_DIR "/tools/tervane-image";
const std::string kSim = TERVANE_BINARY_DIR "/sim/tervane-sim";
const std::string kUpdater = TERVANE_BINARY_DIR "/frontends/terminal/tervane-update";

// One run of the test. The fault is handed to the simulator as its --fault argument, and
// expectedStatus also selects which end state is checked: zero means a programmed unit, anything
// else an untouched one.
struct RawE2eCase {
  const char* label;
  const char* fault;  // "" for none
  int expectedStatus;
  std::vector<std::string> expectedLines;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RawE2eCase.
void PrintTo(const RawE2eCase& c, std::ostream* os) {
  *os << c.label;
}

class RawByteUpdateEndToEnd : public ::testing::TestWithParam<RawE2eCase> {};

TEST_P(RawByteUpdateEndToEnd, UpdatesTheSimulatedUnitOverAPty) {
  const RawE2eCase& c = GetParam();
  // Declared before the simulator process object, so it is destroyed after it.
  test::TempFolder folder;

  // Rows 0, 3 and 28 (a row is 128 bytes of the file: 32 instructions of three bytes and a
  // phantom 0x00), in 16-byte records as objcopy writes them.
  std::map<std::uint32_t, std::uint8_t> firmware;
  std::string hex;
  for (std::uint32_t row : {0u, 3u, 28u}) {
    // Row 3, for example, covers file addresses 384 to 511 in eight records.
    for (std::uint32_t at = row * 128; at < row * 128 + 128; at += 16) {
      std::vector<std::uint8_t> data;
      for (std::uint32_t i = 0; i < 16; ++i) {
        // Records start on multiples of 16, so i % 4 == 3 marks the fourth byte of each
        // instruction. The others keep the low eight bits of the sum: address 384 gives 2691,
        // stored as 131.
        data.push_back(i % 4 == 3 ? 0x00 : static_cast<std::uint8_t>((at + i) * 7 + 3));
        firmware[at + i] = data.back();
      }
      hex += image_tool::FormatRecord(0, static_cast<std::uint16_t>(at), data) + "\r\n";
    }
  }
  hex += ":00000001FF\r\n";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // pack tool reads it.
  std::ofstream(folder.Path("fw.hex")) << hex;
  // The unit keeps its own first two instructions.
  const auto own = sim::SimulatedUnitConfig{}.rawFirstInstructions;
  // This changes only the expectation, after the hex text is built. The six bytes of own go to
  // addresses 0-2 and 4-6, stepping over the phantom byte at 3.
  for (std::uint32_t j = 0; j < 3; ++j) {
    firmware[j] = own[j];
    firmware[4 + j] = own[3 + j];
  }

  const std::string image = folder.Path("unit.eec");
  // The device ID is given in decimal: 9029 is the 0x2345 that the updater reports in the
  // successful case.
  const test::ProgramResult packed = test::RunProgram(
      {kImageTool,      "pack",        "-o",         image,       "--protocol",
       "1094",          "--device-id", "9029",       "--start",   "0000",
       "--end",         "7FFF",        "--name",     "DSPIC-E2E", "--probe",
       ":00GARB6",      "--enable",    ":00ENADC",   "--reboot",  ":00RSTA7",
       "--error-reply", "?",           "--end-code", "D",         folder.Path("fw.hex")});
  ASSERT_EQ(packed.exitStatus, 0) << packed.output;

  const std::string comDir = folder.Path("com");
  std::filesystem::create_directories(comDir);
  std::vector<std::string> simArgs = {kSim,
                                      "--image",
                                      image,
                                      "--com",
                                      "4",
                                      "--com-dir",
                                      comDir,
                                      "--dump",
                                      folder.Path("dump.hex"),
                                      "--exit-after-run"};
  if (*c.fault) simArgs.insert(simArgs.end(), {"--fault", c.fault});
  test::BackgroundProcess sim(simArgs);
  ASSERT_TRUE(sim.started());
  // Waiting for the simulator's first output keeps the updater from starting ahead of it.
  ASSERT_NE(sim.FirstLine(5000), "");

  // COM4 and TERVANE_COM_DIR must match the simulator's --com and --com-dir.
  const test::ProgramResult update =
      test::RunProgram({kUpdater, "COM4", image}, {{"TERVANE_COM_DIR", comDir}}, "", "", 120);
  EXPECT_EQ(update.exitStatus, c.expectedStatus) << update.output;
  for (const std::string& line : c.expectedLines) {
    EXPECT_NE(update.output.find(line + "\n"), std::string::npos) << line << "\n" << update.output;
  }

  if (c.expectedStatus == 0) {
    EXPECT_EQ(sim.WaitExit(10000), 0);  // it leaves after the reset starts the new firmware
    // Read only after the simulator has exited. Map equality also fails on bytes at addresses
    // outside the three rows.
    EXPECT_EQ(test::MemoryOf(test::ReadFile(folder.Path("dump.hex"))), firmware);
  } else {
    // A refused update gives no run to exit after, so the simulator is told to stop. The empty
    // dump shows that nothing was programmed.
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.WaitExit(10000), 0);
    EXPECT_TRUE(test::MemoryOf(test::ReadFile(folder.Path("dump.hex"))).empty());
  }
}

// The fault's 4660 is 0x1234, which differs from the image's 0x2345, so the updater must refuse
// with status 1.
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
