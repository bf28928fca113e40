/*
 * Packs a firmware image and runs the real updater against the simulator, for the end-to-end
 * tests. PackImage turns hex text into an image file, whose path goes to UpdateSimulatedUnit; that
 * starts the simulator, runs the updater on the same port number, waits for the simulator to leave
 * and returns both exit statuses with the dumped memory. ExpectOutputLines then checks what the
 * updater printed. The files have fixed names in the caller's folder, so calls that share a folder
 * share those files.
 */
#include "tests/e2e/support/simulated_update.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "tools/image/intel_hex.h"

namespace tervane::test {

namespace {

const std::string kImageTool = TERVANE_BINARY_DIR "/tools/tervane-image";
const std::string kSim = TERVANE_BINARY_DIR "/sim/tervane-sim";
const std::string kUpdater = TERVANE_BINARY_DIR "/frontends/terminal/tervane-update";

// A unit leaves a moment after its new firmware starts, once the updater has let go of the port.
constexpr int kSimExitMs = 10000;
constexpr int kUpdateLimitSeconds = 120;

}  // namespace

std::map<std::uint32_t, std::uint8_t> MemoryOf(const std::string& hex) {
  std::vector<image_tool::IntelHexRecord> records;
  std::string error;
  // A parse error is recorded as a test failure but does not stop the work: whatever records were
  // read still go into the map.
  EXPECT_TRUE(image_tool::ParseIntelHex(hex, records, error)) << error;
  std::map<std::uint32_t, std::uint8_t> bytes;
  std::uint32_t upper = 0;
  for (const auto& record : records) {
    if (record.type == 4 && record.data.size() == 2) {
      upper = (record.data[0] << 24u) | (record.data[1] << 16u);
    } else if (record.type == 0) {
      for (std::size_t i = 0; i < record.data.size(); ++i) {
        bytes[upper + record.address + static_cast<std::uint32_t>(i)] = record.data[i];
      }
    }
  }
  return bytes;
}

std::string PackImage(const TempFolder& folder, const std::string& hex,
                      const std::vector<std::string>& fields) {
  std::ofstream(folder.Path("fw.hex")) << hex;
  const std::string image = folder.Path("unit.eec");
  std::vector<std::string> arguments = {kImageTool, "pack", "-o", image};
  arguments.insert(arguments.end(), fields.begin(), fields.end());
  arguments.insert(arguments.end(),
                   {"--probe", ":00GARB6", "--enable", ":00ENADC", "--reboot", ":00RSTA7",
                    "--error-reply", "?", "--end-code", "D", folder.Path("fw.hex")});
  const ProgramResult packed = RunProgram(arguments);
  EXPECT_EQ(packed.exitStatus, 0) << packed.output;
  // The failure is already recorded, so callers need to test for "" to avoid going on without an
  // image.
  return packed.exitStatus == 0 ? image : "";
}

SimulatedUpdate UpdateSimulatedUnit(const TempFolder& folder, const std::string& image,
                                    int comNumber, const std::string& fault,
                                    const std::vector<std::string>& simOptions,
                                    const std::map<std::string, std::string>& environment) {
  SimulatedUpdate result;
  const std::string comDir = folder.Path("com");
  std::filesystem::create_directories(comDir);
  std::vector<std::string> simArgs = {kSim,
                                      "--image",
                                      image,
                                      "--com",
                                      std::to_string(comNumber),
                                      "--com-dir",
                                      comDir,
                                      "--dump",
                                      folder.Path("dump.hex"),
                                      "--exit-after-run"};
  if (!fault.empty()) simArgs.insert(simArgs.end(), {"--fault", fault});
  simArgs.insert(simArgs.end(), simOptions.begin(), simOptions.end());
  BackgroundProcess sim(simArgs);
  // Without a running simulator the updater would have no unit to talk to. The result returned
  // here still has simExitStatus -1 and an empty memory.
  if (!sim.started() || sim.FirstLine(5000).empty()) {
    ADD_FAILURE() << "tervane-sim did not start";
    return result;
  }

  std::map<std::string, std::string> updaterEnvironment = environment;
  // Set after the copy, so the simulator's folder wins over an entry in `environment`.
  updaterEnvironment["TERVANE_COM_DIR"] = comDir;
  result.update = RunProgram({kUpdater, "COM" + std::to_string(comNumber), image},
                             updaterEnvironment, "", "", kUpdateLimitSeconds);
  // The order matters: a failed update needs the signal first, or the wait could run out its 10
  // seconds, and the dump is read once the wait is over.
  if (result.update.exitStatus != 0) sim.Signal(SIGTERM);
  result.simExitStatus = sim.WaitExit(kSimExitMs);
  result.memory = MemoryOf(ReadFile(folder.Path("dump.hex")));
  return result;
}

void ExpectOutputLines(const ProgramResult& result, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    EXPECT_NE(result.output.find(line + "\n"), std::string::npos) << line << "\n" << result.output;
  }
}

}  // namespace tervane::test
