// The "Ethernet Connection" dialog on the terminal: what it prints, and how the target is chosen
// (by --target, by the operator's typed number, or by nobody).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "frontends/terminal/terminal_ethernet_dialog_view.h"
#include "frontends/terminal/terminal_port_dialog_view.h"
#include "frontends/terminal/terminal_run.h"
#include "frontends/terminal/terminal_window_view.h"
#include "platform/virtual/virtual_event_loop.h"
#include "platform/virtual/virtual_network.h"
#include "platform/virtual/virtual_serial.h"
#include "sim/simulated_network_unit.h"
#include "tests/support/temp_folder.h"
#include "tests/frontends/terminal/support/terminal_fixtures.h"
#include "tools/image/pack.h"
#include "updater/core/command_line.h"
#include "updater/core/message_view.h"
#include "updater/ethernet/ethernet_update_path.h"
#include "updater/ethernet/firewall_query.h"
#include "updater/window/update_window.h"

namespace tervane::terminal {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The real window and Ethernet path with the terminal's views, in virtual time on a simulated
// network, without a terminal: boxes are answered by --yes, the target by --target or nobody.
struct NetworkRun {
  // The image header carries this bare name, and Run writes the file under it in the temporary
  // folder, which the constructor makes the current one.
  static constexpr const char* kFileName = "unit.bin";

  // Views and dialogs refer to each other. The views are built first and handed to the window and
  // the Ethernet path, and only then are the dialogs, which those two own, attached to their
  // views.
  explicit NetworkRun(std::optional<std::string> target)
      : host(network.AddHost("192.168.1.10")),
        input(pipe.readEnd()),
        output(out, false),
        view(loop, output, input, BoxAnswers::kYes),
        portView(loop, output, input, false),
        ethernetView(loop, output, input, false, std::move(target)),
        window(view, portView, loop, ports),
        previousFolder(std::filesystem::current_path()) {
    std::filesystem::current_path(folder.path());
    portView.Attach(window.comportDlg);
    auto ethernet = std::make_unique<EthernetUpdatePath>(window, host, firewall, ethernetView);
    // Kept before ownership moves to the window. The pointer is good until the window is given
    // another path, as the destructor does.
    path = ethernet.get();
    ethernetView.Attach(path->dialog());
    window.SetEthernetPath(std::move(ethernet));
  }

  // The path goes first, as it works with the host, the firewall and the view held here. The units
  // are withdrawn from the network before they are destroyed, and the old folder is restored
  // before the temporary one, a member, is cleaned up.
  ~NetworkRun() {
    window.SetEthernetPath(nullptr);
    for (auto& unit : units) network.RemovePeer(unit.get());
    std::filesystem::current_path(previousFolder);
  }

  // Adds a unit that either runs its application or is already up in its bootloader. The returned
  // reference stays valid when more units are added, because the vector holds pointers.
  sim::SimulatedNetworkUnit& AddUnit(const std::string& address, const std::string& tag,
                                     bool inBootloader) {
    sim::SimulatedNetworkUnitConfig config;
    config.address = address;
    config.tag = tag;
    config.startInBootloader = inBootloader;
    units.push_back(std::make_unique<sim::SimulatedNetworkUnit>(config));
    network.AddPeer(address, units.back().get());
    // Besides its own address the unit joins the group address, so that what is sent to the group
    // reaches it too.
    network.JoinGroup(address, sim::SimulatedNetworkUnit::kGroup);
    return *units.back();
  }

  // Starts the update as `tervane-update IMAGE` does and runs it to its end.
  void Run() {
    // The enable and reboot commands of the image come from the default unit configuration, which
    // AddUnit leaves unchanged, so the image and the simulated units agree on them.
    const sim::SimulatedNetworkUnitConfig unitConfig;
    image_tool::PackOptions options;
    options.protocol = 180;
    options.name = kFileName;
    options.enable = unitConfig.enableCommand;
    options.reboot = unitConfig.rebootCommand;
    options.probe = "?";
    options.errorReply = "?";
    std::vector<std::string> lines;
    std::string error;
    // A failed ASSERT leaves Run only, and the calling test goes on to its own checks.
    ASSERT_TRUE(image_tool::BuildHeaderLines(options, lines, error)) << error;
    ASSERT_TRUE(image_tool::WriteImageFile(folder.Path("update.eec"), lines, error)) << error;
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the update reads it.
    std::ofstream(folder.Path(kFileName), std::ios::binary)
        << std::string(file.begin(), file.end());

    const std::string image = folder.Path("update.eec");
    const char* argv[] = {"tervane-update", image.c_str()};
    window.ApplyLaunch(ParseCommandLine(2, argv));
    window.OnInitDialog();
    window.autoStart = true;
    // The window is also not running before it has started, so autoStart must have been cleared as
    // well for the update to count as ended. The limit is ten minutes of virtual time.
    ASSERT_TRUE(
        loop.RunUntil([this] { return !window.autoStart && !window.running; }, 10 * 60 * 1000));
  }

  bool Completed() const { return window.QuitCaption() == CNvFirmwareUpdaterDlg::kFinishText; }
  bool Aborted() const { return Contains(window.catalogue.LogText(), "Update Aborted.\r\n"); }

  // Members are built in this order and destroyed in reverse. The loop needs the clock, the
  // network needs the loop, and the views need the loop, output and input, so each stands after
  // what it uses.
  test::TempFolder folder;
  platform::VirtualClock clock;
  platform::VirtualEventLoop loop{clock};
  platform::VirtualNetwork network{loop};
  platform::VirtualNetworkHost& host;
  platform::VirtualSerialPorts ports{clock};
  AbsentFirewallManager firewall;
  test::InputPipe pipe;
  TerminalInput input;
  std::ostringstream out;
  TerminalOutput output;
  TerminalWindowView view;
  TerminalPortDialogView portView;
  TerminalEthernetDialogView ethernetView;
  CNvFirmwareUpdaterDlg window;
  EthernetUpdatePath* path = nullptr;
  std::vector<std::unique_ptr<sim::SimulatedNetworkUnit>> units;
  // Round brackets make this 50 bytes of 0x5A; a braced list would make a vector of two elements.
  std::vector<std::uint8_t> file = std::vector<std::uint8_t>(50, 0x5A);
  std::filesystem::path previousFolder;
};

TEST(TerminalEthernetDialog, PrintsTheUnitsAsTheyAnswerAndConfirmsTheTargetOption) {
  NetworkRun run("T002");
  // Both units run their application and answer the query, so the tag given to the run is what
  // decides between them.
  sim::SimulatedNetworkUnit& first = run.AddUnit("192.168.1.50", "T001", false);
  sim::SimulatedNetworkUnit& second = run.AddUnit("192.168.1.51", "T002", false);
  run.Run();

  EXPECT_TRUE(run.Completed());
  EXPECT_EQ(second.receivedFile(), run.file);
  // The unit that was not chosen must not get any command, since a command could take it out of
  // its application.
  EXPECT_TRUE(first.commands().empty());
  EXPECT_EQ(second.commands().size(), 2u);
  const std::string& shown = run.out.str();
  EXPECT_TRUE(Contains(shown,
                       "Ethernet Connection\n"
                       "QVLED #:T001 \n"
                       "Mac Address: 00-04-A3-10-20-30 \n"
                       "IP Address:  192.168.1.50\n"
                       "-------------------------------\n"))
      << shown;
  EXPECT_TRUE(Contains(shown, "QVLED #:T002 \n"));
  // One space follows the colon here and two in the unit's block above, so this matches a
  // different line.
  EXPECT_TRUE(Contains(shown, "IP Address: 192.168.1.50\n"));
  // NotInList is offered after the units that answered, so its number depends on how many there
  // are: 3 with two units.
  EXPECT_TRUE(Contains(shown,
                       "Select Target:\n  1) T001\n  2) T002\n  3) NotInList\n"
                       "Confirm Selected TAG: T002\n"))
      << shown;
  // Power-on discovery's block follows, once the unit is up in its bootloader.
  EXPECT_TRUE(Contains(shown, "Target address: 230.10.10.11\nLIA ID:                1234\n"));
  EXPECT_TRUE(Contains(shown, "Update Complete!"));
}

// How the dialog ends when the choice is not the operator's to make here.
TEST(TerminalEthernetDialog, TargetOptionOrNobodyDecides) {
  struct Case {
    const char* what;
    std::optional<std::string> target;
    std::vector<const char*> tags;  // units running their application
    // When the dialog lets the update go on, this unit is the one that can take the file without
    // being told to restart.
    bool unitInBootloader;          // one more unit, up in its bootloader at 192.168.1.60
    bool completes;
    // Text that must appear in the output: the confirmed choice, the reason for stopping, or the
    // list.
    const char* shown;
  };
  const Case cases[] = {
      {"none: the unit in its bootloader",
       "none",
       {"T001"},
       true,
       true,
       "Confirm Selected TAG: NotInList\n"},
      {"a tag nobody answered with",
       "T009",
       {"T001"},
       true,
       false,
       "--target T009: no unit with this tag answered.\n"},
      {"a tag two units answered with",
       "T001",
       {"T001", "T001"},
       true,
       false,
       "--target T001: more than one unit answered with this tag.\n"},
      {"no target and no terminal",
       std::nullopt,
       {"T001"},
       true,
       false,
       TerminalEthernetDialogView::kNoTerminalText},
      // Nobody needs to choose when no unit answers the query: power-on discovery finds it.
      {"no answer at all", std::nullopt, {}, true, true, "Select Target:\n  1) 1234\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetworkRun run(c.target);
    std::vector<sim::SimulatedNetworkUnit*> running;
    int address = 50;
    for (const char* tag : c.tags) {
      running.push_back(&run.AddUnit("192.168.1." + std::to_string(address++), tag, false));
    }
    sim::SimulatedNetworkUnit& booted = run.AddUnit("192.168.1.60", "B001", c.unitInBootloader);
    run.Run();

    EXPECT_EQ(run.Completed(), c.completes);
    // A run must end as completed or as aborted, and not as both or neither.
    EXPECT_EQ(run.Aborted(), !c.completes);
    // An aborted run must not have sent a single byte of the file to the unit that was ready for
    // it.
    EXPECT_EQ(booted.receivedFile(), c.completes ? run.file : std::vector<std::uint8_t>{});
    // No unit running its application was told to restart.
    for (sim::SimulatedNetworkUnit* unit : running) EXPECT_TRUE(unit->commands().empty());
    EXPECT_TRUE(Contains(run.out.str(), c.shown)) << run.out.str();
  }
}

// The dialog with the operator at a terminal (a pipe here), on the real loop. The list is filled
// as the sequencer fills it, and its confirmation ends the dialog as a capture would.
struct TypedChoice {
  explicit TypedChoice(std::optional<std::string> target = std::nullopt)
      : input(pipe.readEnd()),
        output(out, false),
        view(loop, output, input, true, std::move(target)),
        dialog(view) {
    view.Attach(dialog);
  }

  // Types the lines, runs the dialog to its end and returns its result. All input is written and
  // closed beforehand, so a dialog that is still asking after the last line meets the end of input
  // and cannot hang.
  int Choose(const std::string& typed) {
    pipe.Type(typed);
    pipe.CloseWriteEnd();
    // Posted, so that the list is filled from within the loop that DoModal runs. Confirming is
    // enabled last, when all three entries are there to be shown.
    loop.Post([this] {
      view.InsertTarget(0, "T001");
      view.InsertTarget(1, "T002");
      view.InsertTarget(2, "NotInList");
      view.EnableConfirm(true);
    });
    // Confirming does not close the dialog by itself. This timer looks every 50 ms, notes the
    // selection and then ends the dialog; after a cancel the selection keeps its starting value.
    loop.SetTimer(7, 50, [this](platform::EventLoop::TimerId) {
      if (dialog.confirmed()) {
        selection = view.TargetSelection();
        dialog.EndDialog(kIdOk);
      }
    });
    const int result = dialog.DoModal();
    // The callback uses this object, so the timer must not outlive the call.
    loop.KillTimer(7);
    return result;
  }

  test::InputPipe pipe;
  TerminalInput input;
  std::ostringstream out;
  TerminalOutput output;
  test::RealEventLoop loop;
  TerminalEthernetDialogView view;
  CEthernetDlg dialog;
  int selection = -2;
};

TEST(TerminalEthernetDialog, TypedNumberConfirmsItsEntryAndQOrTheEndStops) {
  struct Case {
    const char* typed;
    int result;
    int selection;  // -2: never confirmed
  };
  // Numbers count from 1 and selections from 0, so "2" gives 1. Spaces around a number are
  // ignored, wrong entries ask again, and the "2" after "q" comes too late to choose anything.
  for (const Case& c :
       {Case{"2\n", kIdOk, 1}, Case{"\n 3 \n", kIdOk, 2}, Case{"x\n9\n1\n", kIdOk, 0},
        Case{"q\n2\n", kIdCancel, -2}, Case{"", kIdCancel, -2}}) {
    SCOPED_TRACE(c.typed);
    TypedChoice run;
    EXPECT_EQ(run.Choose(c.typed), c.result);
    EXPECT_EQ(run.selection, c.selection);
    EXPECT_EQ(run.dialog.confirmed(), c.selection != -2);
    const std::string& shown = run.out.str();
    EXPECT_TRUE(Contains(shown,
                         "Select Target:\n  1) T001\n  2) T002\n  3) NotInList\n"
                         "Target number (or q = stop): "))
        << shown;
    // Shown once when the choice is asked for, and again for an empty line.
    int lists = 0;
    for (std::size_t at = shown.find("Select Target:"); at != std::string::npos;
         at = shown.find("Select Target:", at + 1)) {
      ++lists;
    }
    // Of these inputs only the one beginning with an empty line shows the list twice. Wrong
    // entries get a message but no new list.
    EXPECT_EQ(lists, c.typed[0] == '\n' ? 2 : 1);
    if (c.typed[0] == 'x') {
      EXPECT_TRUE(Contains(shown, "\"x\" is not in the list.\n"));
      EXPECT_TRUE(Contains(shown, "\"9\" is not in the list.\n"));
    }
  }
}

TEST(TerminalEthernetDialog, TargetOptionNotListedAsksTheOperatorAtATerminal) {
  // The same unknown tag aborts the update when there is no terminal; here the operator is asked
  // instead.
  TypedChoice run("T009");
  EXPECT_EQ(run.Choose("2\n"), kIdOk);
  EXPECT_EQ(run.selection, 1);
  EXPECT_TRUE(Contains(run.out.str(),
                       "--target T009: no unit with this tag answered.\n"
                       "Select Target:\n"));
}

TEST(TerminalEthernetDialog, LinesAfterTheChoiceStayForLaterQuestions) {
  TypedChoice run;
  run.Choose("1\ny\n");
  std::string line;
  // The line after the choice may already be in the input's buffer or still in the pipe, so the
  // buffer is tried first, then filled and tried again.
  ASSERT_TRUE(run.input.NextLine(line) || (run.input.ReadAvailable(), run.input.NextLine(line)));
  EXPECT_EQ(line, "y");
}

TEST(TerminalEthernetDialog, TargetOptionTakesItsValueAndNeedsOne) {
  struct Case {
    std::vector<const char*> argv;
    std::optional<std::string> target;
    bool error;
    std::vector<std::string> updaterArguments;
  };
  const Case cases[] = {
      {{"tervane-update", "--target", "T001", "net.eec"},
       "T001",
       false,
       {"tervane-update", "net.eec"}},
      {{"tervane-update", "--target=none", "net.eec"},
       "none",
       false,
       {"tervane-update", "net.eec"}},
      // The value is the option's even when it looks like an option or an image.
      {{"tervane-update", "--target", "--yes"}, "--yes", false, {"tervane-update"}},
      {{"tervane-update", "net.eec", "--target"},
       std::nullopt,
       true,
       {"tervane-update", "net.eec"}},
      {{"tervane-update", "--target="}, "", true, {"tervane-update"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    const TerminalOptions options =
        ParseTerminalOptions(static_cast<int>(c.argv.size()), c.argv.data());
    // A missing value leaves the target unset, while "--target=" sets it to an empty text. Both
    // are errors.
    EXPECT_EQ(options.target, c.target);
    EXPECT_EQ(!options.error.empty(), c.error);
    EXPECT_EQ(options.updaterArguments, c.updaterArguments);
    // In the third case "--yes" is the target's value, so it must not also switch on the automatic
    // answers.
    EXPECT_FALSE(options.yes);
  }
  EXPECT_NE(std::string(kTerminalHelpText).find("--target TAG"), std::string::npos);
}

}  // namespace
}  // namespace tervane::terminal
