// The setup window's start-up checks and the sequence behind Start, with a fake device library,
// an in-memory registry, a recording process runner and real files in a temporary Wine prefix.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/libxml_nodes.h"
#include "platform/posix/wine_file_system.h"
#include "platform/posix/wine_prefix.h"
#include "platform/virtual/virtual_clock.h"
#include "platform/virtual/virtual_setup_machine.h"
#include "setup/korvel_imvera_quelar_update_dlg.h"
#include "tests/setup/support/setup_fakes.h"
#include "tests/setup/support/setup_test_machine.h"
#include "tests/support/temp_folder.h"

namespace tervane::test {
namespace {

using setup::CKorvelImveraQuelarUpdateDlg;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Start creates this key when it is missing. The tests check only that it exists, not what values
// it holds.
constexpr const char* kInterfaceKey =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{40994dfa-45a8-4da7-8b58-acc2d7cea825}";
// The full run compares the values under this key as a whole map, so an extra value fails the test
// just as a missing one does.
constexpr const char* kSetupKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{517E2F53-04A2-4376-8B24-1FF588FBCD4E}";

// Asks the process itself rather than the test machine, so a runner hook sees the folder a child
// would inherit at that moment. If getcwd fails, for example because the path does not fit in
// PATH_MAX bytes, the result is an empty string.
std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

class SetupSequenceTest : public ::testing::Test {
 protected:
  // Builds the dialog on first use and returns the same one afterwards. A test can therefore
  // arrange the machine before the dialog is constructed, and can press Start repeatedly on one
  // dialog to see what carries over between runs.
  CKorvelImveraQuelarUpdateDlg& Dialog() {
    if (!dialog_) {
      dialog_ = std::make_unique<CKorvelImveraQuelarUpdateDlg>(view_, machine_.Services());
    }
    return *dialog_;
  }

  // Opens the window and presses Start once.
  void OpenAndStart() {
    // A unit must be arranged before this call: with neither q7b nor kind2 set, opening shows an
    // error box and asks to close, and the next assertion fails.
    Dialog().OnInitDialog();
    // A fatal assertion in a helper returns only from the helper. The calling test carries on
    // without Start having been pressed, so its later failures follow from this one.
    ASSERT_EQ(view_.closeRequests, 0);
    // Opening already calls FindDevice. Clearing the list here lets tests compare against the
    // calls of Start alone.
    machine_.unit.calls.clear();
    Dialog().OnStart();
  }

  // A C: drive with a folder of the driver information file.
  std::string AddDriverFolder() {
    const std::string drive = machine_.AddDrive('c');
    // The file is empty because these tests need only its presence and its path. Call this helper
    // before the dialog searches, otherwise there is no driver folder to find.
    WriteFile(drive + "/Imvera Quelar/cdcQ7B_x64.inf", "");
    return drive + "/Imvera Quelar";
  }

  // The dialog is built from the view and the machine's services, so it is declared after both.
  // Members are destroyed in reverse order, which means the dialog goes first while the objects it
  // was given still exist.
  SetupTestMachine machine_;
  ScriptedSetupView view_;
  std::unique_ptr<setup::CKorvelImveraQuelarUpdateDlg> dialog_;
};

// Builds the text of the box that ends a run. An empty port leaves two spaces in a row, "select
// the  Port.", and one test relies on exactly that.
std::string FinalText(const std::string& port) {
  return "Quelar Q7x Support for Korvel Imvera Varn Upgrade Completed. Turn Off and On the Q7x "
         "Device. Add the Q7x Device using the Qrk Configuration program and select the " +
         port + " Port.";
}

// Runs the whole sequence with a Q7B that replies 12, one below the lowest version accepted for
// that model, so the update branch is taken. It then checks every visible result: log, registry,
// device calls, child processes and the final box.
TEST_F(SetupSequenceTest, FullRunLogsEveryStepCreatesTheKeysAndUpdatesAnOldQ7B) {
  machine_.unit.q7b = true;
  machine_.unit.reply = "12\r";
  OpenAndStart();

  EXPECT_EQ(Dialog().Log(),
            "Checking for Necessary Korvel Device Class in Registry\r\n"
            "Korvel Device Class in Registry Created\r\n"
            "Korvel Control Class in Registry Created\r\n"
            "Quelar LED Devices could not be Configured on this computer\r\n"
            "Completed Search\r\n"
            "Checking for Quelar Compatible Software Version\r\n"
            "Quelar Q7B Found\r\n"
            "Quelar Q7B on COM3\r\n"
            "Software Version is: 12\r\n"
            "Quelar Q7B Software Requires Updating\r\n"
            "Completed Checking Quelar software Version\r\n"
            "Upgrading Firmware in Quelar Device\r\n"
            "Completed Upgrading Quelar Firmware\r\n"
            "Installing CAN Enabled CDC Drivers for Quelar Devices\r\n"
            "Finished Installing Drivers\r\n"
            "Quelar Support for Korvel Imvera Process Complete\r\n");
  // The log box shows the whole log after every line.
  EXPECT_EQ(view_.messages.logShows.size(), 16u);
  EXPECT_EQ(view_.messages.LastLog(), Dialog().Log());

  EXPECT_TRUE(machine_.registry.HasKey(kInterfaceKey));
  using Value = platform::MemoryRegistry::Value;
  // IconPath is the one value whose flag is true. The map comparison covers that flag as well as
  // the strings.
  EXPECT_EQ(
      machine_.registry.Values(kSetupKey),
      (std::map<std::string, Value>{
          {"Class", Value{false, {"KorvelCanNode"}}},
          {"ClassDesc", Value{false, {"@oem114.inf,%S_ClassName%;Korvel USB Enabled Device"}}},
          {"Icon", Value{false, {"-5"}}},
          {"IconPath", Value{true, {"C:\\Windows\\system32\\SETUPAPI.dll,-5"}}}}));

  // ElementsAre fixes both the order and the number of calls. The version query is the three bytes
  // "vv\r", and the unit is disconnected after the reply is read and before it is looked up again.
  EXPECT_THAT(
      machine_.unit.calls,
      ElementsAre("FindDevice(1)", "GetDeviceCOMPort(1,200)", "ConnectToDevice(1)",
                  "DeviceConnected(1)", "WriteToDevice(1,vv\r,3)", "DataReceivedFromDevice(1)",
                  "ReadFromDevice(1,4)", "DisConnectFromDevice(1)", "FindDevice(1)"));
  using Run = platform::RecordingProcessRunner::Run;
  // The runner gets the full program path, while the first argument is the bare name, as argv[0].
  // The image path and the port follow. The update has to come before install.cmd, the only run
  // marked as a script.
  EXPECT_THAT(machine_.runner.runs,
              ElementsAre(Run{machine_.program + "/TervaneUpdate",
                              {"TervaneUpdate", machine_.start + "/kvra-Q7B.eec", "COM3"},
                              false},
                          Run{"install.cmd", {"install.cmd"}, true}));
  ASSERT_EQ(view_.messages.boxes.size(), 1u);
  EXPECT_EQ(view_.messages.boxes[0].text, FinalText("COM3"));
  EXPECT_EQ(view_.messages.boxes[0].title, "Process Completed");
}

// One reply and its expected outcome. The two expected lines each carry their own line ending,
// because the test joins them into a single string.
struct VersionCase {
  const char* name;
  bool q7b;
  std::string reply;
  const char* versionLine;
  const char* verdictLine;
  const char* image;  // nullptr: no update
};

class VersionCheckTest : public SetupSequenceTest,
                         public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionCheckTest, ComparesWithTheModelsThresholdAndPicksItsImage) {
  const VersionCase& c = GetParam();
  machine_.unit.q7b = c.q7b;
  // Exactly one model is present in each case, so the threshold and image that get picked can only
  // belong to that model.
  machine_.unit.kind2 = !c.q7b;
  machine_.unit.reply = c.reply;
  OpenAndStart();
  // Searching for the joined string also proves that the verdict comes directly after the version
  // line.
  EXPECT_THAT(Dialog().Log(), HasSubstr(std::string(c.versionLine) + c.verdictLine));
  std::vector<std::string> programs;
  for (const auto& run : machine_.runner.runs) {
    // install.cmd runs whether or not an update is needed, so scripts are left out. What remains
    // is the image argument of each updater run.
    if (!run.script) programs.push_back(run.arguments.at(1));
  }
  if (c.image) {
    EXPECT_THAT(programs, ElementsAre(machine_.start + "/" + c.image));
  } else {
    EXPECT_TRUE(programs.empty());
    EXPECT_THAT(Dialog().Log(), ::testing::Not(HasSubstr("Upgrading Firmware")));
  }
}

// The pairs sit on either side of each limit: 12 updates and 13 passes for Q7B, 10 updates and 11
// passes for Q7A. The rest pin down how the number is read. Leading blanks and a plus sign are
// accepted, so " +11" gives 11. A reply starting with a letter gives 0, so "v13" counts as below
// 13 and triggers an update. A minus sign is kept, so "-4" is also too old.
INSTANTIATE_TEST_SUITE_P(
    Models, VersionCheckTest,
    ::testing::Values(VersionCase{"Q7B12", true, "12\r", "Software Version is: 12\r\n",
                                  "Quelar Q7B Software Requires Updating\r\n", "kvra-Q7B.eec"},
                      VersionCase{"Q7B13", true, "13\r", "Software Version is: 13\r\n",
                                  "Quelar Q7B Software Korvel Imvera Compatible\r\n", nullptr},
                      VersionCase{"Q7A10", false, "10\r", "Software Version is: 10\r\n",
                                  "Quelar Q7A Software Requires Updating\r\n", "kvra-Q7A.eec"},
                      VersionCase{"Q7A11", false, " +11", "Software Version is: 11\r\n",
                                  "Quelar Q7A Software Korvel Imvera Compatible\r\n", nullptr},
                      VersionCase{"Letter", true, "v13\r", "Software Version is: 0\r\n",
                                  "Quelar Q7B Software Requires Updating\r\n", "kvra-Q7B.eec"},
                      VersionCase{"Negative", false, "-4\r", "Software Version is: -4\r\n",
                                  "Quelar Q7A Software Requires Updating\r\n", "kvra-Q7A.eec"}),
    [](const auto& info) { return std::string(info.param.name); });

// One way for the version exchange to break. The arrange member is a plain function pointer, so
// the lambdas given to it cannot capture anything.
struct ExchangeFailure {
  const char* name;
  void (*arrange)(FakeLightSource&);
  std::vector<std::string> boxes;  // before the final box
  // True when the exchange got far enough that the unit must be disconnected exactly once. The
  // cases that fail at connecting or at the connected check expect no disconnect.
  bool disconnected;
};

class VersionExchangeFailureTest : public SetupSequenceTest,
                                   public ::testing::WithParamInterface<ExchangeFailure> {};

TEST_P(VersionExchangeFailureTest, ShowsItsBoxesAndTheSequenceGoesOnWithoutAnUpdate) {
  const ExchangeFailure& c = GetParam();
  machine_.unit.q7b = true;
  // Version 1 would call for an update if it were read. Finding no updater run below therefore
  // shows that the failure itself prevented the update.
  machine_.unit.reply = "1\r";
  // Runs after the defaults above so that a case can override them.
  c.arrange(machine_.unit);
  OpenAndStart();

  std::vector<std::string> expected = c.boxes;
  // The final box still names COM3, because the port is obtained before the exchange that fails.
  expected.push_back(FinalText("COM3"));
  EXPECT_EQ(view_.BoxTexts(), expected);
  EXPECT_EQ(
      std::count(machine_.unit.calls.begin(), machine_.unit.calls.end(), "DisConnectFromDevice(1)"),
      c.disconnected ? 1 : 0);
  EXPECT_THAT(Dialog().Log(), ::testing::Not(HasSubstr("Software Version is")));
  EXPECT_THAT(Dialog().Log(), ::testing::EndsWith("Completed Checking Quelar software Version\r\n"
                                                  "Installing CAN Enabled CDC Drivers for Quelar "
                                                  "Devices\r\nFinished Installing Drivers\r\n"
                                                  "Quelar Support for Korvel Imvera Process "
                                                  "Complete\r\n"));
  // The single remaining run is the driver script, so a failed version check skips the update but
  // not the driver installation.
  ASSERT_EQ(machine_.runner.runs.size(), 1u);
  EXPECT_TRUE(machine_.runner.runs[0].script);
}

// The unit is polled at most ten times. An answer from try 11 therefore ends just like complete
// silence, for which replyFromTry is 0.
INSTANTIATE_TEST_SUITE_P(
    Failures, VersionExchangeFailureTest,
    ::testing::Values(ExchangeFailure{"Connect",
                                      [](FakeLightSource& u) { u.connectResult = 0; },
                                      {"Error, Cannot connect to device!"},
                                      false},
                      ExchangeFailure{"Connected",
                                      [](FakeLightSource& u) { u.connectedResult = 0; },
                                      {"Error, Device Connect Failed!"},
                                      false},
                      ExchangeFailure{"Write",
                                      [](FakeLightSource& u) { u.writeResult = 0; },
                                      {"Error, COM Port Write Failed!"},
                                      true},
                      ExchangeFailure{"Silent",
                                      [](FakeLightSource& u) { u.replyFromTry = 0; },
                                      {"Error, No Response From Unit!"},
                                      true},
                      ExchangeFailure{"LateByTen",
                                      [](FakeLightSource& u) { u.replyFromTry = 11; },
                                      {"Error, No Response From Unit!"},
                                      true},
                      ExchangeFailure{
                          "ReadFails",
                          [](FakeLightSource& u) {
                            // Data is reported on tries 9 and 10. A failed read does not end the
                            // polling, so both tries show the read error, and the no-response box
                            // follows once the tries run out: three boxes in all.
                            u.replyFromTry = 9;
                            u.readResult = 0;
                          },
                          {"Error, COM Port Read Failed!", "Error, COM Port Read Failed!",
                           "Error, No Response From Unit!"},
                          true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupSequenceTest, SilentUnitIsAskedTenTimesOneMillisecondApart) {
  machine_.unit.q7b = true;
  machine_.unit.replyFromTry = 0;
  OpenAndStart();
  EXPECT_EQ(machine_.unit.dataTries, 10);
  // Ten tries add up to 10 ms rather than 9, so there is one wait per try and not merely one
  // between neighbouring tries.
  EXPECT_EQ(machine_.clock.NowMs(), 10u);
}

TEST_F(SetupSequenceTest, IncompatibleOrAbsentUnitIsNotConnectedAndLeavesThePortBlank) {
  machine_.unit.kind2 = true;
  // A unit found as kind 2 is not yet known to be a Q7A. FindQ6TDeviceType decides that, and type
  // 2 is rejected as incompatible.
  machine_.unit.q6tType = 2;
  OpenAndStart();
  EXPECT_THAT(Dialog().Log(), HasSubstr("Checking for Quelar Compatible Software Version\r\n"
                                        "Quelar Unit Found, not Compatible with Korvel Imvera\r\n"
                                        "Completed Checking Quelar software Version\r\n"));
  // GetDeviceCOMPort is missing from the list, which is why the port in the final text stays
  // empty.
  EXPECT_THAT(machine_.unit.calls,
              ElementsAre("FindDevice(1)", "FindDevice(2)", "FindQ6TDeviceType()"));
  EXPECT_THAT(view_.BoxTexts(), ElementsAre(FinalText("")));
  EXPECT_THAT(view_.BoxTexts()[0], HasSubstr("select the  Port."));

  // The unit is removed only after the window has opened, since opening without one would ask to
  // close. Start is then pressed directly and has to report the absence itself.
  machine_.unit.kind2 = false;
  Dialog().OnStart();
  EXPECT_THAT(Dialog().Log(), HasSubstr("Quelar unit not Connected to this system\r\n"));
}

TEST_F(SetupSequenceTest, ExistingKeysAreLeftAloneAndRefusedWritesSayWhy) {
  machine_.unit.q7b = true;
  OpenAndStart();
  // The count is taken after the first run has created the keys. An equal count after the second
  // run shows that existing keys were not even rewritten with the same values.
  const int writes = machine_.registry.writes;
  Dialog().OnStart();
  EXPECT_EQ(machine_.registry.writes, writes);
  // StartsWith also shows that each Start begins a fresh log. Otherwise the "Created" lines of the
  // first run would still come first.
  EXPECT_THAT(Dialog().Log(),
              ::testing::StartsWith("Checking for Necessary Korvel Device Class in Registry\r\n"
                                    "Korvel Device Class in Registry Exists\r\n"
                                    "Korvel Control Class in Registry Exists\r\n"));

  // A separate, empty registry is needed because the machine's own already holds the keys, and
  // then no write would be tried.
  platform::MemoryRegistry refusing;
  refusing.refuseWrites = platform::kErrorAccessDenied;
  refusing.refusalReason = "the Wine server of the prefix is running";
  // Built by hand to swap in the refusing registry while sharing the other services. The window is
  // not opened first, as only the registry lines are examined.
  CKorvelImveraQuelarUpdateDlg dialog(
      view_, setup::SetupServices{*machine_.files, refusing, machine_.runner, machine_.libraries,
                                  machine_.rights, machine_.xml, machine_.clock, machine_.program,
                                  "TervaneUpdate"});
  dialog.OnStart();
  // The refusal of the first key does not stop the attempt at the second, and each failure is
  // followed by its own reason.
  EXPECT_THAT(dialog.Log(),
              HasSubstr("Korvel Device Class Could not be Created in Registry\r\n"
                        "Registry not written: the Wine server of the prefix is running\r\n"
                        "Korvel Control Class Could not be Created in Registry\r\n"
                        "Registry not written: the Wine server of the prefix is running\r\n"));
}

TEST_F(SetupSequenceTest, DriverScriptRunsInTheDriverFolderAndTheNextRunStartsThere) {
  const std::string driverFolder = AddDriverFolder();
  machine_.unit.q7b = true;
  machine_.unit.reply = "12\r";
  std::vector<std::string> folders;
  // Called while a child would be running, so it captures the working folder at the time of each
  // run.
  machine_.runner.onRun = [&](const platform::RecordingProcessRunner::Run&) {
    folders.push_back(CurrentDirectory());
    return 0;
  };
  OpenAndStart();
  EXPECT_EQ(Dialog().DriverFile(), "C:\\Imvera Quelar\\cdcQ7B_x64.inf");
  Dialog().OnStart();

  // Each Start makes two runs, the updater and then the script, so indexes 0 and 2 are the updater
  // runs.
  ASSERT_EQ(machine_.runner.runs.size(), 4u);
  EXPECT_EQ(machine_.runner.runs[0].arguments[1], machine_.start + "/kvra-Q7B.eec");
  // The image path is built from the current folder, so on the second Start it points into the
  // driver folder.
  EXPECT_EQ(machine_.runner.runs[2].arguments[1], driverFolder + "/kvra-Q7B.eec");
  // The first updater runs in the start folder. The sequence then moves to the driver folder for
  // the script and does not move back, so the remaining three runs happen there.
  EXPECT_THAT(folders, ElementsAre(machine_.start, driverFolder, driverFolder, driverFolder));
}

TEST_F(SetupSequenceTest, ChildrenThatCannotStartAndOverlongArgumentsAreLogged) {
  machine_.unit.q7b = true;
  machine_.unit.reply = "1\r";
  // A result of -1 stands for a child that could not be started. The run is still recorded, which
  // the count after the second Start depends on.
  machine_.runner.onRun = [](const platform::RecordingProcessRunner::Run&) { return -1; };
  OpenAndStart();
  // The completion line follows even though the updater did not start, so the log line before it
  // is the only sign of the failure.
  EXPECT_THAT(Dialog().Log(), HasSubstr("Upgrading Firmware in Quelar Device\r\n"
                                        "Could not start " +
                                        machine_.program +
                                        "/TervaneUpdate: no such program\r\n"
                                        "Completed Upgrading Quelar Firmware\r\n"));
  EXPECT_THAT(Dialog().Log(), HasSubstr("Could not run install.cmd: no such program\r\n"
                                        "Finished Installing Drivers\r\n"));

  machine_.runner.runs.clear();
  // Ten characters, one over the limit of nine. The updater is skipped with a message, and the
  // driver script still runs.
  machine_.unit.port = "COM1234567";
  Dialog().OnStart();
  EXPECT_THAT(Dialog().Log(), HasSubstr("Firmware update not started: the port name is longer "
                                        "than 9 characters: COM1234567\r\n"));
  ASSERT_EQ(machine_.runner.runs.size(), 1u);
  EXPECT_TRUE(machine_.runner.runs[0].script);

  // The port is the text before the first comma.
  machine_.unit.port = "COM7,USB Serial";
  machine_.runner.runs.clear();
  // Removes the failing hook so that the last Start runs its children normally.
  machine_.runner.onRun = nullptr;
  Dialog().OnStart();
  // The reported text has 15 characters, yet the update starts: the length limit applies to
  // "COM7", the part left after cutting at the comma.
  EXPECT_THAT(machine_.runner.runs.at(0).arguments,
              ElementsAre("TervaneUpdate", machine_.start + "/kvra-Q7B.eec", "COM7"));
}

// --- Opening the window ------------------------------------------------------------------------

TEST_F(SetupSequenceTest, MissingLibraryAndNoAdministratorShowThreeBoxesAndCallNoDevice) {
  machine_.libraries.loadError = platform::kErrorModuleNotFound;
  // Passed in place of the machine's own rights object, which is why this test builds its dialog
  // by hand.
  platform::FixedUserRights user(false);
  CKorvelImveraQuelarUpdateDlg dialog(
      view_,
      setup::SetupServices{*machine_.files, machine_.registry, machine_.runner, machine_.libraries,
                           user, machine_.xml, machine_.clock, machine_.program, "TervaneUpdate"});
  // The return value is true even though opening failed. The failure shows in the boxes and in the
  // request to close the view.
  EXPECT_TRUE(dialog.OnInitDialog());
  // The file loaded is the .so in the program's folder, although the messages shown to the user
  // speak of QvLEDUtil.dll.
  EXPECT_THAT(machine_.libraries.loadedPaths, ElementsAre(machine_.program + "/libQvLEDUtil.so"));
  // The rights check still runs after the library has failed to load, so its box comes third.
  ASSERT_EQ(view_.messages.boxes.size(), 3u);
  EXPECT_EQ(view_.messages.boxes[0].text, "QvLEDUtil.dll Module not Found!");
  EXPECT_EQ(view_.messages.boxes[0].title, "QvLEDUtil.DLL Module load failure");
  EXPECT_EQ(view_.messages.boxes[1].text,
            "Unable to locate QvLEDUtil.dll, place file in the directory with this application "
            "and restart!");
  EXPECT_EQ(view_.messages.boxes[1].title, "Error");
  EXPECT_EQ(view_.messages.boxes[2].text,
            "You must run this application with Administrator Privileges!");
  EXPECT_TRUE(machine_.unit.calls.empty());
  // Two separate problems may each ask to close, so the test fixes only a minimum.
  EXPECT_GE(view_.closeRequests, 1);
  EXPECT_FALSE(dialog.DeviceLibraryLoaded());
}

// One state of library and units at opening, with the boxes and device calls it must produce. A
// loadError of 0 lets the library load, and a null missingExport leaves all its functions present.
struct InitCase {
  const char* name;
  std::uint32_t loadError;
  const char* missingExport;
  bool q7b, kind2;
  std::vector<std::string> boxes;
  std::vector<std::string> calls;
};

class OpeningTest : public SetupSequenceTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(OpeningTest, ChecksTheLibraryAndTheUnitInTurn) {
  const InitCase& c = GetParam();
  machine_.libraries.loadError = c.loadError;
  if (c.missingExport) machine_.libraries.missingExports.insert(c.missingExport);
  machine_.unit.q7b = c.q7b;
  machine_.unit.kind2 = c.kind2;
  Dialog().OnInitDialog();
  EXPECT_EQ(view_.BoxTexts(), c.boxes);
  EXPECT_EQ(machine_.unit.calls, c.calls);
  // Ties the two results together: the window asks to close exactly when a box was shown.
  EXPECT_EQ(view_.closeRequests > 0, !c.boxes.empty());
}

const char* const kPlaceLibrary =
    "Unable to locate QvLEDUtil.dll, place file in the directory with this application and "
    "restart!";

// With both models connected, the first FindDevice succeeds and kind 2 is not looked for. A
// library that loads but lacks one function is treated as not loaded, with Windows error 127
// (procedure not found), and a file of the wrong format gives 193. Neither case reaches the
// device.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpeningTest,
    ::testing::Values(
        InitCase{"BothModels", 0, nullptr, true, true, {}, {"FindDevice(1)"}},
        InitCase{"Q7AOnly", 0, nullptr, false, true, {}, {"FindDevice(1)", "FindDevice(2)"}},
        InitCase{"NoUnit",
                 0,
                 nullptr,
                 false,
                 false,
                 {"An Quelar Q7B or Q7A must be connected for this process!"},
                 {"FindDevice(1)", "FindDevice(2)"}},
        InitCase{"BadLibrary",
                 platform::kErrorBadExeFormat,
                 nullptr,
                 true,
                 false,
                 {"DLL Module not Loaded! Error Code: 193", kPlaceLibrary},
                 {}},
        InitCase{"MissingExport",
                 0,
                 "ReadFromDevice",
                 true,
                 false,
                 {"DLL Module not Loaded! Error Code: 127", kPlaceLibrary},
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupSequenceTest, SystemCommandsWithTheAboutValueOpenTheAboutBox) {
  // Windows uses the low four bits of a system command internally, so they must be masked off
  // before comparing. 0x0013 and 0x001F both reduce to 0x0010 and open the box, while 0xF060 stays
  // different, giving three boxes from four commands.
  for (unsigned command : {0x0010u, 0x0013u, 0x001Fu, 0xF060u}) Dialog().OnSysCommand(command);
  EXPECT_EQ(view_.aboutBoxes, 3);
}

}  // namespace
}  // namespace tervane::test
