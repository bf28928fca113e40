// The real programs in real time: tervane-update against tervane-sim on a pty, reached
// through a COM map folder.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/support/memory_dump.h"
#include "tests/support/image_files.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"
#include "tools/image/intel_hex.h"

namespace tervane {
namespace {

const std::string kImageTool = TERVANE_BINARY_DIR "/tools/tervane-image";
const std::string kSim = TERVANE_BINARY_DIR "/sim/tervane-sim";
const std::string kUpdater = TERVANE_BINARY_DIR "/frontends/terminal/tervane-update";

// One row of the table below. The label becomes the end of the test's name, and protocol and
// device id go to the packer as text. The expected lines are looked for separately, so their order
// in the output is not checked.
struct E2eCase {
  const char* label;
  const char* protocol;
  const char* deviceId;
  const char* fault;  // "" for none
  int expectedStatus;
  std::vector<std::string> expectedLines;
};

class SerialUpdateEndToEnd : public ::testing::TestWithParam<E2eCase> {};

TEST_P(SerialUpdateEndToEnd, UpdatesTheSimulatedUnitOverAPty) {
  const E2eCase& c = GetParam();
  test::TempFolder folder;

  // 512 bytes at 0x0800, written as objcopy writes Intel HEX.
  std::map<std::uint32_t, std::uint8_t> firmware;
  std::string hex;
  // Thirty-two records of 16 bytes fill 0x0800 to 0x09FF, while the image is packed with an end of
  // 0BFF, so the firmware leaves the rest of that range without data.
  for (std::uint32_t at = 0x0800; at < 0x0A00; at += 16) {
    std::vector<std::uint8_t> data;
    for (std::uint32_t i = 0; i < 16; ++i) {
      // The cast keeps the low byte: 0x0800 gives 5, 0x0801 gives 18. As 13 is odd, no value
      // repeats within 256 bytes, so a record written 16 bytes off shows up in the final
      // comparison.
      data.push_back(static_cast<std::uint8_t>((at + i) * 13 + 5));
      firmware[at + i] = data.back();
    }
    hex += image_tool::FormatRecord(0, static_cast<std::uint16_t>(at), data) + "\r\n";
  }
  hex += ":00000001FF\r\n";
  // The temporary stream is closed at the end of this statement, so the packer finds the whole
  // file.
  std::ofstream(folder.Path("fw.hex")) << hex;

  const std::string image = folder.Path("unit.eec");
  const test::ProgramResult packed = test::RunProgram(
      {kImageTool,      "pack",        "-o",         image,      "--protocol",
       c.protocol,      "--device-id", c.deviceId,   "--start",  "0800",
       "--end",         "0BFF",        "--name",     "PIC-E2E",  "--probe",
       ":00GARB6",      "--enable",    ":00ENADC",   "--reboot", ":00RSTA7",
       "--error-reply", "?",           "--end-code", "D",        folder.Path("fw.hex")});
  ASSERT_EQ(packed.exitStatus, 0) << packed.output;

  const std::string comDir = folder.Path("com");
  std::filesystem::create_directories(comDir);
  std::vector<std::string> simArgs = {kSim,
                                      "--image",
                                      image,
                                      "--com",
                                      "7",
                                      "--com-dir",
                                      comDir,
                                      "--dump",
                                      folder.Path("dump.hex"),
                                      "--exit-after-run"};
  if (*c.fault) simArgs.insert(simArgs.end(), {"--fault", c.fault});
  test::BackgroundProcess sim(simArgs);
  ASSERT_TRUE(sim.started());
  // The updater is started after the simulator's first line of output; an empty line here ends the
  // test.
  ASSERT_NE(sim.FirstLine(5000), "");

  const test::ProgramResult update =
      test::RunProgram({kUpdater, "COM7", image}, {{"TERVANE_COM_DIR", comDir}}, "", "", 120);
  EXPECT_EQ(update.exitStatus, c.expectedStatus) << update.output;
  for (const std::string& line : c.expectedLines) {
    // The added newline ties the text to the end of a line: "Revision: 20" would not match
    // "Revision: 201".
    EXPECT_NE(update.output.find(line + "\n"), std::string::npos) << line << "\n" << update.output;
  }

  if (c.expectedStatus == 0) {
    EXPECT_EQ(sim.WaitExit(10000), 0);  // it leaves after the new application starts
    // The dump is read after the simulator has left. Comparing whole maps also catches bytes
    // outside the firmware's range, not just wrong or absent ones.
    EXPECT_EQ(test::MemoryOf(test::ReadFile(folder.Path("dump.hex"))), firmware);
  } else {
    EXPECT_EQ(update.output.find("Update Complete!"), std::string::npos);
    // The simulator is not counted on to leave by itself after a failed update, so it is stopped;
    // even then it has to exit with status 0.
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.WaitExit(10000), 0);
  }
}

// GoogleTest accepts letters, digits and underscores in the labels, and they must differ from one
// another.
INSTANTIATE_TEST_SUITE_P(
    Programs, SerialUpdateEndToEnd,
    ::testing::Values(
        E2eCase{"p1310",
                "1310",
                "674",
                "",
                0,
                {"Processor Found: PIC-E2E Revision: 20", "Verification Complete!",
                 "Update Complete!"}},
        E2eCase{"p851", "851", "300", "", 0, {"Verification Complete!", "Update Complete!"}},
        E2eCase{"SilentBootloader",
                "1310",
                "674",
                "silent-boot",
                1,
                {"Rebooting System!", "Boot Loader Firmware did not respond to Version request!",
                 "Check connection! Some products cannot use RS485 for updating firmware.",
                 "Configure device to use external mode. Then repeat update."}}),
    [](const ::testing::TestParamInfo<E2eCase>& info) { return info.param.label; });

}  // namespace
}  // namespace tervane
