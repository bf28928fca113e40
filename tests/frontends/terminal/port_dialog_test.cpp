/*
 * Chooses a serial port through lines typed into a pipe, and checks the chosen port, the printed
 * text and how the selection ends. SelectionRun joins the real window and sequencer to the
 * terminal's views, with COM5 and COM9 listed. Its Select writes the input first and then starts
 * the update from within the loop, where the open dialog reads it. The last test works on the port
 * view alone, without the window.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "frontends/terminal/terminal_port_dialog_view.h"
#include "frontends/terminal/terminal_window_view.h"
#include "tests/support/listed_serial_ports.h"
#include "tests/support/temp_folder.h"
#include "tests/frontends/terminal/support/terminal_fixtures.h"
#include "updater/window/serial_update_sequencer.h"
#include "updater/window/update_window.h"

namespace tervane::terminal {
namespace {

// The real window and sequencer with the terminal's views, on the real loop, with a pipe for
// the operator's keyboard. Start opens the selection (no port given) and returns when the
// dialog has ended; the step timer drives it in between.
struct SelectionRun {
  // One flag sets both views: without an operator, boxes take their safe default and the port view
  // does not ask.
  explicit SelectionRun(bool interactive = true)
      : ports(std::vector<platform::ComPortEntry>{{5, "/dev/fake5"}, {9, "/dev/fake9"}}),
        input(pipe.readEnd()),
        output(out, false),
        view(loop, output, input, interactive ? BoxAnswers::kAsk : BoxAnswers::kSafeDefault),
        portView(loop, output, input, interactive),
        window(view, portView, loop, ports) {
    portView.Attach(window.comportDlg);
    // A box interrupts the port question with its own prompt, so the question is printed again
    // once the box is answered.
    view.SetAfterAskedBox([this] { portView.Reprompt(); });
    test::WriteImage(dir.Path("unit.eec"), 1310, 674);
    UpdaterLaunch launch;
    launch.fileNameMode = kFileNameCommandLine;
    window.ApplyLaunch(launch);
    // The launch names no file, so the image is set on the window directly.
    window.imageFileName = dir.Path("unit.eec");
  }

  void Select(const std::string& typed, bool closeInput = true) {
    pipe.Type(typed);
    if (closeInput) pipe.CloseWriteEnd();
    window.OnInitDialog();
    // OnStart returns only after the selection has ended, so Quit stops the loop right then,
    // before the sequencer takes further steps.
    loop.Post([this] {
      window.OnStart();
      loop.Quit(0);
    });
    loop.Run();
  }

  bool Aborted() const {
    return !window.running &&
           window.catalogue.LogText().find("Update Aborted.\r\n") != std::string::npos;
  }

  test::TempFolder dir;
  test::ListedSerialPorts ports;
  test::InputPipe pipe;
  TerminalInput input;
  std::ostringstream out;
  TerminalOutput output;
  test::RealEventLoop loop;
  TerminalWindowView view;
  TerminalPortDialogView portView;
  CNvFirmwareUpdaterDlg window;
};

TEST(TerminalPortSelection, ListNumberOrComNameChoosesAndConnects) {
  struct Case {
    const char* typed;
    int port;
  };
  // "2" is the place in the list and gives COM9, not port 2; a port's own number counts only with
  // its COM name.
  for (const Case& c : {Case{"2\n", 9}, Case{" 1 \n", 5}, Case{"COM9\n", 9}}) {
    SelectionRun run;
    run.Select(c.typed);
    EXPECT_EQ(run.window.portList.chosenPort, c.port) << c.typed;
    EXPECT_EQ(run.window.UpdateStep, SerialUpdateSequencer::kProbe) << c.typed;
    EXPECT_TRUE(run.window.running);
    EXPECT_EQ(run.window.QuitCaption(), "Stop");
    EXPECT_NE(run.out.str().find("Select Virtual Com Port\n1. Please select COM port then click "
                                 "Connect button\n"),
              std::string::npos);
    EXPECT_NE(run.out.str().find("com-port list:\n  1) COM5  /dev/fake5\n  2) COM9  /dev/fake9\n"
                                 "Port number (or t = try later, q = cancel): "),
              std::string::npos);
  }
}

TEST(TerminalPortSelection, TryLaterCancelAndEndOfInputAbort) {
  // In the last input neither entry is in the list, so it is the end of input that aborts.
  for (const char* typed : {"t\n", "q\n", "", "7\nx\n"}) {
    SelectionRun run;
    run.Select(typed);
    EXPECT_TRUE(run.Aborted()) << typed;
    // Try-Later goes through the sequencer's end step; the close box ends the dialog itself.
    if (typed[0] == 't') {
      EXPECT_EQ(run.window.UpdateStep, SerialUpdateSequencer::kEnd);
    }
    EXPECT_EQ(run.window.portList.chosenPort, -1) << typed;
    EXPECT_FALSE(run.window.IsStartEnabled());
  }
}

TEST(TerminalPortSelection, WrongEntriesAskAgainAndConnectWithoutChoiceWarnsOnce) {
  SelectionRun run;
  // Unknown text, a number beyond the list, Connect with nothing chosen (box 4, answered with
  // Enter), Connect again (no second box), then a choice.
  run.Select("x\n7\nc\n\nc\n1\n");
  // The closing "1" picks the first entry, which shows that the earlier wrong entries left the
  // question open.
  EXPECT_EQ(run.window.portList.chosenPort, 5);
  const std::string& shown = run.out.str();
  EXPECT_NE(shown.find("\"x\" is not in the list.\n"), std::string::npos);
  EXPECT_NE(shown.find("\"7\" is not in the list.\n"), std::string::npos);
  const std::string box = "Please select COM port from the list, first, then click the Connect";
  ASSERT_NE(shown.find(box), std::string::npos);
  // Searching on from just after the first match finds nothing, so the second Connect did not
  // repeat the box.
  EXPECT_EQ(shown.find(box, shown.find(box) + 1), std::string::npos);
  // After the box the port is asked for again.
  EXPECT_NE(shown.find("Press Enter to continue: Port number (or t = try later, q = cancel): "),
            std::string::npos);
}

TEST(TerminalPortSelection, LinesAfterTheChoiceStayForLaterQuestions) {
  SelectionRun run;
  run.Select("2\ny\n");
  ASSERT_EQ(run.window.portList.chosenPort, 9);
  std::string line;
  ASSERT_TRUE(run.input.NextLine(line) || (run.input.ReadAvailable(), run.input.NextLine(line)));
  EXPECT_EQ(line, "y");
}

TEST(TerminalPortSelection, WithoutTerminalTheSelectionClosesAtOnce) {
  SelectionRun run(false);
  // The waiting "1" would choose COM5 at a terminal. Here it must not be used, and the list is not
  // even printed.
  run.Select("1\n");
  EXPECT_TRUE(run.Aborted());
  EXPECT_NE(run.out.str().find(TerminalPortDialogView::kNoTerminalText), std::string::npos);
  EXPECT_EQ(run.out.str().find("1) COM5"), std::string::npos);
}

TEST(TerminalPortDialogView, KeepsTheChosenEntryAcrossInsertsAndDeletes) {
  test::RealEventLoop loop;
  test::InputPipe pipe;
  TerminalInput input(pipe.readEnd());
  std::ostringstream out;
  TerminalOutput output(out, false);
  TerminalPortDialogView view(loop, output, input, true);
  view.InsertItem(0, "COM5", "");
  view.InsertItem(1, "COM9", "");
  EXPECT_EQ(view.CurrentSelection(), -1);
  CComportDlg dialog(view);
  view.Attach(dialog);
  view.HandleLine("2");  // not running: only the selection moves
  EXPECT_EQ(view.CurrentSelection(), 1);
  // The selection follows its entry, not its position: COM3 put in front moves COM9 from 1 to 2,
  // and deleting COM3 moves it back.
  view.InsertItem(0, "COM3", "");
  EXPECT_EQ(view.CurrentSelection(), 2);
  view.DeleteItem(0);
  EXPECT_EQ(view.CurrentSelection(), 1);
  // This deletes the chosen entry itself, so nothing is selected afterwards and COM5 does not take
  // its place.
  view.DeleteItem(1);
  EXPECT_EQ(view.CurrentSelection(), -1);
  EXPECT_EQ(view.ItemCount(), 1);
}

}  // namespace
}  // namespace tervane::terminal
