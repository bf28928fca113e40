// Recovery after an interrupted update, on every path, with the real programs in real time: a
// first tervane-update is killed with SIGKILL in the middle of its data phase (the PC crashed),
// the simulated unit keeps what it had taken (its memory then differs from the image), and the
// next run, as the operator's guide tells it, brings the unit back: its memory equals the image.
// The serial paths run side by side, each with its own unit: most of a case is waiting.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/scenarios/e2e/support/simulated_update.h"
#include "tests/sim/private_network.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"
#include "tools/image/intel_hex.h"

namespace tervane {
namespace {

namespace fs = std::filesystem;

const std::string kImageTool = TERVANE_BINARY_DIR "/tools/tervane-image";
const std::string kSim = TERVANE_BINARY_DIR "/sim/tervane-sim";
const std::string kUpdater = TERVANE_BINARY_DIR "/frontends/terminal/tervane-update";
constexpr int kUpdateLimitSeconds = 120;
constexpr int kComNumber = 6;
// Every path's data phase begins with this log line.
constexpr char kDataPhase[] = "Programming, Please Wait...";

// What the unit holds, read through tervane-sim's --dump file: written at exit, and whenever
// SIGUSR1 asks for it in the middle of the unit's life.
std::string DumpNow(test::BackgroundProcess& sim, const std::string& dump) {
  fs::remove(dump);
  sim.Signal(SIGUSR1);
  for (int waited = 0; waited < 3000 && !fs::exists(dump); waited += 20) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The file is written whole by one stream; give it the moment to be flushed.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return test::ReadFile(dump);
}

// One path: its image, its unit and the runs the operator makes.
struct Path {
  std::string image;
  std::vector<std::string> simOptions;  // besides --image, --com, --dump, --exit-after-run
  std::map<std::string, std::string> environment;
  std::string cwd;
  // The first run, killed this long after its data phase has begun. Even at the fast pace the
  // phase lasts well beyond it: the unit's line or bus sets its pace.
  std::vector<std::string> firstOptions = {"--yes", "--fast"};
  int killAfterMs = 300;
  std::string dataPhase = kDataPhase;
  // The run that brings the unit back.
  std::vector<std::string> recoveryOptions;
  // Whether the unit's dump shows the whole image.
  std::function<bool(const std::string& dump)> holdsImage;
};

// Starts `arguments` as tervane-update (the port and image appended) and kills it with SIGKILL
// `path.killAfterMs` after its data phase has begun. False, with a test failure, when the phase
// never began or the run ended before it was killed.
bool KillInDataPhase(const Path& path, std::vector<std::string> options) {
  std::vector<std::string> arguments = {kUpdater, "--json"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.insert(arguments.end(), {"COM" + std::to_string(kComNumber), path.image});
  test::BackgroundProcess run(arguments, path.environment, path.cwd);
  if (!run.WaitForOutput(path.dataPhase, 60000)) {
    ADD_FAILURE() << "the data phase never began:\n" << run.output();
    return false;
  }
  const bool endedEarly = run.WaitForOutput("\"event\":\"end\"", path.killAfterMs);
  run.Signal(SIGKILL);
  EXPECT_EQ(run.WaitExit(5000), 128 + SIGKILL);
  if (endedEarly) ADD_FAILURE() << "the run ended before it was killed:\n" << run.output();
  return !endedEarly;
}

// The whole story on one simulated unit: killed in the data phase (`kills` times, each later
// run killed being a recovery run itself), then a recovery run that completes.
void InterruptThenRecover(const test::TempFolder& folder, const Path& path, int kills = 1) {
  const std::string comDir = folder.Path("com");
  fs::create_directories(comDir);
  const std::string dump = folder.Path("dump");
  const std::unique_ptr<test::BackgroundProcess> sim =
      test::StartSimulatedUnit(path.image, dump, kComNumber, comDir, path.simOptions);
  ASSERT_NE(sim, nullptr);

  Path withMap = path;
  withMap.environment["TERVANE_COM_DIR"] = comDir;
  for (int kill = 0; kill < kills; ++kill) {
    ASSERT_TRUE(KillInDataPhase(withMap, kill == 0 ? path.firstOptions : path.recoveryOptions))
        << "kill " << kill + 1;
    EXPECT_FALSE(path.holdsImage(DumpNow(*sim, dump))) << "the interrupted unit is not updated";
  }

  std::vector<std::string> arguments = {kUpdater};
  arguments.insert(arguments.end(), path.recoveryOptions.begin(), path.recoveryOptions.end());
  arguments.insert(arguments.end(), {"COM" + std::to_string(kComNumber), path.image});
  const test::ProgramResult recovery =
      test::RunProgram(arguments, withMap.environment, "", path.cwd, kUpdateLimitSeconds);
  EXPECT_EQ(recovery.exitStatus, 0) << recovery.output;
  // A unit whose new firmware runs leaves by itself; one that has nothing to run is stopped.
  if (sim->WaitExit(recovery.exitStatus == 0 ? 5000 : 0) < 0) {
    sim->Signal(SIGTERM);
    EXPECT_EQ(sim->WaitExit(10000), 0);
  }
  EXPECT_TRUE(path.holdsImage(test::ReadFile(dump))) << recovery.output;
}

// Runs each of `runs` on a thread of its own and waits for all: the cases share nothing (each
// has its own folder, port folder and unit) and spend most of their time waiting on their units,
// so side by side they take about as long as the longest.
void InParallel(const std::vector<std::function<void()>>& runs) {
  std::vector<std::thread> threads;
  for (const std::function<void()>& run : runs) threads.emplace_back(run);
  for (std::thread& thread : threads) thread.join();
}

// Intel HEX from `firmware` (byte address to value), 16 bytes a record where they follow on.
std::string HexOf(const std::map<std::uint32_t, std::uint8_t>& firmware) {
  std::string hex;
  std::vector<std::uint8_t> data;
  std::uint32_t at = 0;
  const auto flush = [&] {
    if (!data.empty()) {
      hex += image_tool::FormatRecord(0, static_cast<std::uint16_t>(at), data) + "\r\n";
    }
    data.clear();
  };
  for (const auto& [address, value] : firmware) {
    if (data.empty() || address != at + data.size() || data.size() == 16) {
      flush();
      at = address;
    }
    data.push_back(value);
  }
  flush();
  return hex + ":00000001FF\r\n";
}

std::function<bool(const std::string&)> HoldsMemory(std::map<std::uint32_t, std::uint8_t> bytes) {
  return [bytes = std::move(bytes)](const std::string& dump) {
    const std::map<std::uint32_t, std::uint8_t> memory = test::MemoryOf(dump);
    for (const auto& [address, value] : bytes) {
      const auto held = memory.find(address);
      if (held == memory.end() || held->second != value) return false;
    }
    return true;
  };
}

// A framed bootloader's unit (851, 8512, 1310) with 2 KiB of firmware.
Path FramedPath(const test::TempFolder& folder, const char* protocol, const char* deviceId,
                std::vector<std::string> recoveryOptions) {
  std::map<std::uint32_t, std::uint8_t> firmware;
  const std::string hex = test::PatternHex(0x0800, 0x1000, 13, 5, firmware);
  Path path;
  path.image = test::PackImage(folder, hex,
                               {"--protocol", protocol, "--device-id", deviceId, "--start", "0800",
                                "--end", "0FFF", "--name", "PIC-E2E"});
  path.recoveryOptions = std::move(recoveryOptions);
  path.holdsImage = HoldsMemory(firmware);
  return path;
}

// The raw-byte bootloader (1094): rows 0 to 3 and 28 to 47; the unit keeps its own first two
// instructions (its jump into the bootloader). The second run is told the unit is in its
// bootloader.
void RawByteRowsAreBroughtBackFromTheDeviceIdRequest() {
  SCOPED_TRACE("1094");
  test::TempFolder folder;
  std::map<std::uint32_t, std::uint8_t> firmware;
  for (std::uint32_t row = 0; row < 48; ++row) {
    if (row >= 4 && row < 28) continue;
    for (std::uint32_t at = row * 128; at < row * 128 + 128; ++at) {
      firmware[at] = at % 4 == 3 ? 0x00 : static_cast<std::uint8_t>(at * 7 + 3);
    }
  }
  const std::string hex = HexOf(firmware);
  for (std::uint32_t at : {0u, 1u, 2u, 4u, 5u, 6u}) firmware.erase(at);
  Path path;
  path.image = test::PackImage(folder, hex,
                               {"--protocol", "1094", "--device-id", "9029", "--start", "0000",
                                "--end", "7FFF", "--name", "DSPIC-E2E"});
  ASSERT_NE(path.image, "");
  path.recoveryOptions = {"--bootloader", "--fast"};
  path.holdsImage = HoldsMemory(firmware);
  InterruptThenRecover(folder, path);
}

// A framed bootloader's unit stays in its bootloader: 1310 and 851 are asked "If the unit is in
// the bootloader mode already" (Yes), 8512 is told so on the command line.
void FramedUnitIsBroughtBack(const char* protocol, const char* deviceId,
                             std::vector<std::string> recoveryOptions, int kills = 1) {
  SCOPED_TRACE(std::string(protocol) + ", killed " + std::to_string(kills) + " time(s)");
  test::TempFolder folder;
  const Path path = FramedPath(folder, protocol, deviceId, std::move(recoveryOptions));
  ASSERT_NE(path.image, "");
  InterruptThenRecover(folder, path, kills);
}


// The 485 upload goes to the application line by line: a plain second run sends the whole list
// again, and the unit's last lines are the image's.
void A485UploadKilledMidListIsSentWholeAgain() {
  SCOPED_TRACE("485");
  test::TempFolder folder;
  std::vector<std::string> commands;
  std::string list;
  for (int i = 0; i < 30; ++i) {
    commands.push_back("SET" + std::to_string(i) + "=" + std::to_string(i * 37));
    list += commands.back() + "\n";
  }
  std::ofstream(folder.Path("commands.txt")) << list;
  Path path;
  path.image = folder.Path("unit.eec");
  const test::ProgramResult packed = test::RunProgram({kImageTool,
                                                       "pack",
                                                       "-o",
                                                       path.image,
                                                       "--protocol",
                                                       "485",
                                                       "--device-id",
                                                       "0",
                                                       "--start",
                                                       "0",
                                                       "--end",
                                                       "0",
                                                       "--probe",
                                                       ":00GARB6",
                                                       "--enable",
                                                       ":00ENADC",
                                                       "--reboot",
                                                       ":00RSTA7",
                                                       "--error-reply",
                                                       "?",
                                                       "--end-code",
                                                       "D",
                                                       folder.Path("commands.txt")});
  ASSERT_EQ(packed.exitStatus, 0) << packed.output;
  path.simOptions = {"--lines", folder.Path("lines.txt")};
  // At the tick pace a line goes every 200 ms: 6 s for the list.
  path.firstOptions = {"--yes"};
  path.dataPhase = "Updating NVM, Please Wait...";
  path.killAfterMs = 2000;
  path.recoveryOptions = {"--yes", "--fast"};
  // The lines are only written at exit; the memory dump of a 485 unit is empty.
  path.holdsImage = [](const std::string&) { return false; };
  const std::string comDir = folder.Path("com");
  fs::create_directories(comDir);
  const std::unique_ptr<test::BackgroundProcess> sim = test::StartSimulatedUnit(
      path.image, folder.Path("dump"), kComNumber, comDir, path.simOptions);
  ASSERT_NE(sim, nullptr);
  Path withMap = path;
  withMap.environment["TERVANE_COM_DIR"] = comDir;
  ASSERT_TRUE(KillInDataPhase(withMap, path.firstOptions));
  const test::ProgramResult recovery = test::RunProgram(
      {kUpdater, "--yes", "--fast", "COM" + std::to_string(kComNumber), path.image},
      withMap.environment, "", "", kUpdateLimitSeconds);
  EXPECT_EQ(recovery.exitStatus, 0) << recovery.output;
  if (sim->WaitExit(3000) < 0) {
    sim->Signal(SIGTERM);
    EXPECT_EQ(sim->WaitExit(10000), 0);
  }
  std::vector<std::string> taken;
  std::istringstream lines(test::ReadFile(folder.Path("lines.txt")));
  for (std::string line; std::getline(lines, line);) taken.push_back(line);
  // Some lines of the first run, then every line of the second.
  ASSERT_GT(taken.size(), commands.size()) << recovery.output;
  ASSERT_LT(taken.size(), 2 * commands.size()) << "the first run was cut off";
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const std::string& line = taken[taken.size() - commands.size() + i];
    EXPECT_NE(line.find(commands[i]), std::string::npos) << line;
  }
}

// The control pod: its loader is its application. Killed in a chunk of its download, with the
// sender held by XOFF (a slow NVM, --chunk-ms) or not, it gives the download up after the
// download command's 2 s without a byte and is back at its normal work: a plain run, made as
// soon as that has passed, answers the handshake and writes the whole file again.
void ControlPodIsBroughtBackByAPlainRun(const char* protocol,
                                        const std::vector<std::string>& chunkOptions) {
  SCOPED_TRACE(std::string(protocol) + (chunkOptions.empty() ? "" : ", held by XOFF"));
  test::TempFolder folder;
  std::string firmware;
  for (int i = 0; i < 8190; ++i) firmware.push_back(static_cast<char>(i * 7 + 3));
  std::ofstream(folder.Path("firmware.bin"), std::ios::binary) << firmware;
  const test::ProgramResult nvm =
      test::RunProgram({kImageTool, "nvm", "--sub-model", "1", "-o", folder.Path("pod.bin"),
                        folder.Path("firmware.bin")});
  ASSERT_EQ(nvm.exitStatus, 0) << nvm.output;
  Path path;
  path.image = folder.Path("pod.eec");
  const test::ProgramResult packed = test::RunProgram(
      {kImageTool, "pack", "-o", path.image, "--protocol", protocol, "--device-id", "0",
       "--start", "0", "--end", "0", "--name", "pod.bin", "--probe", ":00GARB6", "--enable",
       ":00ENADC", "--reboot", ":00RSTA7", "--error-reply", "?", "--end-code", "D"});
  ASSERT_EQ(packed.exitStatus, 0) << packed.output;
  path.simOptions = {"--sub-model", "1"};
  path.simOptions.insert(path.simOptions.end(), chunkOptions.begin(), chunkOptions.end());
  path.cwd = folder.path();
  const std::string comDir = folder.Path("com");
  fs::create_directories(comDir);
  path.environment["TERVANE_COM_DIR"] = comDir;
  const std::string wanted = test::ReadFile(folder.Path("pod.bin"));
  const std::unique_ptr<test::BackgroundProcess> sim = test::StartSimulatedUnit(
      path.image, folder.Path("dump"), kComNumber, comDir, path.simOptions);
  ASSERT_NE(sim, nullptr);
  ASSERT_TRUE(KillInDataPhase(path, path.firstOptions));
  EXPECT_NE(DumpNow(*sim, folder.Path("dump")), wanted);
  // The operator starts the program again; the pod has given the dead download up by then.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const test::ProgramResult again = test::RunProgram(
      {kUpdater, "--yes", "--fast", "COM" + std::to_string(kComNumber), path.image},
      path.environment, "", path.cwd, kUpdateLimitSeconds);
  EXPECT_EQ(again.exitStatus, 0) << again.output;
  test::ExpectOutputLines(again, {"Starting!", "Connected to VexoCP!", "Update Complete!"});
  sim->Signal(SIGTERM);
  EXPECT_EQ(sim->WaitExit(10000), 0);
  EXPECT_EQ(test::ReadFile(folder.Path("dump")), wanted);
}

// Every serial path side by side, each on a unit of its own. One 8512 recovery run is killed in
// its turn and must leave the unit as recoverable as the first did.
TEST(Recovery, EverySerialPathIsBroughtBackByTheNextRun) {
  const std::vector<std::string> held = {"--chunk-ms", "120"};
  InParallel({
      [] { FramedUnitIsBroughtBack("1310", "674", {"--yes", "--fast"}); },
      [] { FramedUnitIsBroughtBack("851", "300", {"--yes", "--fast"}); },
      [] { FramedUnitIsBroughtBack("8512", "300", {"--bootloader", "--fast"}); },
      [] { FramedUnitIsBroughtBack("8512", "300", {"--bootloader", "--fast"}, 2); },
      [] { RawByteRowsAreBroughtBackFromTheDeviceIdRequest(); },
      [] { ControlPodIsBroughtBackByAPlainRun("100", {}); },
      [&held] { ControlPodIsBroughtBackByAPlainRun("100", held); },
      [] { ControlPodIsBroughtBackByAPlainRun("150", {}); },
      [&held] { ControlPodIsBroughtBackByAPlainRun("150", held); },
      [] { A485UploadKilledMidListIsSentWholeAgain(); },
  });
}

// The USB HID bootloader stays on the bus: the second run finds it at Start and begins there.
TEST(Recovery, HidBootloaderIsFoundByTheNextRun) {
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse here";
  test::TempFolder folder;
  const std::string sysfs = folder.Path("sysfs");
  const std::string dev = folder.Path("dev");
  fs::create_directories(sysfs);
  fs::create_directories(dev);
  std::map<std::uint32_t, std::uint8_t> firmware;
  const std::string hex = test::PatternHex(0x1000, 0x2000, 13, 5, firmware);
  Path path;
  path.image = test::PackImage(folder, hex,
                               {"--protocol", "8750", "--device-id", "0", "--start", "1000",
                                "--end", "1FFF", "--name", "QV-HID-E2E"});
  ASSERT_NE(path.image, "");
  path.simOptions = {"--hid-sysfs", sysfs, "--hid-dev", dev};
  path.environment = {{"TERVANE_HID_SYSFS", sysfs}, {"TERVANE_HID_DEV", dev}};
  // At the fast pace the blocks outrun the kill; at the tick pace (10 ms a block) 4 KiB take
  // well over a second to program and as long to verify.
  path.firstOptions = {"--yes"};
  path.recoveryOptions = {"--fast"};
  path.holdsImage = HoldsMemory(firmware);
  InterruptThenRecover(folder, path);
}

// The network unit: killed during its data requests, power-cycled into its bootloader, and found
// by the second run's power-on discovery ("NotInList", --target none).
TEST(Recovery, NetworkUnitIsFoundByPowerOnDiscovery) {
  TERVANE_REQUIRE_PRIVATE_NETWORK();
  test::TempFolder folder;
  std::string file;
  for (int i = 0; i < 60000; ++i) file.push_back(static_cast<char>((i * 7 + 3) % 256));
  std::ofstream(folder.Path("firmware.bin"), std::ios::binary) << file;
  const std::string image = folder.Path("unit.eec");
  const test::ProgramResult packed =
      test::RunProgram({kImageTool, "pack", "-o", image, "--protocol", "180", "--device-id", "0",
                        "--start", "0", "--end", "0", "--name", "firmware.bin", "--enable",
                        ":01PWD=123456", "--reboot", ":01REBOOT"});
  ASSERT_EQ(packed.exitStatus, 0) << packed.output;
  const std::string received = folder.Path("received.bin");
  const std::vector<std::string> unit = {kSim,        "--image",         image,  "--ip",
                                         "127.0.0.2", "--tag",           "T042", "--dump",
                                         received,    "--exit-after-run"};
  {
    test::BackgroundProcess sim(unit);
    ASSERT_EQ(sim.FirstLine(5000), "127.0.0.2");
    test::BackgroundProcess first(
        {kUpdater, "--json", "--yes", "--fast", "--target", "T042", image}, {}, folder.path());
    ASSERT_TRUE(first.WaitForOutput(kDataPhase, 60000)) << first.output();
    ASSERT_FALSE(first.WaitForOutput("\"event\":\"end\"", 300)) << first.output();
    first.Signal(SIGKILL);
    EXPECT_EQ(first.WaitExit(5000), 128 + SIGKILL);
    const std::string partial = DumpNow(sim, received);
    EXPECT_LT(partial.size(), file.size());
    // The power goes.
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.WaitExit(5000), 0);
  }
  std::vector<std::string> poweredOn = unit;
  poweredOn.push_back("--boot");
  test::BackgroundProcess sim(poweredOn);
  ASSERT_EQ(sim.FirstLine(5000), "127.0.0.2");
  const test::ProgramResult recovery =
      test::RunProgram({kUpdater, "--yes", "--fast", "--target", "none", image}, {}, "",
                       folder.path(), kUpdateLimitSeconds);
  EXPECT_EQ(recovery.exitStatus, 0) << recovery.output;
  if (recovery.exitStatus != 0) sim.Signal(SIGTERM);
  EXPECT_EQ(sim.WaitExit(5000), 0);
  EXPECT_EQ(test::ReadFile(received), file);
}

}  // namespace
}  // namespace tervane
