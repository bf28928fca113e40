// tervane-update as a user runs it: the real binary, with its stdin a pipe (no terminal).

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "frontends/terminal/terminal_run.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"
#include "tests/frontends/terminal/support/terminal_fixtures.h"

namespace tervane::terminal {
namespace {

const std::string kProgram = TERVANE_BINARY_DIR "/frontends/terminal/tervane-update";

test::ProgramResult RunUpdater(std::vector<std::string> arguments,
                               const std::map<std::string, std::string>& environment = {},
                               const std::string& input = "", const std::string& cwd = "") {
  arguments.insert(arguments.begin(), kProgram);
  return test::RunProgram(arguments, environment, input, cwd);
}

TEST(TervaneUpdateProgram, UsageAndHelp) {
  const test::ProgramResult usage = RunUpdater({"?"});
  EXPECT_EQ(usage.exitStatus, 0);
  EXPECT_EQ(usage.output, UsageForTerminal());
  EXPECT_EQ(usage.output.find('\r'), std::string::npos);
  EXPECT_NE(usage.output.find("\n 5) example: COM28 \"My File Name.eec\"\n"), std::string::npos);

  const test::ProgramResult help = RunUpdater({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  for (const char* mentioned : {"--yes", "--no", "--bootloader", "--hid", "TERVANE_COM_DIR",
                                "Exit status", "kvra.eec",
                                "/usr/share/doc/tervane/tervane-guide.html"}) {
    EXPECT_NE(help.output.find(mentioned), std::string::npos) << mentioned;
  }

  EXPECT_EQ(RunUpdater({"--yes", "--no"}).exitStatus, kExitUsage);
  EXPECT_EQ(RunUpdater({"--verbose"}).exitStatus, kExitUsage);
  // A file name too long for the window's field is refused, not cut.
  EXPECT_EQ(RunUpdater({std::string(300, 'a') + ".eec"}).exitStatus, kExitUsage);
}

// After the last log line of an update that did not complete: where the guide explains it.
std::string SeeLine(const std::string& anchor) {
  return "See: /usr/share/doc/tervane/tervane-guide.html#" + anchor + "\n";
}

TEST(TervaneUpdateProgram, RefusedImagesEndWithFailure) {
  test::TempFolder dir;
  test::TempFolder comDir;
  const std::map<std::string, std::string> env = {{"TERVANE_COM_DIR", comDir.path()}};
  {
    const test::ProgramResult result = RunUpdater({"COM3", dir.Path("missing.eec")}, env);
    EXPECT_EQ(result.exitStatus, kExitNotCompleted);
    EXPECT_EQ(result.output,
              "Cannot open the data file! Ensure this program is in the same directory as the "
              "kvra.eec file. Then close and re-open this program.\n" +
                  SeeLine("msg-8"));
  }
  {
    std::ofstream(dir.Path("bad.eec")) << "not an image\r\n";
    const test::ProgramResult result = RunUpdater({"COM3", dir.Path("bad.eec")}, env);
    EXPECT_EQ(result.exitStatus, kExitNotCompleted);
    EXPECT_EQ(result.output, "File Format Invalid!\n" + SeeLine("msg-6"));
  }
  {
    // No arguments: Start is pressed at once, on kvra.eec of the current folder.
    const test::ProgramResult result = RunUpdater({}, env, "", dir.path());
    EXPECT_EQ(result.exitStatus, kExitNotCompleted);
    EXPECT_NE(result.output.find("Cannot open the data file!"), std::string::npos);
  }
}

// --bootloader with an image whose loader is the unit's application is a wrong command line:
// status 2, and the port is never opened (the COM map's port is a plain file that would fail).
TEST(TervaneUpdateProgram, BootloaderOptionIsRefusedWithoutABootloader) {
  test::TempFolder dir;
  test::TempFolder comDir;
  const std::map<std::string, std::string> env = {{"TERVANE_COM_DIR", comDir.path()}};
  for (int protocol : {485, 100, 150}) {
    test::WriteImage(dir.Path("unit.eec"), protocol, 674);
    const test::ProgramResult result =
        RunUpdater({"--bootloader", "COM3", dir.Path("unit.eec")}, env);
    EXPECT_EQ(result.exitStatus, kExitUsage) << result.output;
    EXPECT_NE(result.output.find("--bootloader cannot be used with this image (protocol " +
                                 std::to_string(protocol) + ")"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("No Unit is connected"), std::string::npos) << result.output;
  }
}

TEST(TervaneUpdateProgram, NoUnitConnected) {
  test::TempFolder dir;
  test::TempFolder comDir;  // no COM port at all
  test::WriteImage(dir.Path("unit.eec"), 1310, 674);
  const test::ProgramResult result =
      RunUpdater({"COM3", dir.Path("unit.eec")}, {{"TERVANE_COM_DIR", comDir.path()}});
  EXPECT_EQ(result.exitStatus, kExitNotCompleted);
  EXPECT_NE(result.output.find("[Warning]\nNo Unit is connected, Please check power and "
                               "connections and try again.\nAnswer: OK\n"),
            std::string::npos)
      << result.output;
  EXPECT_TRUE(result.output.ends_with(SeeLine("box-13"))) << result.output;
}

// With --json the end event says where the guide explains the failure, and nothing else is
// printed for it.
TEST(TervaneUpdateProgram, JsonEndEventNamesTheGuideInsteadOfTheSeeLine) {
  test::TempFolder dir;
  test::TempFolder comDir;
  const test::ProgramResult result =
      RunUpdater({"--json", "COM3", dir.Path("missing.eec")}, {{"TERVANE_COM_DIR", comDir.path()}});
  EXPECT_EQ(result.exitStatus, kExitNotCompleted);
  EXPECT_EQ(result.output.find("See: "), std::string::npos) << result.output;
  // stdout's events and stderr's log text come through one pipe here: the events are the
  // lines that begin with "{".
  nlohmann::json event;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("{")) event = nlohmann::json::parse(line);
  }
  EXPECT_EQ(event["event"], "end");
  EXPECT_EQ(event["result"], "refused");
  EXPECT_EQ(event["guide"], "/usr/share/doc/tervane/tervane-guide.html#msg-8");
}

TEST(TervaneUpdateProgram, WithoutTerminalAPortMustBeGiven) {
  test::TempFolder dir;
  test::TempFolder comDir;
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  char name[256] = {};
  ASSERT_EQ(ttyname_r(slave, name, sizeof name), 0);
  std::filesystem::create_symlink(name, comDir.Path("COM4"));
  test::WriteImage(dir.Path("unit.eec"), 1310, 674);

  // Typed lines on a pipe are no operator: the selection closes instead of guessing.
  const test::ProgramResult result =
      RunUpdater({dir.Path("unit.eec")}, {{"TERVANE_COM_DIR", comDir.path()}}, "1\n");
  close(slave);
  close(master);
  EXPECT_EQ(result.exitStatus, kExitNotCompleted);
  EXPECT_NE(result.output.find("give the port on the command line"), std::string::npos);
  EXPECT_NE(result.output.find("Update Aborted.\n"), std::string::npos);
}

}  // namespace
}  // namespace tervane::terminal
