// korvel-imvera-quelar-update: its view and run around the real window logic (the setup tests'
// fake device library, a temporary Wine prefix), and the real program's wiring.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "frontends/terminal/setup_terminal_run.h"
#include "frontends/terminal/setup_terminal_view.h"
#include "frontends/terminal/terminal_output.h"
#include "frontends/terminal/terminal_run.h"
#include "platform/posix/libxml_nodes.h"
#include "platform/posix/wine_file_system.h"
#include "platform/posix/wine_prefix.h"
#include "platform/virtual/virtual_clock.h"
#include "platform/virtual/virtual_setup_machine.h"
#include "setup/korvel_imvera_quelar_update_dlg.h"
#include "tests/setup/support/setup_fakes.h"
#include "tests/setup/support/setup_test_machine.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace tervane::terminal {
namespace {

using setup::CKorvelImveraQuelarUpdateDlg;

const std::string kProgramFolder = TERVANE_BINARY_DIR "/frontends/terminal";
const std::string kProgram = kProgramFolder + "/korvel-imvera-quelar-update";

constexpr const char* kPlaceLibraryLine =
    "Error: Unable to locate QvLEDUtil.dll, place file in the directory with this application "
    "and restart!\n";
constexpr const char* kAdministratorLine =
    "Error: You must run this application with Administrator Privileges!\n";
constexpr const char* kNoUnitLine =
    "Error: An Quelar Q7B or Q7A must be connected for this process!\n";

// After a run that the opening checks refused: where the guide explains them.
const std::string kChecksGuide = "/usr/share/doc/tervane/tervane-guide.html#group-setup-checks";
const std::string kSeeChecksLine = "See: " + kChecksGuide + "\n";

std::string CompletedLine(const std::string& port) {
  return "Process Completed: Quelar Q7x Support for Korvel Imvera Varn Upgrade Completed. Turn "
         "Off and On the Q7x Device. Add the Q7x Device using the Qrk Configuration program and "
         "select the " +
         port + " Port.\n";
}

TEST(SetupTerminalView, PrintsWhatTheLogGainedAndEachBoxAsOneLine) {
  std::ostringstream out;
  TerminalOutput output(out, false);
  SetupTerminalView view(output);
  view.ShowLog("Checking\r\n");
  view.ShowLog("Checking\r\nFound\r\n");
  EXPECT_EQ(view.ShowMessageBox("Error, No Response From Unit!", "Error", kMbOk | kMbIconError),
            kIdOk);
  // Start empties the log: what follows is printed from its beginning.
  view.ShowLog("Checking\r\n");
  // A port name from the device library cannot steer the operator's terminal.
  EXPECT_FALSE(view.completed());
  view.ShowMessageBox("select the COM\x1b[2J Port.", "Process Completed", kMbOk);
  EXPECT_TRUE(view.completed());
  EXPECT_FALSE(view.closeRequested());
  EXPECT_EQ(out.str(),
            "Checking\nFound\nError: Error, No Response From Unit!\nChecking\n"
            "Process Completed: select the COM?[2J Port.\n");
}

class SetupTerminalRunTest : public ::testing::Test {
 protected:
  int Run() {
    CKorvelImveraQuelarUpdateDlg window(view, machine.Services("tervane-update"));
    const int status = RunSetupInTerminal(window, view);
    output.Finish();
    return status;
  }

  test::SetupTestMachine machine;
  test::FakeLightSource& unit = machine.unit;
  platform::RecordingProcessRunner& runner = machine.runner;
  std::ostringstream out;
  TerminalOutput output{out, false};
  SetupTerminalView view{output};
};

TEST_F(SetupTerminalRunTest, AFailedOpeningCheckEndsWithStatus1BeforeAnyStep) {
  struct Case {
    const char* name;
    std::uint32_t loadError;
    bool administrator;
    bool unitAttached;
    std::string printed;
    std::string refusalReason = "";
  };
  const std::vector<Case> cases = {
      {"library missing", platform::kErrorModuleNotFound, true, true,
       std::string("QvLEDUtil.DLL Module load failure: QvLEDUtil.dll Module not Found!\n") +
           kPlaceLibraryLine},
      {"not an administrator", 0, false, true, kAdministratorLine},
      // The back-end's reason is a log line before the box.
      {"not the prefix's owner", 0, false, true,
       std::string("The Wine prefix /home/ada/.wine belongs to ada (uid 1000), not to root "
                   "(uid 0): run this program as ada.\n") +
           kAdministratorLine,
       "The Wine prefix /home/ada/.wine belongs to ada (uid 1000), not to root (uid 0): run this "
       "program as ada."},
      {"no light source", 0, true, false, kNoUnitLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out.str("");
    machine.libraries.loadError = c.loadError;
    machine.rights = platform::FixedUserRights{c.administrator, c.refusalReason};
    unit.q7b = c.unitAttached;
    EXPECT_EQ(Run(), kExitNotCompleted);
    EXPECT_EQ(out.str(), c.printed);
    EXPECT_FALSE(machine.registry.HasKey(
        "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{40994dfa-45a8-4da7-8b58-"
        "acc2d7cea825}"));
    EXPECT_TRUE(runner.runs.empty());
  }
}

TEST_F(SetupTerminalRunTest, StartsAtOnceAndPrintsTheLogWithItsBoxesInPlace) {
  unit.q7b = true;
  unit.replyFromTry = 0;  // the unit keeps silent
  EXPECT_EQ(Run(), kExitCompleted);
  EXPECT_EQ(out.str(),
            "Checking for Necessary Korvel Device Class in Registry\n"
            "Korvel Device Class in Registry Created\n"
            "Korvel Control Class in Registry Created\n"
            "Quelar LED Devices could not be Configured on this computer\n"
            "Completed Search\n"
            "Checking for Quelar Compatible Software Version\n"
            "Quelar Q7B Found\n"
            "Quelar Q7B on COM3\n"
            "Error: Error, No Response From Unit!\n"
            "Completed Checking Quelar software Version\n"
            "Installing CAN Enabled CDC Drivers for Quelar Devices\n"
            "Finished Installing Drivers\n"
            "Quelar Support for Korvel Imvera Process Complete\n" +
                CompletedLine("COM3"));

  // An old unit: the terminal's updater, from the program's folder.
  out.str("");
  unit.replyFromTry = 1;
  unit.reply = "12\r";
  runner.runs.clear();
  EXPECT_EQ(Run(), kExitCompleted);
  ASSERT_FALSE(runner.runs.empty());
  EXPECT_EQ(runner.runs[0].program, machine.program + "/tervane-update");
  EXPECT_NE(out.str().find("Upgrading Firmware in Quelar Device\n"), std::string::npos);
}

// The real program: its options, and its opening checks on a machine without a light source,
// with the device library taken from its own folder and never from the current one.
TEST(SetupTerminalProgram, OptionsAndTheOpeningChecks) {
  if (!std::filesystem::exists(kProgram)) GTEST_SKIP() << "korvel-imvera-quelar-update not built";
  const test::ProgramResult help = test::RunProgram({kProgram, "--help"});
  EXPECT_EQ(help.exitStatus, kExitCompleted);
  EXPECT_EQ(help.output, kSetupTerminalHelpText);
  for (const char* mentioned :
       {"WINEPREFIX", "libQvLEDUtil.so", "tervane-update", "QrkComponents_Q7AInsert.xml",
        "QrkComponents_Q7BInsert.xml", "Exit status", "Error: "}) {
    EXPECT_NE(help.output.find(mentioned), std::string::npos) << mentioned;
  }
  EXPECT_EQ(test::RunProgram({kProgram, "--yes"}).exitStatus, kExitUsage);
  EXPECT_EQ(test::RunProgram({kProgram, "COM3"}).exitStatus, kExitUsage);

  test::TempFolder temp;
  const std::string prefix = temp.Path("prefix");
  const std::string ports = temp.Path("ports");
  for (const std::string& folder : {prefix, prefix + "/dosdevices", ports}) {
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  }
  // The prefix belongs to the user running the test: that user administers it.
  const std::map<std::string, std::string> environment = {{"WINEPREFIX", prefix},
                                                          {"TERVANE_COM_DIR", ports}};

  // Beside its library: the library loads and finds no light source.
  ASSERT_TRUE(std::filesystem::exists(kProgramFolder + "/libQvLEDUtil.so"));
  const test::ProgramResult beside = test::RunProgram({kProgram}, environment, "", temp.path());
  EXPECT_EQ(beside.exitStatus, kExitNotCompleted);
  EXPECT_EQ(beside.output, std::string(kNoUnitLine) + kSeeChecksLine);
  // With --json the end event names the guide, and no See line is printed.
  const test::ProgramResult json =
      test::RunProgram({kProgram, "--json"}, environment, "", temp.path());
  EXPECT_EQ(json.exitStatus, kExitNotCompleted);
  EXPECT_EQ(json.output.find("See: "), std::string::npos) << json.output;
  EXPECT_NE(json.output.find("\"guide\":\"" + kChecksGuide + "\""), std::string::npos)
      << json.output;

  // A copy in a folder of its own, started where a library lies: that one is not taken.
  const std::string alone = temp.Path("alone");
  ASSERT_EQ(mkdir(alone.c_str(), 0755), 0);
  std::filesystem::copy_file(kProgram, alone + "/korvel-imvera-quelar-update");
  std::filesystem::copy_file(kProgramFolder + "/libQvLEDUtil.so", temp.Path("libQvLEDUtil.so"));
  const test::ProgramResult missing =
      test::RunProgram({alone + "/korvel-imvera-quelar-update"}, environment, "", temp.path());
  EXPECT_EQ(missing.exitStatus, kExitNotCompleted);
  EXPECT_EQ(missing.output,
            std::string("QvLEDUtil.DLL Module load failure: QvLEDUtil.dll Module not Found!\n") +
                kPlaceLibraryLine + kSeeChecksLine);
  // Nothing was written into the prefix.
  EXPECT_FALSE(std::filesystem::exists(prefix + "/system.reg"));
}

// Root started on another user's prefix (as `sudo -E` would): refused, with the line that says
// whose prefix it is before the box, and nothing written into it.
TEST(SetupTerminalProgram, RefusesRootOnAnotherUsersPrefix) {
  if (!std::filesystem::exists(kProgram)) GTEST_SKIP() << "korvel-imvera-quelar-update not built";
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the prefix to another user";
  test::TempFolder temp;
  const std::string prefix = temp.Path("prefix");
  const std::string ports = temp.Path("ports");
  for (const std::string& folder : {prefix, prefix + "/dosdevices", ports}) {
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  }
  ASSERT_EQ(chown(prefix.c_str(), 65534, 65534), 0);
  const test::ProgramResult run = test::RunProgram(
      {kProgram}, {{"WINEPREFIX", prefix}, {"TERVANE_COM_DIR", ports}}, "", temp.path());
  EXPECT_EQ(run.exitStatus, kExitNotCompleted);
  const std::string::size_type owner = run.output.find(" belongs to ");
  ASSERT_NE(owner, std::string::npos) << run.output;
  EXPECT_EQ(run.output.substr(0, owner), "The Wine prefix " + prefix);
  const std::string::size_type box = run.output.find('\n') + 1;
  EXPECT_NE(run.output.substr(owner, box - owner).find("(uid 65534), not to root (uid 0)"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.substr(box), std::string(kAdministratorLine) + kNoUnitLine + kSeeChecksLine);
  EXPECT_FALSE(std::filesystem::exists(prefix + "/system.reg"));
}

}  // namespace
}  // namespace tervane::terminal
