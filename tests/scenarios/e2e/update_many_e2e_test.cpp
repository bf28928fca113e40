// tools/update-many/update-many.sh in real time: several tervane-sim units on ptys, one tervane-update
// each, and the summary table the script prints once all have ended.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/scenarios/e2e/support/simulated_update.h"

namespace tervane {
namespace {

const std::string kScript = TERVANE_SOURCE_DIR "/tools/update-many/update-many.sh";
const std::string kUpdater = TERVANE_BINARY_DIR "/frontends/terminal/tervane-update";
constexpr int kLimitSeconds = 120;

struct Row {
  std::string result;
  double seconds = -1;
  std::string exit;
};

// The table's rows by port: "PORT RESULT SECONDS EXIT" after the heading.
std::map<std::string, Row> TableOf(const std::string& output) {
  std::map<std::string, Row> rows;
  std::istringstream lines(output);
  std::string line;
  bool inTable = false;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string port;
    Row row;
    words >> port >> row.result;
    if (port == "PORT" && row.result == "RESULT") {
      inTable = true;
      continue;
    }
    // A row has four words; the closing line after the table has more.
    std::string more;
    if (inTable && words >> row.seconds >> row.exit && !(words >> more)) rows[port] = row;
  }
  return rows;
}

// The last "end" event of a JSON Lines text; null when there is none.
nlohmann::json EndEvent(const std::string& lines) {
  nlohmann::json end;
  std::istringstream stream(lines);
  std::string line;
  while (std::getline(stream, line)) {
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_object() && event.value("event", "") == "end") end = event;
  }
  return end;
}

struct ManyCase {
  const char* label;
  std::vector<std::string> faults;  // one unit each, COM1 up; "" for none
  int expectedStatus;
  std::vector<std::string> expectedResults;
};

class UpdateMany : public ::testing::TestWithParam<ManyCase> {};

TEST_P(UpdateMany, UpdatesEveryUnitAndTablesTheResults) {
  const ManyCase& c = GetParam();
  test::TempFolder folder;
  std::map<std::uint32_t, std::uint8_t> firmware;
  const std::string hex = test::PatternHex(0x0800, 0x0A00, 13, 5, firmware);
  const std::string image = test::PackImage(folder, hex,
                                            {"--protocol", "1310", "--device-id", "674", "--start",
                                             "0800", "--end", "0BFF", "--name", "PIC-E2E"});
  ASSERT_NE(image, "");

  const std::string comDir = folder.Path("com");
  std::filesystem::create_directories(comDir);
  std::vector<std::unique_ptr<test::BackgroundProcess>> units;
  std::vector<std::string> arguments = {"/bin/bash",         kScript, "--yes", "--logs",
                                        folder.Path("logs"), image};
  for (std::size_t i = 0; i < c.faults.size(); ++i) {
    const std::string com = std::to_string(i + 1);
    std::vector<std::string> fault;
    if (!c.faults[i].empty()) fault = {"--fault", c.faults[i]};
    units.push_back(test::StartSimulatedUnit(image, folder.Path("unit" + com + ".hex"),
                                             static_cast<int>(i + 1), comDir, fault));
    ASSERT_NE(units.back(), nullptr);
    arguments.push_back("COM" + com);
  }

  const test::ProgramResult run =
      test::RunProgram(arguments, {{"TERVANE_COM_DIR", comDir}, {"TERVANE_UPDATE", kUpdater}}, "",
                       "", kLimitSeconds);
  EXPECT_EQ(run.exitStatus, c.expectedStatus) << run.output;

  const std::map<std::string, Row> table = TableOf(run.output);
  ASSERT_EQ(table.size(), c.faults.size()) << run.output;
  for (std::size_t i = 0; i < c.faults.size(); ++i) {
    const std::string com = std::to_string(i + 1);
    const std::string port = "COM" + com;
    ASSERT_TRUE(table.count(port)) << port << "\n" << run.output;
    const Row& row = table.at(port);
    const bool complete = c.expectedResults[i] == "complete";
    EXPECT_EQ(row.result, c.expectedResults[i]) << port << "\n" << run.output;
    EXPECT_EQ(row.exit == "0", complete) << port << " exit " << row.exit;
    EXPECT_GT(row.seconds, 0.5) << port;
    EXPECT_LT(row.seconds, kLimitSeconds) << port;

    // Each unit's output is kept under its port's name: its events, whose end the row tells.
    const std::string output = test::ReadFile(folder.Path("logs/" + port + ".out"));
    EXPECT_NE(output.find(complete ? "Update Complete!" : "did not respond"), std::string::npos)
        << port << ": " << output;
    const nlohmann::json end = EndEvent(output);
    ASSERT_TRUE(end.is_object()) << port << ": no end event in\n" << output;
    EXPECT_EQ(row.result, end.value("result", "")) << port;
    EXPECT_EQ(row.exit, std::to_string(end.value("exit_status", -1))) << port;
    EXPECT_NEAR(row.seconds, end.value("elapsed_s", -1.0), 0.0005) << port;

    if (!complete) units[i]->Signal(SIGTERM);
    EXPECT_EQ(units[i]->WaitExit(10000), 0) << port;
    if (complete) {
      EXPECT_EQ(test::MemoryOf(test::ReadFile(folder.Path("unit" + com + ".hex"))), firmware)
          << port;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Units, UpdateMany,
    ::testing::Values(
        ManyCase{"AllComplete", {"", "", ""}, 0, {"complete", "complete", "complete"}},
        ManyCase{"OneUnitSilent", {"", "silent-boot"}, 1, {"complete", "failed"}}),
    [](const ::testing::TestParamInfo<ManyCase>& info) { return info.param.label; });

// A command line it cannot use stops it before any updater starts: no unit is touched (a port
// named twice would have two updaters take turns at one unit).
TEST(UpdateManyCommandLine, RefusesWhatItCannotUse) {
  test::TempFolder folder;
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"image.eec"},
      {"image.eec", "COM1", "COM1"},
      {"image.eec", "COM1", "com1"},
      {"--yes", "--no", "image.eec", "COM1"},
      {"--logs"},
      {"--turbo", "image.eec", "COM1"},
      {"image.eec", "COM1", "--no"},
  };
  for (const auto& words : cases) {
    std::vector<std::string> arguments = {"/bin/bash", kScript};
    arguments.insert(arguments.end(), words.begin(), words.end());
    // Run in an empty folder, which stays empty: no folder of logs, no updater started.
    const test::ProgramResult run =
        test::RunProgram(arguments, {{"TERVANE_UPDATE", kUpdater}}, "", folder.path(), 20);
    std::string line;
    for (const auto& word : words) line += word + " ";
    EXPECT_EQ(run.exitStatus, 2) << line << "\n" << run.output;
    EXPECT_NE(run.output.find("update-many.sh"), std::string::npos) << line << run.output;
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << line;
  }
}

}  // namespace
}  // namespace tervane
