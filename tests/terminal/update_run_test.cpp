/*
 * Checks how the terminal front end decides that an update has ended, whether it was completed,
 * and which exit status the program gives. The tests of the two decisions set the window's fields
 * by hand and call the functions directly. The tests of a run hand the updater a command line and
 * let the run drive the window on a virtual event loop, so its timers need no real waiting. The
 * last test needs no window: it separates the terminal's own options from the updater's arguments.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "frontends/terminal/terminal_port_dialog_view.h"
#include "frontends/terminal/terminal_run.h"
#include "frontends/terminal/terminal_window_view.h"
#include "platform/virtual/virtual_clock.h"
#include "platform/virtual/virtual_event_loop.h"
#include "tests/support/listed_serial_ports.h"
#include "tests/support/temp_folder.h"
#include "tests/terminal/support/terminal_fixtures.h"
#include "updater/core/serial_update_sequencer.h"
#include "updater/core/update_window.h"

namespace tervane::terminal {
namespace {

using Step = SerialUpdateSequencer::Step;

// The window with the terminal's views in virtual time. The port view is interactive but
// the virtual loop watches no descriptor, so nobody chooses: only Interrupt ends a selection.
struct RunFixture {
  // Members are built in the order they are declared, whatever the order of this list. The
  // declarations must therefore keep pipe before input, clock before loop, and both views and the
  // ports before the window that takes them; run comes last because it needs the window and the
  // loop.
  explicit RunFixture(std::vector<platform::ComPortEntry> present = {})
      : ports(std::move(present)),
        input(pipe.readEnd()),
        output(out, false),
        loop(clock),
        view(loop, output, input, BoxAnswers::kSafeDefault),
        portView(loop, output, input, true),
        window(view, portView, loop, ports),
        run(window, loop) {
    // The port view gets its dialog only now, because the window that owns the dialog is itself
    // built from that view.
    portView.Attach(window.comportDlg);
  }

  // The command line as the updater reads it.
  void Launch(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "tervane-update");
    std::vector<const char*> argv;
    // These pointers refer to the strings inside arguments, so the program name has to be inserted
    // before this loop: a later insertion could move the strings and leave the pointers dangling.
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

// Each row sets up the state that an update leaves behind, and several rows differ from a
// neighbour in little more than the log. Step 22 at progress 100 does not count with code 75
// alone, but does once 54 follows it. Code 28 after 43 at progress 100 counts as completed, while
// 28 after 44 at progress 80 does not.
TEST(UpdateCompleted, OnlyTheSuccessfulEndsOfThePathsCount) {
  struct Case {
    const char* what;
    int protocol;
    std::vector<int> logCodes;
    const char* caption;
    bool running;
    bool serialPath;
    int step;
    int progress;
    bool completed;
  };
  const Case cases[] = {
      {"framed path, step 11 then end step", 1310, {49, 54}, "Finish", true, true, 12, 100, true},
      {"run-application request unanswered", 1310, {52, 54}, "Finish", true, true, 12, 100, true},
      {"NVM path step 20", 100, {56, 54}, "Finish", true, true, 12, 100, true},
      {"HID or Ethernet end", 8750, {54}, "Finish", false, true, 9, 100, true},
      {"485 upload end step 22", 485, {75, 54}, "Stop", false, true, 22, 100, true},
      {"raw-row path reset after all rows", 1094, {43, 28}, "Quit", true, true, 12, 100, true},
      {"verify failed", 1310, {50}, "Quit", true, true, 12, 97, false},
      {"wrong device", 1310, {51}, "Quit", true, true, 36, 0, false},
      {"stopped while running", 1310, {42}, "Stop", true, true, 8, 40, false},
      {"cancelled selection", 1310, {55}, "Quit", false, true, 23, 0, false},
      {"485 failed before its end", 485, {46}, "Quit", true, true, 12, 50, false},
      {"step 22 without complete", 485, {75}, "Stop", false, true, 22, 100, false},
      {"raw-row wrong device", 1094, {37, 37}, "Quit", true, true, 12, 5, false},
      {"raw-row rebooting after failure", 1094, {44, 28}, "Quit", true, true, 12, 80, false},
      {"HID path reset Finish to Quit", 8750, {54, 88}, "Quit", false, true, 10, 100, false},
      {"Ethernet finish reply", 180, {43, 54}, "Finish", false, true, 15, 100, true},
      {"Ethernet finish reply lost", 180, {43, 45}, "Quit", false, false, 0, 97, false},
      {"Ethernet data rejected", 180, {44, 81, 44}, "Quit", false, false, 0, 40, false},
      {"Ethernet erase failed", 180, {36, 40}, "Quit", false, true, 0, 0, false},
  };
  for (const Case& c : cases) {
    // A new fixture for each row keeps the log codes of one case from deciding the next.
    RunFixture f;
    f.window.image.header().BootLoaderProtocol = static_cast<std::uint16_t>(c.protocol);
    for (int code : c.logCodes) f.window.catalogue.LogMessage(static_cast<std::uint16_t>(code));
    f.window.SetQuitCaption(c.caption);
    f.window.running = c.running;
    f.window.serialPath = c.serialPath;
    f.window.UpdateStep = static_cast<std::uint16_t>(c.step);
    f.window.SetProgress(c.progress);
    EXPECT_EQ(UpdateCompleted(f.window), c.completed) << c.what;
  }
}

// A step number decides nothing without the two flags. At kPortSelection the update has ended when
// running is clear, but not when it is set. With serialPath clear, steps 12 and 15 are still going
// on while running is set, and step 0 with both flags clear is an end.
TEST(UpdateEnded, EndStepsAndStoppedPaths) {
  struct Case {
    bool running;
    bool serialPath;
    int step;
    bool ended;
  };
  const Case cases[] = {
      {true, true, Step::kEnd, true},
      {true, true, Step::kEndAfterRestart, true},
      {false, true, Step::kUploadDone, true},
      {false, true, Step::kPortSelection, true},
      {true, true, Step::kProbe, false},
      {true, true, Step::kPortSelection, false},
      {true, false, 12, false},  // the HID path's step 12 clears the running flag itself
      {false, false, 0, true},   // the Ethernet path's abort leaves the serial flag clear
      {true, false, 15, false},  // the Ethernet path waiting for the finish reply
  };
  for (const Case& c : cases) {
    RunFixture f;
    f.window.running = c.running;
    f.window.serialPath = c.serialPath;
    f.window.UpdateStep = static_cast<std::uint16_t>(c.step);
    EXPECT_EQ(UpdateEnded(f.window), c.ended) << c.step << " " << c.running;
  }
}

// The two refusals reach the operator by different ways: an image that cannot be opened is
// reported in the log, a missing unit in a box, which the terminal prints as its title in brackets
// with the text on the next line. In both cases Run has to return without any input.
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
    // Timer 77 belongs to the test. It fires 500 ms of virtual time into the run, while the port
    // selection is waiting, and kills itself first so that Interrupt is called just once.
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
    // The 75 ms must fall after the window's first tick and before its second, so a change of the
    // tick period means choosing this number again.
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

// The terminal's options are picked out from among the updater's arguments until a bare --, which
// is dropped as well. What follows it is passed on even if it looks like an option, as --odd does
// here. The program name stays in front, where the updater's parser expects it.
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
  // An option the terminal does not know is an error and is not left for the updater to make sense
  // of.
  const char* unknown[] = {"tervane-update", "--port-dir", "x"};
  EXPECT_NE(ParseTerminalOptions(3, unknown).error, "");
  // The question mark is left to the updater, while --help is taken out and sets the help flag.
  const char* help[] = {"tervane-update", "?", "--help"};
  const TerminalOptions helpOptions = ParseTerminalOptions(3, help);
  EXPECT_TRUE(helpOptions.help);
  EXPECT_EQ(helpOptions.updaterArguments, (std::vector<std::string>{"tervane-update", "?"}));
}

}  // namespace
}  // namespace tervane::terminal
