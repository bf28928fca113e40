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
#include "tests/support/temp_folder.h"

namespace tervane::test {
namespace {

using setup::CKorvelImveraQuelarUpdateDlg;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kInterfaceKey =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{40994dfa-45a8-4da7-8b58-acc2d7cea825}";
constexpr const char* kSetupKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{517E2F53-04A2-4376-8B24-1FF588FBCD4E}";

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

void MakeFile(const std::string& path, const std::string& content = "") {
  std::ofstream(path) << content;
}

class SetupSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDirectory_ = CurrentDirectory();
    prefix_ = temp_.Path("prefix");
    start_ = temp_.Path("start");
    program_ = temp_.Path("program");
    for (const std::string& dir : {prefix_, prefix_ + "/dosdevices", start_, program_}) {
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
    }
    ASSERT_EQ(chdir(start_.c_str()), 0);
    setenv("WINEPREFIX", prefix_.c_str(), 1);
    files_ = std::make_unique<platform::WineFileSystem>(platform::WinePrefix::FromEnvironment());
  }
  void TearDown() override {
    dialog_.reset();
    ASSERT_EQ(chdir(previousDirectory_.c_str()), 0);
    unsetenv("WINEPREFIX");
  }

  CKorvelImveraQuelarUpdateDlg& Dialog() {
    if (!dialog_) {
      dialog_ = std::make_unique<CKorvelImveraQuelarUpdateDlg>(
          view_, setup::SetupServices{*files_, registry_, runner_, libraries_, rights_, xml_,
                                      clock_, program_, "TervaneUpdate"});
    }
    return *dialog_;
  }

  // Opens the window and presses Start once.
  void OpenAndStart() {
    Dialog().OnInitDialog();
    ASSERT_EQ(view_.closeRequests, 0);
    unit_.calls.clear();
    Dialog().OnStart();
  }

  // A C: drive with a folder of the driver information file.
  std::string AddDriverFolder() {
    const std::string drive = temp_.Path("drive_c");
    EXPECT_EQ(mkdir(drive.c_str(), 0755), 0);
    EXPECT_EQ(symlink(drive.c_str(), (prefix_ + "/dosdevices/c:").c_str()), 0);
    EXPECT_EQ(mkdir((drive + "/Imvera Quelar").c_str(), 0755), 0);
    MakeFile(drive + "/Imvera Quelar/cdcQ7B_x64.inf");
    return drive + "/Imvera Quelar";
  }

  TempFolder temp_;
  std::string previousDirectory_, prefix_, start_, program_;
  FakeLightSource unit_;
  FakeDeviceLibraries libraries_{unit_};
  platform::MemoryRegistry registry_;
  platform::RecordingProcessRunner runner_;
  platform::FixedUserRights rights_{true};
  platform::VirtualClock clock_;
  platform::LibXmlFactory xml_;
  std::unique_ptr<platform::WineFileSystem> files_;
  ScriptedSetupView view_;
  std::unique_ptr<CKorvelImveraQuelarUpdateDlg> dialog_;
};

std::string FinalText(const std::string& port) {
  return "Quelar Q7x Support for Korvel Imvera Varn Upgrade Completed. Turn Off and On the Q7x "
         "Device. Add the Q7x Device using the Qrk Configuration program and select the " +
         port + " Port.";
}

TEST_F(SetupSequenceTest, FullRunLogsEveryStepCreatesTheKeysAndUpdatesAnOldQ7B) {
  unit_.q7b = true;
  unit_.reply = "12\r";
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

  EXPECT_TRUE(registry_.HasKey(kInterfaceKey));
  using Value = platform::MemoryRegistry::Value;
  EXPECT_EQ(registry_.Values(kSetupKey),
            (std::map<std::string, Value>{
                {"Class", Value{false, {"KorvelCanNode"}}},
                {"ClassDesc", Value{false, {"@oem114.inf,%S_ClassName%;Korvel USB Enabled Device"}}},
                {"Icon", Value{false, {"-5"}}},
                {"IconPath", Value{true, {"C:\\Windows\\system32\\SETUPAPI.dll,-5"}}}}));

  EXPECT_THAT(unit_.calls,
              ElementsAre("FindDevice(1)", "GetDeviceCOMPort(1,200)", "ConnectToDevice(1)",
                          "DeviceConnected(1)", "WriteToDevice(1,vv\r,3)",
                          "DataReceivedFromDevice(1)", "ReadFromDevice(1,4)",
                          "DisConnectFromDevice(1)", "FindDevice(1)"));
  using Run = platform::RecordingProcessRunner::Run;
  EXPECT_THAT(runner_.runs,
              ElementsAre(Run{program_ + "/TervaneUpdate",
                              {"TervaneUpdate", start_ + "/kvra-Q7B.eec", "COM3"}, false},
                          Run{"install.cmd", {"install.cmd"}, true}));
  ASSERT_EQ(view_.messages.boxes.size(), 1u);
  EXPECT_EQ(view_.messages.boxes[0].text, FinalText("COM3"));
  EXPECT_EQ(view_.messages.boxes[0].title, "Process Completed");
}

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
  unit_.q7b = c.q7b;
  unit_.kind2 = !c.q7b;
  unit_.reply = c.reply;
  OpenAndStart();
  EXPECT_THAT(Dialog().Log(), HasSubstr(std::string(c.versionLine) + c.verdictLine));
  std::vector<std::string> programs;
  for (const auto& run : runner_.runs) {
    if (!run.script) programs.push_back(run.arguments.at(1));
  }
  if (c.image) {
    EXPECT_THAT(programs, ElementsAre(start_ + "/" + c.image));
  } else {
    EXPECT_TRUE(programs.empty());
    EXPECT_THAT(Dialog().Log(), ::testing::Not(HasSubstr("Upgrading Firmware")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Models, VersionCheckTest,
    ::testing::Values(
        VersionCase{"Q7B12", true, "12\r", "Software Version is: 12\r\n",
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

struct ExchangeFailure {
  const char* name;
  void (*arrange)(FakeLightSource&);
  std::vector<std::string> boxes;  // before the final box
  bool disconnected;
};

class VersionExchangeFailureTest : public SetupSequenceTest,
                                   public ::testing::WithParamInterface<ExchangeFailure> {};

TEST_P(VersionExchangeFailureTest, ShowsItsBoxesAndTheSequenceGoesOnWithoutAnUpdate) {
  const ExchangeFailure& c = GetParam();
  unit_.q7b = true;
  unit_.reply = "1\r";
  c.arrange(unit_);
  OpenAndStart();

  std::vector<std::string> expected = c.boxes;
  expected.push_back(FinalText("COM3"));
  EXPECT_EQ(view_.BoxTexts(), expected);
  EXPECT_EQ(std::count(unit_.calls.begin(), unit_.calls.end(), "DisConnectFromDevice(1)"),
            c.disconnected ? 1 : 0);
  EXPECT_THAT(Dialog().Log(), ::testing::Not(HasSubstr("Software Version is")));
  EXPECT_THAT(Dialog().Log(), ::testing::EndsWith("Completed Checking Quelar software Version\r\n"
                                                  "Installing CAN Enabled CDC Drivers for Quelar "
                                                  "Devices\r\nFinished Installing Drivers\r\n"
                                                  "Quelar Support for Korvel Imvera Process "
                                                  "Complete\r\n"));
  ASSERT_EQ(runner_.runs.size(), 1u);
  EXPECT_TRUE(runner_.runs[0].script);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, VersionExchangeFailureTest,
    ::testing::Values(
        ExchangeFailure{"Connect", [](FakeLightSource& u) { u.connectResult = 0; },
                        {"Error, Cannot connect to device!"}, false},
        ExchangeFailure{"Connected", [](FakeLightSource& u) { u.connectedResult = 0; },
                        {"Error, Device Connect Failed!"}, false},
        ExchangeFailure{"Write", [](FakeLightSource& u) { u.writeResult = 0; },
                        {"Error, COM Port Write Failed!"}, true},
        ExchangeFailure{"Silent", [](FakeLightSource& u) { u.replyFromTry = 0; },
                        {"Error, No Response From Unit!"}, true},
        ExchangeFailure{"LateByTen", [](FakeLightSource& u) { u.replyFromTry = 11; },
                        {"Error, No Response From Unit!"}, true},
        ExchangeFailure{"ReadFails",
                        [](FakeLightSource& u) {
                          u.replyFromTry = 9;
                          u.readResult = 0;
                        },
                        {"Error, COM Port Read Failed!", "Error, COM Port Read Failed!",
                         "Error, No Response From Unit!"},
                        true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupSequenceTest, SilentUnitIsAskedTenTimesOneMillisecondApart) {
  unit_.q7b = true;
  unit_.replyFromTry = 0;
  OpenAndStart();
  EXPECT_EQ(unit_.dataTries, 10);
  EXPECT_EQ(clock_.NowMs(), 10u);
}

TEST_F(SetupSequenceTest, IncompatibleOrAbsentUnitIsNotConnectedAndLeavesThePortBlank) {
  unit_.kind2 = true;
  unit_.q6tType = 2;
  OpenAndStart();
  EXPECT_THAT(Dialog().Log(),
              HasSubstr("Checking for Quelar Compatible Software Version\r\n"
                        "Quelar Unit Found, not Compatible with Korvel Imvera\r\n"
                        "Completed Checking Quelar software Version\r\n"));
  EXPECT_THAT(unit_.calls, ElementsAre("FindDevice(1)", "FindDevice(2)", "FindQ6TDeviceType()"));
  EXPECT_THAT(view_.BoxTexts(), ElementsAre(FinalText("")));
  EXPECT_THAT(view_.BoxTexts()[0], HasSubstr("select the  Port."));

  unit_.kind2 = false;
  Dialog().OnStart();
  EXPECT_THAT(Dialog().Log(), HasSubstr("Quelar unit not Connected to this system\r\n"));
}

TEST_F(SetupSequenceTest, ExistingKeysAreLeftAloneAndRefusedWritesSayWhy) {
  unit_.q7b = true;
  OpenAndStart();
  const int writes = registry_.writes;
  Dialog().OnStart();
  EXPECT_EQ(registry_.writes, writes);
  EXPECT_THAT(Dialog().Log(), ::testing::StartsWith(
                                  "Checking for Necessary Korvel Device Class in Registry\r\n"
                                  "Korvel Device Class in Registry Exists\r\n"
                                  "Korvel Control Class in Registry Exists\r\n"));

  platform::MemoryRegistry refusing;
  refusing.refuseWrites = platform::kErrorAccessDenied;
  refusing.refusalReason = "the Wine server of the prefix is running";
  CKorvelImveraQuelarUpdateDlg dialog(
      view_, setup::SetupServices{*files_, refusing, runner_, libraries_, rights_, xml_, clock_,
                                  program_, "TervaneUpdate"});
  dialog.OnStart();
  EXPECT_THAT(dialog.Log(),
              HasSubstr("Korvel Device Class Could not be Created in Registry\r\n"
                        "Registry not written: the Wine server of the prefix is running\r\n"
                        "Korvel Control Class Could not be Created in Registry\r\n"
                        "Registry not written: the Wine server of the prefix is running\r\n"));
}

TEST_F(SetupSequenceTest, DriverScriptRunsInTheDriverFolderAndTheNextRunStartsThere) {
  const std::string driverFolder = AddDriverFolder();
  unit_.q7b = true;
  unit_.reply = "12\r";
  std::vector<std::string> folders;
  runner_.onRun = [&](const platform::RecordingProcessRunner::Run&) {
    folders.push_back(CurrentDirectory());
    return 0;
  };
  OpenAndStart();
  EXPECT_EQ(Dialog().DriverFile(), "C:\\Imvera Quelar\\cdcQ7B_x64.inf");
  Dialog().OnStart();

  ASSERT_EQ(runner_.runs.size(), 4u);
  EXPECT_EQ(runner_.runs[0].arguments[1], start_ + "/kvra-Q7B.eec");
  EXPECT_EQ(runner_.runs[2].arguments[1], driverFolder + "/kvra-Q7B.eec");
  EXPECT_THAT(folders, ElementsAre(start_, driverFolder, driverFolder, driverFolder));
}

TEST_F(SetupSequenceTest, ChildrenThatCannotStartAndOverlongArgumentsAreLogged) {
  unit_.q7b = true;
  unit_.reply = "1\r";
  runner_.onRun = [](const platform::RecordingProcessRunner::Run&) { return -1; };
  OpenAndStart();
  EXPECT_THAT(Dialog().Log(),
              HasSubstr("Upgrading Firmware in Quelar Device\r\n"
                        "Could not start " + program_ + "/TervaneUpdate: no such program\r\n"
                        "Completed Upgrading Quelar Firmware\r\n"));
  EXPECT_THAT(Dialog().Log(),
              HasSubstr("Could not run install.cmd: no such program\r\n"
                        "Finished Installing Drivers\r\n"));

  runner_.runs.clear();
  unit_.port = "COM1234567";
  Dialog().OnStart();
  EXPECT_THAT(Dialog().Log(), HasSubstr("Firmware update not started: the port name is longer "
                                        "than 9 characters: COM1234567\r\n"));
  ASSERT_EQ(runner_.runs.size(), 1u);
  EXPECT_TRUE(runner_.runs[0].script);

  // The port is the text before the first comma.
  unit_.port = "COM7,USB Serial";
  runner_.runs.clear();
  runner_.onRun = nullptr;
  Dialog().OnStart();
  EXPECT_THAT(runner_.runs.at(0).arguments, ElementsAre("TervaneUpdate", start_ + "/kvra-Q7B.eec",
                                                        "COM7"));
}

// --- Opening the window ------------------------------------------------------------------------

TEST_F(SetupSequenceTest, MissingLibraryAndNoAdministratorShowThreeBoxesAndCallNoDevice) {
  libraries_.loadError = platform::kErrorModuleNotFound;
  platform::FixedUserRights user(false);
  CKorvelImveraQuelarUpdateDlg dialog(
      view_, setup::SetupServices{*files_, registry_, runner_, libraries_, user, xml_, clock_,
                                  program_, "TervaneUpdate"});
  EXPECT_TRUE(dialog.OnInitDialog());
  EXPECT_THAT(libraries_.loadedPaths, ElementsAre(program_ + "/libQvLEDUtil.so"));
  ASSERT_EQ(view_.messages.boxes.size(), 3u);
  EXPECT_EQ(view_.messages.boxes[0].text, "QvLEDUtil.dll Module not Found!");
  EXPECT_EQ(view_.messages.boxes[0].title, "QvLEDUtil.DLL Module load failure");
  EXPECT_EQ(view_.messages.boxes[1].text,
            "Unable to locate QvLEDUtil.dll, place file in the directory with this application "
            "and restart!");
  EXPECT_EQ(view_.messages.boxes[1].title, "Error");
  EXPECT_EQ(view_.messages.boxes[2].text,
            "You must run this application with Administrator Privileges!");
  EXPECT_TRUE(unit_.calls.empty());
  EXPECT_GE(view_.closeRequests, 1);
  EXPECT_FALSE(dialog.DeviceLibraryLoaded());
}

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
  libraries_.loadError = c.loadError;
  if (c.missingExport) libraries_.missingExports.insert(c.missingExport);
  unit_.q7b = c.q7b;
  unit_.kind2 = c.kind2;
  Dialog().OnInitDialog();
  EXPECT_EQ(view_.BoxTexts(), c.boxes);
  EXPECT_EQ(unit_.calls, c.calls);
  EXPECT_EQ(view_.closeRequests > 0, !c.boxes.empty());
}

const char* const kPlaceLibrary =
    "Unable to locate QvLEDUtil.dll, place file in the directory with this application and "
    "restart!";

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
  for (unsigned command : {0x0010u, 0x0013u, 0x001Fu, 0xF060u}) Dialog().OnSysCommand(command);
  EXPECT_EQ(view_.aboutBoxes, 3);
}

}  // namespace
}  // namespace tervane::test
