// A network unit (180) updated by the real programs in real time, inside a private network
// namespace: tervane-update finds tervane-sim on 127.0.0.2 by the broadcast query, picks it by
// its tag, restarts it over TCP and streams the update file to its bootloader on the group.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/scenarios/e2e/support/simulated_update.h"
#include "tests/sim/private_network.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace tervane {
namespace {

// Each case builds its own image in a temporary folder, starts the simulator in the background,
// then runs the updater to its end and compares the simulator's dump with the bytes that were
// packed. The order matters: the simulator needs the finished image, the updater needs a simulator
// that has already reported its address, and the dump is read only after the simulator has exited.
// The case table varies just the injected fault, the extra updater options and the expected
// results.
const std::string kImageTool = TERVANE_BINARY_DIR "/tools/tervane-image";
const std::string kSim = TERVANE_BINARY_DIR "/sim/tervane-sim";
const std::string kUpdater = TERVANE_BINARY_DIR "/frontends/terminal/tervane-update";
constexpr int kUpdateLimitSeconds = 120;

struct EthernetE2eCase {
  const char* label;
  // Must not be null, since the test reads its first character to decide whether to pass --fault.
  const char* fault;  // "" for none
  int expectedStatus;
  bool unitHoldsFile;
  std::vector<std::string> expectedLines;
  std::vector<std::string> updaterOptions = {};
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label instead of the
// raw bytes of the struct.
void PrintTo(const EthernetE2eCase& c, std::ostream* os) {
  *os << c.label;
}

class EthernetUpdateEndToEnd : public ::testing::TestWithParam<EthernetE2eCase> {};

TEST_P(EthernetUpdateEndToEnd, UpdatesTheSimulatedUnitOverTheNetwork) {
  TERVANE_REQUIRE_PRIVATE_NETWORK();
  const EthernetE2eCase& c = GetParam();
  test::TempFolder folder;

  // The update file, found by the updater in its current folder under the header's name.
  std::string file;
  // The values run 3, 10, 17 and so on, and wrap at i = 37 (262 % 256 = 6). As 7 and 256 share no
  // factor, 256 bytes pass before the pattern repeats, so shifted or swapped data shows up in the
  // comparison.
  for (int i = 0; i < 1000; ++i) file.push_back(static_cast<char>((i * 7 + 3) % 256));
  // The temporary stream closes at the end of this statement, so the file is complete before
  // another program opens it.
  std::ofstream(folder.Path("firmware.bin"), std::ios::binary) << file;
  const std::string image = folder.Path("unit.eec");
  const test::ProgramResult packed =
      test::RunProgram({kImageTool, "pack", "-o", image, "--protocol", "180", "--device-id", "0",
                        "--start", "0", "--end", "0", "--name", "firmware.bin", "--enable",
                        ":01PWD=123456", "--reboot", ":01REBOOT"});
  ASSERT_EQ(packed.exitStatus, 0) << packed.output;

  std::vector<std::string> simArgs = {kSim,
                                      "--image",
                                      image,
                                      "--ip",
                                      "127.0.0.2",
                                      "--tag",
                                      "T042",
                                      "--dump",
                                      folder.Path("received.bin"),
                                      "--exit-after-run"};
  if (*c.fault) simArgs.insert(simArgs.end(), {"--fault", c.fault});
  test::BackgroundProcess sim(simArgs);
  ASSERT_TRUE(sim.started());
  // Waiting for this line keeps the updater's query from going out before the unit is up.
  ASSERT_EQ(sim.FirstLine(5000), "127.0.0.2");

  std::vector<std::string> arguments = {kUpdater, "--yes", "--target", "T042"};
  arguments.insert(arguments.end(), c.updaterOptions.begin(), c.updaterOptions.end());
  arguments.push_back(image);
  const test::ProgramResult update =
      test::RunProgram(arguments, {}, "", folder.path(), kUpdateLimitSeconds);
  EXPECT_EQ(update.exitStatus, c.expectedStatus) << update.output;
  test::ExpectOutputLines(update, c.expectedLines);
  // After a completed update --exit-after-run ends the simulator; otherwise it has to be stopped
  // here. The choice follows the actual status, so an unexpected failure does not leave it
  // running.
  if (update.exitStatus != 0) sim.Signal(SIGTERM);
  EXPECT_EQ(sim.WaitExit(5000), 0);
  const std::string received = test::ReadFile(folder.Path("received.bin"));
  if (c.unitHoldsFile) {
    EXPECT_EQ(received, file);
  } else {
    EXPECT_NE(received, file);
  }
}

// The label becomes the end of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, EthernetUpdateEndToEnd,
    ::testing::Values(EthernetE2eCase{"Completes",
                                      "",
                                      0,
                                      true,
                                      {"Confirm Selected TAG: T042", "IP Address:  127.0.0.2",
                                       "LIA ID:                1234", "Erasing Complete!",
                                       "Programming Complete!", "Update Complete!"}},
                      EthernetE2eCase{
                          "CompletesFast",
                          "",
                          0,
                          true,
                          {"Erasing Complete!", "Programming Complete!", "Update Complete!"},
                          {"--fast"}},
                      // Both enable commands refused: the unit is never restarted.
                      EthernetE2eCase{"EnableRefused",
                                      "refuse-enable",
                                      1,
                                      false,
                                      {"Confirm Selected TAG: T042", "Update Aborted."}}),
    [](const ::testing::TestParamInfo<EthernetE2eCase>& info) { return info.param.label; });

}  // namespace
}  // namespace tervane
