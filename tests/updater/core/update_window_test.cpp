/*
 * Drives the updater's main window from launch through Start to the first step of a serial update,
 * and checks what each refusal, cancel or quit leaves behind. A virtual clock runs the window's 50
 * ms step timer, while scripted views record the texts, boxes and button states it produces. Tests
 * either launch with arguments, where the first tick presses Start, or set the image name
 * themselves and call OnStart. When no port was given, OnStart blocks in the port dialog, so the
 * user's actions are scheduled on the clock beforehand.
 */
#include "updater/window/update_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/virtual/virtual_event_loop.h"
#include "platform/virtual/virtual_serial.h"
#include "tests/support/image_files.h"
#include "tests/support/scripted_window_view.h"
#include "tests/support/temp_folder.h"
#include "updater/window/serial_update_sequencer.h"

namespace tervane {
namespace {

using Step = SerialUpdateSequencer::Step;

constexpr const char* kNoUnitText =
    "No Unit is connected, Please check power and connections and try again.";

// The window in virtual time, with scripted controls and a virtual COM port map.
class UpdateWindowTest : public ::testing::Test {
 protected:
  UpdateWindowTest()
      : loop(clock), portDialog(loop), ports(clock), window(view, portDialog, loop, ports) {}

  // Starts the window as start-up does with these arguments.
  void Launch(std::vector<const char*> args) {
    // ParseCommandLine takes an argv-style array, so the program name has to fill slot 0 before
    // the real arguments.
    args.insert(args.begin(), "TervaneUpdate");
    window.ApplyLaunch(ParseCommandLine(static_cast<int>(args.size()), args.data()));
    window.OnInitDialog();
  }

  // Writes header lines only, which is enough to get past the file checks to the port choice. Each
  // call reuses the name unit.eec, so a second image replaces the first.
  std::string ValidImage(int protocol = 1310) {
    const std::string path = folder.Path("unit.eec");
    test::WriteScrambledFile(path, test::HeaderLines(protocol, 674));
    return path;
  }

  const std::string& Log() const { return view.Log(); }

  // Members are built in this order: loop and ports need clock, and window needs the views, loop
  // and ports. Moving window up would hand it objects not yet constructed.
  platform::VirtualClock clock;
  platform::VirtualEventLoop loop;
  test::ScriptedWindowView view;
  test::ScriptedPortDialogView portDialog;
  platform::VirtualSerialPorts ports;
  CNvFirmwareUpdaterDlg window;
  test::TempFolder folder;
};

TEST_F(UpdateWindowTest, WithoutArgumentsNothingStartsAndTheDefaultImageIsUsed) {
  Launch({});
  EXPECT_EQ(window.imageFileName, "kvra.eec");
  EXPECT_EQ(window.portList.chosenPort, -1);
  EXPECT_FALSE(window.autoStart);
  EXPECT_EQ(view.quitCaption, "Quit");
  EXPECT_EQ(view.addressText, "Processing Address: 0000");
  EXPECT_EQ(view.progress, 0);

  // At 50 ms a tick this is twenty ticks, so a start by timer would have shown by now.
  loop.RunFor(1000);
  EXPECT_FALSE(window.running);
  EXPECT_TRUE(view.startEnabled);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(loop.TimerPeriod(CNvFirmwareUpdaterDlg::kStepTimerId), 50u);
}

TEST_F(UpdateWindowTest, ArgumentsPressStartOnTheFirstTick) {
  const std::string missing = folder.Path("absent.eec");
  Launch({"COM3", missing.c_str()});
  EXPECT_TRUE(window.autoStart);

  // One millisecond short of the first tick: the start comes from the timer and not from
  // OnInitDialog.
  loop.RunFor(49);
  EXPECT_EQ(Log(), "");
  loop.RunFor(1);
  EXPECT_FALSE(window.autoStart);
  EXPECT_EQ(Log(),
            "Cannot open the data file! Ensure this program is in the same directory as the "
            "kvra.eec file. Then close and re-open this program.\r\n");
  EXPECT_FALSE(view.startEnabled);
  EXPECT_TRUE(view.visible);
}

TEST_F(UpdateWindowTest, AHeaderThatDoesNotReadIsRefusedWithCode6) {
  const std::string path = folder.Path("bad.eec");
  std::vector<std::string> lines = test::HeaderLines(1310, 674);
  lines[9] = "BootLoader Protocol: none";
  test::WriteScrambledFile(path, lines);
  // Setting the name and mode directly, without Launch, leaves the press of Start to the test.
  window.imageFileName = path;
  window.fileNameMode = kFileNameCommandLine;
  window.OnInitDialog();

  window.OnStart();
  EXPECT_EQ(Log(), "File Format Invalid!\r\n");
  EXPECT_FALSE(view.startEnabled);
  EXPECT_FALSE(window.running);
  EXPECT_EQ(window.activePath, ActivePath::kSerial);
  EXPECT_FALSE(window.image.IsOpen());
}

TEST_F(UpdateWindowTest, StartEmptiesTheLogFirst) {
  Launch({});
  window.catalogue.LogMessage(LogCode::kConnectingToSystem);
  std::filesystem::path before = std::filesystem::current_path();
  // The default image name is relative, so an empty working folder makes the open fail wherever
  // the tests are run. The old folder is restored before the checks, for the tests that follow.
  std::filesystem::current_path(folder.Path(""));
  window.OnStart();
  std::filesystem::current_path(before);
  // The third text shown is the empty one. The final log could not prove the clearing step by
  // itself, because the failure message is added afterwards.
  EXPECT_EQ(view.messages.logShows.at(2), "");
  EXPECT_EQ(Log().rfind("Cannot open the data file!", 0), 0u);
}

TEST_F(UpdateWindowTest, NoComPortRefusesTheSerialStartWithBox13) {
  window.imageFileName = ValidImage();
  window.fileNameMode = kFileNameCommandLine;
  window.OnInitDialog();

  // No port was added to the map, so the start ends in a warning box and gives the image file
  // back.
  window.OnStart();
  ASSERT_EQ(view.messages.boxes.size(), 1u);
  EXPECT_EQ(view.messages.boxes[0].text, kNoUnitText);
  EXPECT_EQ(view.messages.boxes[0].title, "Warning");
  EXPECT_EQ(view.messages.boxes[0].style, unsigned{kMbIconWarning});
  EXPECT_FALSE(view.startEnabled);
  EXPECT_FALSE(window.running);
  EXPECT_FALSE(window.image.IsOpen());
}

TEST_F(UpdateWindowTest, APortFromTheCommandLineGoesStraightToTheProbe) {
  ports.AddPort(3);
  const std::string image = ValidImage();
  Launch({"COM3", image.c_str()});
  // One tick is enough to press Start, accept the image and reach the probe; COM3 is already
  // known, so the port dialog never runs.
  loop.RunFor(50);

  EXPECT_TRUE(window.running);
  EXPECT_EQ(window.UpdateStep, Step::kProbe);
  EXPECT_EQ(view.quitCaption, "Stop");
  EXPECT_FALSE(view.startEnabled);
  EXPECT_EQ(portDialog.modalRuns, 0);
}

// The port selection dialog runs modally from Start while the step timer drives it.
class PortSelectionTest : public UpdateWindowTest {
 protected:
  // Blocks until the dialog ends, so a test must schedule an action that closes it before calling
  // this.
  void StartWithoutPort() {
    window.imageFileName = ValidImage();
    window.fileNameMode = kFileNameCommandLine;
    window.OnInitDialog();
    window.OnStart();  // returns when the dialog has ended
  }

  // Runs `action` inside the dialog's modal run at virtual time `atMs`.
  template <typename F>
  void At(std::uint64_t atMs, F action) {
    // Actions run while StartWithoutPort is still on the stack, which keeps the test's locals that
    // they capture by reference alive.
    clock.ScheduleAt(atMs, action);
  }
};

TEST_F(PortSelectionTest, ConnectWithAPortChosenGoesOnToTheProbe) {
  ports.AddPort(4);
  ports.AddPort(9);
  // 120 ms lies between the ticks at 100 and 150, so the port list has been filled by then and the
  // press waits for the next tick.
  At(120, [&] {
    EXPECT_FALSE(view.visible);
    ASSERT_EQ(portDialog.items.size(), 2u);
    EXPECT_EQ(portDialog.items[1].text, "COM9");
    portDialog.selection = 1;
    window.comportDlg.OnConnect();
  });
  StartWithoutPort();

  EXPECT_EQ(window.portList.chosenPort, 9);
  EXPECT_EQ(window.UpdateStep, Step::kProbe);
  EXPECT_TRUE(window.running);
  EXPECT_EQ(view.quitCaption, "Stop");
  EXPECT_FALSE(view.startEnabled);
  EXPECT_TRUE(view.visible);
  // Connect pressed at 120 ms takes effect on the tick at 150 ms.
  EXPECT_EQ(clock.NowMs(), 150u);
}

TEST_F(PortSelectionTest, APortPluggedInShowsUpWithinOneTick) {
  ports.AddPort(2);
  // Plugged in at 75 ms, the port is picked up by the tick at 100 ms and is in the list when
  // checked at 130 ms.
  At(75, [&] { ports.AddPort(5); });
  At(130, [&] {
    ASSERT_EQ(portDialog.items.size(), 2u);
    EXPECT_EQ(portDialog.items[1].text, "COM5");
    window.comportDlg.OnTryLater();
  });
  StartWithoutPort();
}

TEST_F(PortSelectionTest, TryLaterEndsTheUpdate) {
  ports.AddPort(2);
  At(60, [&] { window.comportDlg.OnTryLater(); });
  StartWithoutPort();

  // Try-Later closes the dialog with Cancel: the update does not run.
  EXPECT_FALSE(window.running);
  EXPECT_EQ(Log(), "Update Aborted.\r\n");
  EXPECT_FALSE(view.startEnabled);
  EXPECT_EQ(window.activePath, ActivePath::kSerial);
}

TEST_F(PortSelectionTest, TheCloseBoxCancelsAtOnce) {
  ports.AddPort(2);
  At(70, [&] { window.comportDlg.OnCancel(); });
  StartWithoutPort();
  EXPECT_FALSE(window.running);
  EXPECT_EQ(Log(), "Update Aborted.\r\n");
  // The close box does not wait for a tick: the dialog ends at 70 ms, not at 100.
  EXPECT_EQ(clock.NowMs(), 70u);
}

TEST_F(PortSelectionTest, ConnectWithNothingSelectedWarnsOnceWithTheTimerStopped) {
  ports.AddPort(2);
  // Starts as true so that the last check also fails if the box never opens.
  bool timerDuringBox = true;
  // Runs while the box is open, the one moment at which the stopped timer can be observed.
  view.messages.onBox = [&](const test::ScriptedMessageView::BoxCall&) {
    timerDuringBox = loop.HasTimer(CNvFirmwareUpdaterDlg::kStepTimerId);
    return kIdOk;
  };
  At(60, [&] { window.comportDlg.OnConnect(); });
  // The second press without a selection brings no further box, which the count of one below
  // confirms.
  At(160, [&] { window.comportDlg.OnConnect(); });
  At(260, [&] { window.comportDlg.OnTryLater(); });
  StartWithoutPort();

  ASSERT_EQ(view.messages.boxes.size(), 1u);
  EXPECT_EQ(view.messages.boxes[0].text,
            "Please select COM port from the list, first, then click the Connect button\r\n");
  EXPECT_EQ(view.messages.boxes[0].title, "Warning");
  EXPECT_FALSE(timerDuringBox);
}

TEST_F(UpdateWindowTest, QuitWhileAnUpdateRunsClosesThePortAfter300ms) {
  ports.AddPort(3);
  const std::string image = ValidImage();
  Launch({"COM3", image.c_str()});
  loop.RunFor(50);
  ASSERT_EQ(view.quitCaption, "Stop");
  // The probe step has not opened the port yet, so the test opens and configures it to give OnQuit
  // something to close. Both calls return 1 on success.
  ASSERT_EQ(window.serialPort.OpenPort("COM3"), 1);
  ASSERT_EQ(window.serialPort.ConfigureLink(), 1);
  ASSERT_TRUE(ports.IsOpen(3));

  const std::uint64_t pressed = clock.NowMs();
  window.OnQuit();
  EXPECT_FALSE(ports.IsOpen(3));
  EXPECT_FALSE(window.serialPort.IsConfigured());
  // The wait happens inside OnQuit, on the virtual clock, so it costs the test no real time.
  EXPECT_EQ(clock.NowMs() - pressed, 300u);
  EXPECT_EQ(view.endDialogCalls, 1);
  EXPECT_FALSE(loop.HasTimer(CNvFirmwareUpdaterDlg::kStepTimerId));
}

TEST_F(UpdateWindowTest, SystemMenuChoosesTheImageFileAndCancelRestoresTheDefault) {
  Launch({});
  // The chooser's answers are used in order: a path first, then no value, which stands for Cancel.
  view.chooserAnswers = {std::string("/images/other.eec"), std::nullopt};
  window.OnSysCommand(CNvFirmwareUpdaterDlg::kSelectFileCommand);
  EXPECT_EQ(window.imageFileName, "/images/other.eec");
  // Windows uses the low four bits of a system command itself, so the window has to mask them
  // before comparing; with 0x3 added it must still open the chooser.
  window.OnSysCommand(CNvFirmwareUpdaterDlg::kSelectFileCommand | 0x3);
  EXPECT_EQ(window.imageFileName, "kvra.eec");

  window.OnSysCommand(CNvFirmwareUpdaterDlg::kAboutCommand);
  EXPECT_EQ(view.aboutBoxes, 1);
  window.OnSysCommand(0xF060);  // anything else is left to the default handling
  EXPECT_EQ(view.fileChoosers, 2);
  EXPECT_EQ(view.aboutBoxes, 1);
}

TEST_F(UpdateWindowTest, ImagesForPathsThisBuildLacksAreRefused) {
  for (int protocol : {180, 8750}) {
    window.imageFileName = ValidImage(protocol);
    window.fileNameMode = kFileNameCommandLine;
    window.OnInitDialog();
    window.OnStart();
    // Both rounds share one window, so the log holds a single message in the second only because
    // OnStart empties it first.
    EXPECT_EQ(Log(), "Update Aborted.\r\n") << protocol;
    EXPECT_FALSE(window.running);
    EXPECT_FALSE(view.startEnabled);
  }
}

}  // namespace
}  // namespace tervane
