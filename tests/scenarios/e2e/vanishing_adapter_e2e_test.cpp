// A serial adapter pulled out in the middle of programming: the real tervane-update against
// tervane-sim on a pty whose other side goes away (the simulator is killed). The update must
// end by its own time-outs with its path's message and status 1, without spinning meanwhile.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/scenarios/e2e/support/simulated_update.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace tervane {
namespace {

namespace fs = std::filesystem;

const std::string kImageTool = TERVANE_BINARY_DIR "/tools/tervane-image";
const std::string kUpdater = TERVANE_BINARY_DIR "/frontends/terminal/tervane-update";
constexpr int kComNumber = 8;
// The longest a path may take to notice: its exchanges' time-outs and retries, with room.
constexpr int kEndWithinMs = 30000;

struct VanishCase {
  const char* label;
  std::vector<std::string> packFields;  // --protocol ... for tervane-image pack
  bool hexBody;                         // the image carries the pattern as Intel HEX
  std::vector<std::string> simOptions;
  std::string message;  // the path's own word for it, in the log
};

void PrintTo(const VanishCase& c, std::ostream* os) {
  *os << c.label;
}

class VanishingAdapter : public ::testing::TestWithParam<VanishCase> {};

TEST_P(VanishingAdapter, TheUpdateEndsWithItsMessageAndDoesNotSpin) {
  const VanishCase& c = GetParam();
  test::TempFolder folder;
  std::string image;
  if (c.hexBody) {
    std::map<std::uint32_t, std::uint8_t> firmware;
    image = test::PackImage(folder, test::PatternHex(0x0000, 0x0200, 7, 3, firmware), c.packFields);
  } else {
    std::string firmware;
    for (int i = 0; i < 8190; ++i) firmware.push_back(static_cast<char>(i * 7 + 3));
    std::ofstream(folder.Path("firmware.bin"), std::ios::binary) << firmware;
    ASSERT_EQ(test::RunProgram({kImageTool, "nvm", "--sub-model", "1", "-o", folder.Path("pod.bin"),
                                folder.Path("firmware.bin")})
                  .exitStatus,
              0);
    image = folder.Path("unit.eec");
    std::vector<std::string> pack = {kImageTool, "pack", "-o", image};
    pack.insert(pack.end(), c.packFields.begin(), c.packFields.end());
    pack.insert(pack.end(), {"--probe", ":00GARB6", "--enable", ":00ENADC", "--reboot", ":00RSTA7",
                             "--error-reply", "?", "--end-code", "D"});
    ASSERT_EQ(test::RunProgram(pack).exitStatus, 0);
  }
  ASSERT_NE(image, "");
  const std::string comDir = folder.Path("com");
  fs::create_directories(comDir);
  std::unique_ptr<test::BackgroundProcess> sim =
      test::StartSimulatedUnit(image, folder.Path("dump"), kComNumber, comDir, c.simOptions);
  ASSERT_NE(sim, nullptr);

  test::BackgroundProcess update(
      {kUpdater, "--json", "--yes", "COM" + std::to_string(kComNumber), image},
      {{"TERVANE_COM_DIR", comDir}}, folder.path());
  ASSERT_TRUE(update.WaitForOutput("Programming, Please Wait...", 60000)) << update.output();
  ASSERT_FALSE(update.WaitForOutput("\"event\":\"end\"", 200)) << update.output();

  // The adapter goes: its side of the line is gone at once.
  sim->Signal(SIGKILL);
  sim->WaitExit(5000);
  sim.reset();
  const auto pulled = std::chrono::steady_clock::now();
  const double cpuAtPull = update.CpuSeconds();
  ASSERT_GE(cpuAtPull, 0);

  ASSERT_TRUE(update.WaitForOutput("\"event\":\"end\"", kEndWithinMs)) << update.output();
  const double waitedSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - pulled).count();
  const double cpuAtEnd = update.CpuSeconds();
  EXPECT_EQ(update.WaitExit(5000), 1) << update.output();
  EXPECT_NE(update.output().find(c.message), std::string::npos) << update.output();
  EXPECT_EQ(update.output().find("Update Complete!"), std::string::npos) << update.output();
  // Waiting on a line that is gone is waiting, not spinning: under 2 % of a core (the ending
  // itself included), measured over at least the time-outs it took.
  if (cpuAtEnd >= 0 && waitedSeconds >= 1.0) {
    EXPECT_LT((cpuAtEnd - cpuAtPull) / waitedSeconds, 0.02)
        << cpuAtEnd - cpuAtPull << " s of processor time in " << waitedSeconds << " s";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, VanishingAdapter,
    ::testing::Values(VanishCase{"Framed1310",
                                 {"--protocol", "1310", "--device-id", "674", "--start", "0000",
                                  "--end", "0FFF", "--name", "PIC-E2E"},
                                 true,
                                 {},
                                 "Programming Error!"},
                      VanishCase{"RawByte1094",
                                 {"--protocol", "1094", "--device-id", "9029", "--start", "0000",
                                  "--end", "7FFF", "--name", "DSPIC-E2E"},
                                 true,
                                 {},
                                 "Programming Error!"},
                      VanishCase{"ControlPod100",
                                 {"--protocol", "100", "--device-id", "0", "--start", "0", "--end",
                                  "0", "--name", "pod.bin"},
                                 false,
                                 {"--sub-model", "1", "--chunk-ms", "120"},
                                 "Programming Error!"}),
    [](const ::testing::TestParamInfo<VanishCase>& info) { return info.param.label; });

}  // namespace
}  // namespace tervane
