// The setup assistant's terminal program end to end: our libQvLEDUtil.so finds tervane-sim's
// light source on a pty, the keys go into a temporary Wine prefix's hive, the toolbox
// configuration on its C: drive is merged, the updater updates the unit on the same port, and
// the driver script runs through the prefix's command interpreter from the driver folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/scenarios/e2e/support/simulated_update.h"
#include "tools/image/intel_hex.h"

namespace tervane {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

const std::string kSetup = TERVANE_BINARY_DIR "/frontends/terminal/korvel-imvera-quelar-update";
const std::string kSim = TERVANE_BINARY_DIR "/sim/tervane-sim";

constexpr const char* kConfiguration =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<Components>\n"
    "  <Node>\n"
    "    <Name>ReportQuelarVantor</Name>\n"
    "  </Node>\n"
    "</Components>\n";

void Write(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A machine to set up in a folder of its own: a Wine prefix whose C: drive holds the toolbox
// configuration and the driver folder, a stand-in "wine" on PATH, the start folder with the
// insert files and the Q7B image, and tervane-sim's old Q7B light source on COM3.
struct Machine {
  std::string prefix;
  std::string drive;
  std::string start;
  std::string bin;
  std::string comDir;
  std::string config;
  std::map<std::uint32_t, std::uint8_t> firmware;
  std::unique_ptr<test::BackgroundProcess> sim;

  std::map<std::string, std::string> Environment() const {
    return {{"WINEPREFIX", prefix},
            {"TERVANE_COM_DIR", comDir},
            {"PATH", bin + ":" + std::string(getenv("PATH") ? getenv("PATH") : "")}};
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Where a path on the prefix's C: drive ("C:\\Program Files\\...") is on this machine.
std::string OnDrive(const Machine& machine, std::string path) {
  if (!path.starts_with("C:\\")) return "";
  std::replace(path.begin(), path.end(), '\\', '/');
  return machine.drive + path.substr(2);
}

void PrepareMachine(const test::TempFolder& folder, Machine& machine) {
  const std::string prefix = machine.prefix = folder.Path("prefix");
  const std::string drive = machine.drive = folder.Path("drive_c");
  const std::string start = machine.start = folder.Path("start");
  const std::string bin = machine.bin = folder.Path("bin");
  const std::string comDir = machine.comDir = folder.Path("com");
  for (const std::string& dir : {prefix + "/dosdevices", drive, start, bin, comDir}) {
    std::filesystem::create_directories(dir);
  }
  ASSERT_EQ(symlink(drive.c_str(), (prefix + "/dosdevices/c:").c_str()), 0);
  const std::string config = machine.config =
      drive + "/Program Files/Qrk2011/QrkComponents_FluoLamp.xml";
  Write(config, kConfiguration);
  Write(drive + "/Drivers/Imvera Quelar/cdcQ7B_x64.inf", "");
  Write(drive + "/Drivers/Imvera Quelar/install.cmd", "");
  // The prefix's command interpreter: a stand-in "wine" that notes where and how it ran.
  Write(bin + "/wine", "#!/bin/sh\necho \"$PWD|$*\" >> " + folder.Path("wine.log") + "\n");
  ASSERT_EQ(chmod((bin + "/wine").c_str(), 0755), 0);
  for (const char* name : {"QrkComponents_Q7AInsert.xml", "QrkComponents_Q7BInsert.xml"}) {
    Write(start + "/" + name,
          test::ReadFile(std::string(TERVANE_SOURCE_DIR) + "/setup/data/" + name));
  }

  // The Q7B image: 256 bytes at 0x0800.
  std::map<std::uint32_t, std::uint8_t>& firmware = machine.firmware;
  std::string hex;
  for (std::uint32_t at = 0x0800; at < 0x0900; at += 16) {
    std::vector<std::uint8_t> data;
    for (std::uint32_t i = 0; i < 16; ++i) {
      data.push_back(static_cast<std::uint8_t>((at + i) * 7 + 3));
      firmware[at + i] = data.back();
    }
    hex += image_tool::FormatRecord(0, static_cast<std::uint16_t>(at), data) + "\r\n";
  }
  hex += ":00000001FF\r\n";
  const std::string packed = test::PackImage(folder, hex,
                                             {"--protocol", "1310", "--device-id", "674", "--start",
                                              "0800", "--end", "0BFF", "--name", "Q7B"});
  ASSERT_NE(packed, "");
  std::filesystem::copy_file(packed, start + "/kvra-Q7B.eec");

  machine.sim = std::make_unique<test::BackgroundProcess>(std::vector<std::string>{
      kSim, "--image", packed, "--light", "Q7B", "--version", "12", "--protocol", "1310", "--com",
      "3", "--com-dir", comDir, "--dump", folder.Path("dump.hex"), "--exit-after-run"});
  ASSERT_TRUE(machine.sim->started());
  ASSERT_NE(machine.sim->FirstLine(5000), "");
}

TEST(SetupEndToEnd, PreparesThePrefixAndUpdatesTheOldLightSource) {
  test::TempFolder folder;
  Machine machine;
  ASSERT_NO_FATAL_FAILURE(PrepareMachine(folder, machine));
  const std::string& prefix = machine.prefix;
  const std::string& drive = machine.drive;
  const std::string& config = machine.config;
  test::BackgroundProcess& sim = *machine.sim;

  const test::ProgramResult run = test::RunProgram({kSetup, "--log", folder.Path("service.log")},
                                                   machine.Environment(), "", machine.start, 120);
  if (run.exitStatus != 0) sim.Signal(SIGTERM);
  const int simStatus = sim.WaitExit(10000);

  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("Korvel Device Class in Registry Created"));
  EXPECT_THAT(run.output, HasSubstr("Quelar LED Devices are Configured in Korvel Qrk"));
  EXPECT_THAT(run.output, HasSubstr("Quelar Q7B on COM3"));
  EXPECT_THAT(run.output, HasSubstr("Software Version is: 12"));
  EXPECT_THAT(run.output, HasSubstr("Update Complete!"));
  EXPECT_THAT(run.output, HasSubstr("Process Completed"));
  EXPECT_THAT(run.output, HasSubstr("select the COM3 Port."));

  const std::string hive = test::ReadFile(prefix + "/system.reg");
  EXPECT_THAT(hive, HasSubstr("{40994dfa-45a8-4da7-8b58-acc2d7cea825}]"));
  EXPECT_THAT(hive, HasSubstr("{517E2F53-04A2-4376-8B24-1FF588FBCD4E}]"));
  EXPECT_THAT(hive, HasSubstr("\"Class\"=\"KorvelCanNode\""));

  EXPECT_EQ(test::ReadFile(drive + "/Program Files/Qrk2011/QrkComponents_FluoLamp-orig.xml"),
            kConfiguration);
  EXPECT_THAT(test::ReadFile(config), HasSubstr("Quelar Q7A"));

  EXPECT_EQ(simStatus, 0);
  EXPECT_EQ(test::MemoryOf(test::ReadFile(folder.Path("dump.hex"))), machine.firmware);
  // The service log ends with each step's outcome.
  const std::string log = test::ReadFile(folder.Path("service.log"));
  EXPECT_THAT(log, HasSubstr("] Software Version is: 12\n"));
  EXPECT_THAT(log, HasSubstr("configuration: C:\\Program Files\\Qrk2011\\"
                             "QrkComponents_FluoLamp.xml: merged, backup C:\\Program Files\\"
                             "Qrk2011\\QrkComponents_FluoLamp-orig.xml\n"));
  EXPECT_THAT(log, HasSubstr("version: Q7B on COM3: 12\n"));
  EXPECT_THAT(log, HasSubstr("/tervane-update, exit status 0\ndriver script: install.cmd, exit "
                             "status 0\nresult: complete, exit status 0, "));
  EXPECT_EQ(test::ReadFile(folder.Path("wine.log")),
            std::filesystem::canonical(drive + "/Drivers/Imvera Quelar").string() +
                "|cmd /c install.cmd\n");
}

// With --json, stdout carries the run's events and nothing else. Their log texts are the lines
// a plain run logs, in their order, and the end event gives each step's outcome as the machine
// shows it afterwards. The two runs set up two machines at once.
TEST(SetupEndToEnd, JsonEventsGiveEachStepsOutcome) {
  test::TempFolder plainFolder;
  test::TempFolder jsonFolder;
  Machine plain;
  Machine machine;
  ASSERT_NO_FATAL_FAILURE(PrepareMachine(plainFolder, plain));
  ASSERT_NO_FATAL_FAILURE(PrepareMachine(jsonFolder, machine));

  std::future<test::ProgramResult> plainRun = std::async(std::launch::async, [&] {
    return test::RunProgram({kSetup, "--log", plainFolder.Path("service.log")}, plain.Environment(),
                            "", plain.start, 120);
  });
  // stdout alone: stderr, where the log and the updater's output go, into a file of its own.
  const test::ProgramResult run = test::RunProgram(
      {"/bin/sh", "-c", "exec \"$0\" --json 2>\"$1\"", kSetup, jsonFolder.Path("stderr")},
      machine.Environment(), "", machine.start, 120);
  const test::ProgramResult plainResult = plainRun.get();
  for (Machine* each : {&plain, &machine}) {
    if (run.exitStatus != 0 || plainResult.exitStatus != 0) each->sim->Signal(SIGTERM);
  }
  EXPECT_EQ(plain.sim->WaitExit(10000), 0);
  EXPECT_EQ(machine.sim->WaitExit(10000), 0);
  ASSERT_EQ(plainResult.exitStatus, 0) << plainResult.output;
  ASSERT_EQ(run.exitStatus, 0) << test::ReadFile(jsonFolder.Path("stderr"));

  std::vector<json> events;
  for (const std::string& line : Lines(run.output)) {
    ASSERT_TRUE(json::accept(line)) << line;
    events.push_back(json::parse(line));
  }
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front()["event"], "start");
  EXPECT_EQ(events.front()["program"], "korvel-imvera-quelar-update");
  std::vector<std::string> logTexts;
  int ends = 0;
  double t = 0;
  for (const json& event : events) {
    EXPECT_GE(event["t"].get<double>(), t) << event;
    t = event["t"].get<double>();
    if (event["event"] == "log") logTexts.push_back(event["text"]);
    if (event["event"] == "end") ++ends;
  }
  EXPECT_EQ(ends, 1);
  const json& end = events.back();
  ASSERT_EQ(end["event"], "end");
  EXPECT_EQ(end["result"], "complete");
  EXPECT_EQ(end["exit_status"], run.exitStatus);

  // The plain run's log lines, from its service log: "[   1.234] text", boxes aside.
  std::vector<std::string> plainLog;
  for (const std::string& line : Lines(test::ReadFile(plainFolder.Path("service.log")))) {
    const std::size_t close = line.find("] ");
    if (!line.starts_with("[") || close == std::string::npos) continue;
    if (line.compare(close + 2, 5, "box [") == 0) continue;
    plainLog.push_back(line.substr(close + 2));
  }
  EXPECT_FALSE(plainLog.empty());
  EXPECT_EQ(logTexts, plainLog);

  const json& steps = end["steps"];
  ASSERT_TRUE(steps.is_object()) << end;
  // A fresh prefix: every registry key is made, and the hive has it.
  ASSERT_FALSE(steps["registry"].empty()) << steps;
  const std::string hive = test::ReadFile(machine.prefix + "/system.reg");
  for (const json& key : steps["registry"]) {
    EXPECT_EQ(key["outcome"], "created") << key;
    const std::string name = key["key"];
    EXPECT_THAT(hive, HasSubstr(name.substr(name.rfind('\\') + 1) + "]")) << key;
  }
  // The configuration is merged and its original kept, both where the step names them.
  ASSERT_EQ(steps["configurations"].size(), 1u) << steps;
  const json& configuration = steps["configurations"][0];
  EXPECT_EQ(configuration["outcome"], "merged");
  EXPECT_EQ(OnDrive(machine, configuration["path"]), machine.config);
  EXPECT_THAT(test::ReadFile(OnDrive(machine, configuration["path"])), HasSubstr("Quelar Q7A"));
  ASSERT_TRUE(configuration.contains("backup")) << configuration;
  EXPECT_EQ(test::ReadFile(OnDrive(machine, configuration["backup"])), kConfiguration);
  EXPECT_EQ(steps["configured"], true);
  EXPECT_EQ(steps["version"], json({{"model", "Q7B"},
                                    {"port", "COM3"},
                                    {"read", true},
                                    {"version", 12},
                                    {"update_needed", true}}));
  // The updater ran and its status is the one it ended with: the unit has the new firmware.
  EXPECT_TRUE(steps["updater"]["program"].get<std::string>().ends_with("/tervane-update"));
  EXPECT_EQ(steps["updater"]["started"], true);
  EXPECT_EQ(steps["updater"]["exit_status"], 0);
  EXPECT_EQ(test::MemoryOf(test::ReadFile(jsonFolder.Path("dump.hex"))), machine.firmware);
  EXPECT_EQ(steps["driver_script"],
            json({{"program", "install.cmd"}, {"started", true}, {"exit_status", 0}}));
  EXPECT_THAT(test::ReadFile(jsonFolder.Path("wine.log")), HasSubstr("|cmd /c install.cmd\n"));
}

}  // namespace
}  // namespace tervane
