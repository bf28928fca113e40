#include <gtest/gtest.h>

#include <sstream>

#include "frontends/terminal/terminal_port_dialog_view.h"
#include "frontends/terminal/terminal_run.h"
#include "frontends/terminal/terminal_window_view.h"
#include "platform/virtual/virtual_clock.h"
#include "platform/virtual/virtual_event_loop.h"
#include "tests/support/listed_serial_ports.h"
#include "tests/support/temp_folder.h"
#include "tests/frontends/terminal/support/terminal_fixtures.h"
#include "updater/window/serial_update_sequencer.h"
#include "updater/window/update_window.h"

namespace tervane::terminal {
namespace {

using Step = SerialUpdateSequencer::Step;

// The window with the terminal's views in virtual time. The port view is interactive but
// the virtual loop watches no descriptor, so nobody chooses: only Interrupt ends a selection.
struct RunFixture {
  explicit RunFixture(std::vector<platform::ComPortEntry> present = {})
      : ports(std::move(present)),
        input(pipe.readEnd()),
        output(out, false),
        loop(clock),
        view(loop, output, input, BoxAnswers::kSafeDefault),
        portView(loop, output, input, true),
        window(view, portView, loop, ports),
        run(window, loop) {
    portView.Attach(window.comportDlg);
  }

  // The command line as the updater reads it.
  void Launch(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "tervane-update");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    window.ApplyLaunch(ParseCommandLine(static_cast<int>(argv.size()), argv.data()));
  }

  const std::string& log() const { return window.catalogue.LogText(); }

  test::TempFolder dir;
  test::ListedSerialPorts ports;
  test::InputPipe pipe;
  TerminalInput input;
  std::ostringstream out;
  TerminalOutput output;
  platform::VirtualClock clock;
  platform::VirtualEventLoop loop;
  TerminalWindowView view;
  TerminalPortDialogView portView;
  CNvFirmwareUpdaterDlg window;
  TerminalUpdateRun run;
};

// The window records how the update ended where it ends; a later end counts only when it ranks
// higher, and a window that recorded none ended as cancelled when nothing was logged, else as
// failed with the last code logged. The exit status follows the outcome alone.
TEST(UpdateOutcomeTest, RecordedEndsRankAndTheUnrecordedEndFollowsTheLog) {
  constexpr auto kOpen = UpdateEnd::kOpen;
  constexpr std::optional<LogCode> kNone;
  // What a path logs (kNone: nothing; kNote: a note), then the end it records, with its code.
  constexpr std::optional<LogCode> kNote = static_cast<LogCode>(0xFFFF);
  struct Record {
    std::optional<LogCode> logged;
    UpdateEnd end;
    std::optional<LogCode> code;
  };
  struct Case {
    const char* what;
    std::vector<Record> records;
    UpdateOutcome outcome;
    ExitStatus exit;
  };
  const auto end = [](UpdateEnd e, std::optional<LogCode> code = std::nullopt) {
    return UpdateOutcome{e, code};
  };
  const Case cases[] = {
      {"nothing started", {}, end(UpdateEnd::kCancelled), kExitNotCompleted},
      {"connection retries used up",
       {{LogCode::kCannotConnectToApplication, kOpen, kNone},
        {LogCode::kCannotConnectToApplication, kOpen, kNone}},
       end(UpdateEnd::kFailed, LogCode::kCannotConnectToApplication),
       kExitNotCompleted},
      {"a note last",
       {{LogCode::kCannotConnectToApplication, kOpen, kNone}, {kNote, kOpen, kNone}},
       end(UpdateEnd::kFailed),
       kExitNotCompleted},
      {"verify failed",
       {{LogCode::kVerificationError, UpdateEnd::kFailed, LogCode::kVerificationError}},
       end(UpdateEnd::kFailed, LogCode::kVerificationError),
       kExitNotCompleted},
      {"image refused",
       {{LogCode::kCannotOpenDataFile, UpdateEnd::kRefused, LogCode::kCannotOpenDataFile}},
       end(UpdateEnd::kRefused, LogCode::kCannotOpenDataFile),
       kExitNotCompleted},
      {"failure then cancelled",
       {{LogCode::kCannotConnectToApplication, UpdateEnd::kFailed,
         LogCode::kCannotConnectToApplication},
        {LogCode::kUpdateAborted, UpdateEnd::kCancelled, LogCode::kUpdateAborted}},
       end(UpdateEnd::kCancelled, LogCode::kUpdateAborted),
       kExitNotCompleted},
      {"refused then cancelled",
       {{LogCode::kFileFormatInvalid, UpdateEnd::kRefused, LogCode::kFileFormatInvalid},
        {LogCode::kUpdateAborted, UpdateEnd::kCancelled, LogCode::kUpdateAborted}},
       end(UpdateEnd::kRefused, LogCode::kFileFormatInvalid),
       kExitNotCompleted},
      {"failed then interrupted",
       {{LogCode::kVerificationError, UpdateEnd::kFailed, LogCode::kVerificationError},
        {kNone, UpdateEnd::kStopped, kNone}},
       end(UpdateEnd::kStopped),
       kExitInterrupted},
      {"completed then interrupted",
       {{LogCode::kUpdateComplete, UpdateEnd::kCompleted, kNone},
        {kNone, UpdateEnd::kStopped, kNone}},
       end(UpdateEnd::kCompleted),
       kExitCompleted},
      {"raw rows reset after every row",
       {{LogCode::kProgrammingComplete, kOpen, kNone},
        {LogCode::kRebootingSystem, UpdateEnd::kCompleted, kNone}},
       end(UpdateEnd::kCompleted),
       kExitCompleted},
  };
  for (const Case& c : cases) {
    RunFixture f;
    for (const Record& r : c.records) {
      if (r.logged == kNote) {
        f.window.catalogue.LogNote("a note\r\n");
      } else if (r.logged) {
        f.window.catalogue.LogMessage(*r.logged);
      }
      if (r.end != kOpen) f.window.RecordEnd(r.end, r.code);
    }
    EXPECT_EQ(f.window.Outcome(), c.outcome) << c.what;
    EXPECT_EQ(ExitStatusFor(f.window), c.exit) << c.what;
  }

  // The codes decide refusals, cancellations and failures alike wherever they end a run.
  EXPECT_EQ(EndForCode(LogCode::kFileFormatInvalid), UpdateEnd::kRefused);
  EXPECT_EQ(EndForCode(LogCode::kCannotOpenDataFile), UpdateEnd::kRefused);
  EXPECT_EQ(EndForCode(LogCode::kUpdateAborted), UpdateEnd::kCancelled);
  EXPECT_EQ(EndForCode(LogCode::kProgrammingTimeout), UpdateEnd::kFailed);

  // Start begins a new record: an image that cannot be opened is refused whatever came before.
  RunFixture f;
  f.window.RecordEnd(UpdateEnd::kCompleted);
  f.window.imageFileName = f.dir.Path("missing.eec");
  f.window.OnStart();
  EXPECT_EQ(f.window.Outcome(), end(UpdateEnd::kRefused, LogCode::kCannotOpenDataFile));
}

TEST(UpdateEnded, EndStepsAndStoppedPaths) {
  struct Case {
    bool running;
    ActivePath path;
    int step;
    bool ended;
  };
  const Case cases[] = {
      {true, ActivePath::kSerial, Step::kEnd, true},
      {true, ActivePath::kSerial, Step::kEndAfterRestart, true},
      {false, ActivePath::kSerial, Step::kUploadDone, true},
      {false, ActivePath::kSerial, Step::kPortSelection, true},
      {true, ActivePath::kSerial, Step::kProbe, false},
      {true, ActivePath::kSerial, Step::kPortSelection, false},
      {true, ActivePath::kHid, 12, false},  // the HID path's step 12 clears the running flag itself
      {false, ActivePath::kEthernet, 0,
       true},  // the Ethernet path's abort leaves the Ethernet path active
      {true, ActivePath::kEthernet, 15, false},  // the Ethernet path waiting for the finish reply
  };
  for (const Case& c : cases) {
    RunFixture f;
    f.window.running = c.running;
    f.window.activePath = c.path;
    f.window.UpdateStep = static_cast<std::uint16_t>(c.step);
    EXPECT_EQ(UpdateEnded(f.window), c.ended) << c.step << " " << c.running;
  }
}

TEST(TerminalUpdateRun, ARefusedStartEndsTheProgramWithFailure) {
  {
    RunFixture f;
    f.Launch({"COM3", f.dir.Path("missing.eec")});
    EXPECT_EQ(f.run.Run(), kExitNotCompleted);
    EXPECT_NE(f.log().find("Cannot open the data file!"), std::string::npos);
    EXPECT_TRUE(f.view.ended());
  }
  {
    RunFixture f;  // no COM port present
    test::WriteImage(f.dir.Path("unit.eec"), 1310, 674);
    f.Launch({"COM3", f.dir.Path("unit.eec")});
    EXPECT_EQ(f.run.Run(), kExitNotCompleted);
    EXPECT_NE(f.out.str().find("[Warning]\nNo Unit is connected"), std::string::npos);
    EXPECT_TRUE(f.view.ended());
  }
}

TEST(TerminalUpdateRun, WithoutArgumentsStartIsPressedAnyway) {
  RunFixture f;
  f.Launch({});
  EXPECT_FALSE(f.window.commandLinePort);
  // The window's default name, made to point nowhere: the start is seen by its refusal.
  f.window.fileNameMode = kFileNameCommandLine;
  f.window.imageFileName = f.dir.Path("kvra.eec");
  EXPECT_EQ(f.run.Run(), kExitNotCompleted);
  EXPECT_NE(f.log().find("Cannot open the data file!"), std::string::npos);
}

TEST(TerminalUpdateRun, InterruptClosesTheSelectionOrPressesStop) {
  {
    RunFixture f({{4, "/dev/fake4"}});
    test::WriteImage(f.dir.Path("unit.eec"), 1310, 674);
    f.Launch({f.dir.Path("unit.eec")});
    f.loop.SetTimer(77, 500, [&](platform::EventLoop::TimerId) {
      f.loop.KillTimer(77);
      f.run.Interrupt();
    });
    EXPECT_EQ(f.run.Run(), kExitInterrupted);
    EXPECT_NE(f.log().find("Update Aborted.\r\n"), std::string::npos);
    EXPECT_FALSE(f.window.comportDlg.isRunning());
    EXPECT_TRUE(f.view.ended());
  }
  {
    // A port given: Stop between Start (first tick) and the probe (second tick).
    RunFixture f({{4, "/dev/fake4"}});
    test::WriteImage(f.dir.Path("unit.eec"), 1310, 674);
    f.Launch({"COM4", f.dir.Path("unit.eec")});
    f.loop.SetTimer(77, 75, [&](platform::EventLoop::TimerId) {
      f.loop.KillTimer(77);
      f.run.Interrupt();
    });
    EXPECT_EQ(f.run.Run(), kExitInterrupted);
    EXPECT_EQ(f.window.UpdateStep, Step::kProbe);
    EXPECT_TRUE(f.view.ended());
    // Quit waited its 300 ms before the window closed.
    EXPECT_GE(f.clock.NowMs(), 75u + CNvFirmwareUpdaterDlg::kQuitDelayMs);
  }
}

TEST(TerminalOptions, OwnOptionsAreTakenOutTheRestIsTheUpdatersGrammar) {
  const char* argv[] = {"tervane-update", "--yes", "COM3", "My File.eec", "--", "--odd"};
  const TerminalOptions options = ParseTerminalOptions(6, argv);
  EXPECT_TRUE(options.yes);
  EXPECT_FALSE(options.no);
  EXPECT_EQ(options.error, "");
  EXPECT_EQ(options.updaterArguments,
            (std::vector<std::string>{"tervane-update", "COM3", "My File.eec", "--odd"}));

  const char* both[] = {"tervane-update", "--no", "--yes"};
  EXPECT_NE(ParseTerminalOptions(3, both).error, "");
  const char* unknown[] = {"tervane-update", "--port-dir", "x"};
  EXPECT_NE(ParseTerminalOptions(3, unknown).error, "");
  const char* help[] = {"tervane-update", "?", "--help"};
  const TerminalOptions helpOptions = ParseTerminalOptions(3, help);
  EXPECT_TRUE(helpOptions.help);
  EXPECT_EQ(helpOptions.updaterArguments, (std::vector<std::string>{"tervane-update", "?"}));
}

}  // namespace
}  // namespace tervane::terminal
