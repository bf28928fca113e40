/*
 * Runs the image tool, the simulator and the updater as child processes and collects their output,
 * exit statuses and the memory the simulated unit dumped. A test builds firmware with PatternHex,
 * which also records the expected bytes, packs it with PackImage, and passes the image to
 * UpdateSimulatedUnit or StartSimulatedUnit. MemoryOf turns the dump back into a map that compares
 * directly with the expected one. The steps meet in files of one TempFolder, so a second run in
 * the same folder reuses the same names.
 */
#include "tests/scenarios/e2e/support/simulated_update.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "tools/image/intel_hex.h"

namespace tervane::test {

namespace {

// The path is joined by literal concatenation, so TERVANE_BINARY_DIR must be defined as a quoted
// string.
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
  // A parse error is recorded as a test failure but does not stop here; the records parsed so far
  // still go into the map.
  EXPECT_TRUE(image_tool::ParseIntelHex(hex, records, error)) << error;
  std::map<std::uint32_t, std::uint8_t> bytes;
  std::uint32_t upper = 0;
  for (const auto& record : records) {
    if (record.type == 4 && record.data.size() == 2) {
      // Data {0x00, 0x01} gives 0x00010000, which is added to the address of each data record
      // until the next type 4 record.
      upper = (record.data[0] << 24u) | (record.data[1] << 16u);
    } else if (record.type == 0) {
      for (std::size_t i = 0; i < record.data.size(); ++i) {
        bytes[upper + record.address + static_cast<std::uint32_t>(i)] = record.data[i];
      }
    }
  }
  return bytes;
}

std::string PatternHex(std::uint32_t from, std::uint32_t to, unsigned multiplier, unsigned offset,
                       std::map<std::uint32_t, std::uint8_t>& memory) {
  std::string hex;
  std::uint32_t upper = 0;
  for (std::uint32_t at = from; at < to; at += 16) {
    // `upper` starts at 0, so data below 0x10000 gets no address record. From 0x1FFF0 to 0x20010,
    // one record with 1 comes first and one with 2 before 0x20000.
    if ((at >> 16) != upper) {
      upper = at >> 16;
      hex += image_tool::FormatRecord(
                 4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)}) +
             "\r\n";
    }
    std::vector<std::uint8_t> data;
    for (std::uint32_t i = 0; i < 16; ++i) {
      // With multiplier 13 and offset 5, address 0x0800 gets 5 and 0x0801 gets 18, as the cast
      // keeps the low 8 bits.
      data.push_back(static_cast<std::uint8_t>((at + i) * multiplier + offset));
      memory[at + i] = data.back();
    }
    hex += image_tool::FormatRecord(0, static_cast<std::uint16_t>(at), data) + "\r\n";
  }
  return hex + ":00000001FF\r\n";
}

std::string PackImage(const TempFolder& folder, const std::string& hex,
                      const std::vector<std::string>& fields) {
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // tool reads it.
  std::ofstream(folder.Path("fw.hex")) << hex;
  const std::string image = folder.Path("unit.eec");
  std::vector<std::string> arguments = {kImageTool, "pack", "-o", image};
  arguments.insert(arguments.end(), fields.begin(), fields.end());
  arguments.insert(arguments.end(),
                   {"--probe", ":00GARB6", "--enable", ":00ENADC", "--reboot", ":00RSTA7",
                    "--error-reply", "?", "--end-code", "D", folder.Path("fw.hex")});
  const ProgramResult packed = RunProgram(arguments);
  EXPECT_EQ(packed.exitStatus, 0) << packed.output;
  return packed.exitStatus == 0 ? image : "";
}

SimulatedUpdate UpdateSimulatedUnit(const TempFolder& folder, const std::string& image,
                                    int comNumber, const std::string& fault,
                                    const std::vector<std::string>& simOptions,
                                    const std::map<std::string, std::string>& environment,
                                    const std::vector<std::string>& updaterOptions) {
  SimulatedUpdate result;
  const std::string comDir = folder.Path("com");
  std::filesystem::create_directories(comDir);
  std::vector<std::string> options;
  if (!fault.empty()) options = {"--fault", fault};
  options.insert(options.end(), simOptions.begin(), simOptions.end());
  const std::unique_ptr<BackgroundProcess> sim =
      StartSimulatedUnit(image, folder.Path("dump.hex"), comNumber, comDir, options);
  if (!sim) return result;

  std::map<std::string, std::string> updaterEnvironment = environment;
  // Set after the copy, so it replaces a TERVANE_COM_DIR given by the caller and both programs use
  // the same folder.
  updaterEnvironment["TERVANE_COM_DIR"] = comDir;
  std::vector<std::string> arguments = {kUpdater};
  arguments.insert(arguments.end(), updaterOptions.begin(), updaterOptions.end());
  arguments.insert(arguments.end(), {"COM" + std::to_string(comNumber), image});
  result.update = RunProgram(arguments, updaterEnvironment, "", "", kUpdateLimitSeconds);
  // Without a completed update the new firmware does not start, so --exit-after-run would not end
  // the simulator and the wait below would run out.
  if (result.update.exitStatus != 0) sim->Signal(SIGTERM);
  result.simExitStatus = sim->WaitExit(kSimExitMs);
  // Read only after the wait, because the simulator writes its dump as it leaves.
  result.memory = MemoryOf(ReadFile(folder.Path("dump.hex")));
  return result;
}

std::unique_ptr<BackgroundProcess> StartSimulatedUnit(const std::string& image,
                                                      const std::string& dump, int comNumber,
                                                      const std::string& comDir,
                                                      const std::vector<std::string>& options,
                                                      std::string* pty) {
  std::vector<std::string> arguments = {kSim, "--image", image};
  if (comNumber != 0) {
    arguments.insert(arguments.end(), {"--com", std::to_string(comNumber), "--com-dir", comDir});
  }
  arguments.insert(arguments.end(), {"--dump", dump, "--exit-after-run"});
  arguments.insert(arguments.end(), options.begin(), options.end());
  auto sim = std::make_unique<BackgroundProcess>(arguments);
  // Waiting up to 5000 ms for the first line keeps callers from starting an updater before the
  // unit is up.
  const std::string first = sim->started() ? sim->FirstLine(5000) : "";
  if (first.empty()) {
    ADD_FAILURE() << "tervane-sim did not start";
    return nullptr;
  }
  if (pty != nullptr) *pty = first;
  return sim;
}

void ExpectOutputLines(const ProgramResult& result, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    // The added newline ties the match to a line's end: "Update" does not match "Update
    // Complete!".
    EXPECT_NE(result.output.find(line + "\n"), std::string::npos) << line << "\n" << result.output;
  }
}

}  // namespace tervane::test
