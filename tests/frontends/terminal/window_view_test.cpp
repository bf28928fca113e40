/*
 * Feeds log text, message boxes and progress to the terminal's window view and compares what it
 * prints to a string stream. Log messages go from the catalogue to the view and on through the
 * output, while answers to boxes come in from a pipe in place of stdin. Each case builds a fresh
 * fixture, so no printed text or typed line carries over from one to the next.
 */
#include <gtest/gtest.h>

#include <sstream>

#ifdef _WIN32
#include <windows.h>
#endif

#include "frontends/terminal/terminal_window_view.h"
#include "platform/virtual/virtual_clock.h"
#include "platform/virtual/virtual_event_loop.h"
#include "tests/frontends/terminal/support/terminal_fixtures.h"
#include "updater/core/message_catalogue.h"

namespace tervane::terminal {
namespace {

struct ViewFixture {
  explicit ViewFixture(BoxAnswers answers, bool terminal = false)
      : input(pipe.readEnd()),
        output(out, terminal),
        loop(clock),
        view(loop, output, input, answers),
        catalogue(view) {}

  // Members are built in this order: the pipe before the input that takes its descriptor, the
  // stream before the output, and the view before the catalogue that logs to it.
  platform::VirtualClock clock;
  test::InputPipe pipe;
  TerminalInput input;
  std::ostringstream out;
  TerminalOutput output;
  platform::VirtualEventLoop loop;
  TerminalWindowView view;
  MessageCatalogue catalogue;
};

TEST(TerminalWindowView, PrintsWhatTheLogGainedOnlyAndStartsAgainAfterStartEmptiesIt) {
  ViewFixture f(BoxAnswers::kSafeDefault);
  f.catalogue.LogMessage(LogCode::kUpdatingNvm);
  f.catalogue.LogMessage(LogCode::kUpdateComplete);
  EXPECT_EQ(f.out.str(), "Updating NVM, Please Wait...\nUpdate Complete!\n");

  f.out.str("");
  f.catalogue.ClearLog();  // Start
  // The same message as before the clear: if the view still counted the old text as printed, this
  // line would be missing.
  f.catalogue.LogMessage(LogCode::kUpdateComplete);
  EXPECT_EQ(f.out.str(), "Update Complete!\n");

  // A log that is replaced by another of the same length is printed whole, not skipped.
  f.out.str("");
  // ShowLog is given the whole log each time. The second text begins with the first, so only its
  // added "x" line is printed.
  f.view.ShowLog("Update Aborted.\r\n");
  f.view.ShowLog("Update Aborted.\r\nx\r\n");
  EXPECT_EQ(f.out.str(), "Update Aborted.\nx\n");
}

TEST(TerminalWindowView, PrintedLogReadsAsTheLogBoxDoes) {
  // Whatever the steps log, the lines printed are the log text itself, line ends converted,
  // also around code 76, which has no line end of its own.
  ViewFixture f(BoxAnswers::kSafeDefault);
  for (LogCode code : {LogCode::kUpdatingNvm, LogCode::kSeveralUnitsDiscovered,
                       LogCode::kUpdateAborted, LogCode::kProcessorFound}) {
    f.catalogue.LogMessage(code);
  }
  // The literal is split because a hex escape takes in every hex digit that follows it, and "C"
  // would be read as one.
  f.catalogue.LogMessage(LogCode::kProcessorFound,
                         std::string_view("P\x1b"
                                          "C"),
                         3);
  EXPECT_EQ(f.out.str(), ToTerminalText(f.catalogue.LogText()));
  EXPECT_NE(f.out.str().find("try again.Update Aborted.\n"), std::string::npos);
  // The comparison above would also hold if the conversion itself let the escape through, so the
  // raw byte is looked for separately.
  EXPECT_EQ(f.out.str().find('\x1b'), std::string::npos);
}

TEST(TerminalWindowView, BoxesAnsweredWithoutTerminal) {
  struct Case {
    BoxAnswers answers;
    unsigned style;
    int expected;
    const char* printed;
  };
  // An OK box has one possible answer, so it prints no reason under any setting. For the other
  // styles the setting decides and is named: a yes/no box gives No by default, Yes with kYes and
  // No with kNo.
  const Case cases[] = {
      {BoxAnswers::kSafeDefault, kMbOk | kMbIconWarning, kIdOk, "Answer: OK\n"},
      {BoxAnswers::kSafeDefault, kMbYesNo | kMbIconQuestion, kIdNo,
       "Answer: No (no terminal to ask on; see --yes)\n"},
      {BoxAnswers::kSafeDefault, kMbOkCancel, kIdCancel,
       "Answer: Cancel (no terminal to ask on; see --yes)\n"},
      {BoxAnswers::kYes, kMbYesNo, kIdYes, "Answer: Yes (--yes)\n"},
      {BoxAnswers::kYes, kMbOkCancel, kIdOk, "Answer: OK (--yes)\n"},
      {BoxAnswers::kYes, kMbOk, kIdOk, "Answer: OK\n"},
      {BoxAnswers::kNo, kMbYesNo | kMbIconQuestion, kIdNo, "Answer: No (--no)\n"},
      {BoxAnswers::kNo, kMbOkCancel, kIdCancel, "Answer: Cancel (--no)\n"},
      {BoxAnswers::kNo, kMbOk, kIdOk, "Answer: OK\n"},
  };
  for (const Case& c : cases) {
    ViewFixture f(c.answers);
    EXPECT_EQ(f.view.ShowMessageBox("Line one\r\nLine two\r\n", "Warning", c.style), c.expected)
        << c.printed;
    EXPECT_EQ(f.out.str(), std::string("[Warning]\nLine one\nLine two\n") + c.printed);
  }
}

TEST(TerminalWindowView, BoxesAskedOnTheTerminalTakeTheirLinesInOrder) {
  ViewFixture f(BoxAnswers::kAsk);
  int reprompts = 0;
  f.view.SetAfterAskedBox([&] { ++reprompts; });
  // All answers are typed ahead: the empty line for box one, "maybe" and "YES" for box two, "n"
  // for box three, then "x" and "c" for box four. A box that took more than its own lines would
  // starve the next one. "YES" also shows that case does not matter.
  f.pipe.Type("\nmaybe\nYES\nn\nx\nc\n");
  EXPECT_EQ(f.view.ShowMessageBox("Box one", "Warning", kMbOk), kIdOk);
  EXPECT_EQ(f.view.ShowMessageBox("Box two", "Question", kMbYesNo), kIdYes);
  EXPECT_EQ(f.view.ShowMessageBox("Box three", "Question", kMbYesNo), kIdNo);
  EXPECT_EQ(f.view.ShowMessageBox("Box four", "Q", kMbOkCancel), kIdCancel);
  // The callback runs once per box, not once per question: box two asked twice and still counts as
  // one.
  EXPECT_EQ(reprompts, 4);
  const std::string& shown = f.out.str();
  EXPECT_NE(shown.find("[Warning]\nBox one\nPress Enter to continue: "), std::string::npos);
  // "maybe" is no answer: the question is asked again.
  EXPECT_NE(shown.find("Box two\nAnswer [y/n]: Answer [y/n]: "), std::string::npos);
}

TEST(TerminalWindowView, EndOfInputOrInterruptGivesTheSafeAnswer) {
  {
    ViewFixture f(BoxAnswers::kAsk);
    // Nothing was typed, so with the write end closed the first read already finds the end of
    // input, and the second box meets the same end.
    f.pipe.CloseWriteEnd();
    EXPECT_EQ(f.view.ShowMessageBox("Go on?", "Question", kMbYesNo), kIdNo);
    EXPECT_EQ(f.view.ShowMessageBox("Note", "Warning", kMbOk), kIdOk);
    // No Enter was typed after the prompt, so its line is ended before the answer is printed on a
    // line of its own.
    EXPECT_NE(f.out.str().find("Answer [y/n]: \nAnswer: No\n"), std::string::npos);
  }
  {
    // Ctrl-C while a box waits: the box gives up, the typed line stays for later.
    ViewFixture f(BoxAnswers::kAsk);
#ifdef _WIN32
    // Windows: the console's Ctrl+C handler sets a manual-reset event.
    HANDLE interrupt = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // The event is created already set and stays set through both waits below, until ResetEvent.
    TerminalInput input(f.pipe.readEnd(), static_cast<void*>(interrupt));
#else
    test::InputPipe interrupt;
    TerminalInput input(f.pipe.readEnd(), interrupt.readEnd());
    // A byte waiting in this second pipe is the interrupt; the operator's own pipe is still empty
    // when the box asks.
    interrupt.Type("s");
#endif
    // A separate view is needed because the fixture's input was built without an interrupt source.
    TerminalWindowView view(f.loop, f.output, input, BoxAnswers::kAsk);
    EXPECT_EQ(view.ShowMessageBox("Go on?", "Question", kMbYesNo), kIdNo);
    f.pipe.Type("y\n");
    std::string line;
    // The interrupt comes before the typed line, but must not discard it: the same line is fetched
    // below.
    EXPECT_EQ(input.WaitLine(line), TerminalInput::Wait::kInterrupted);
#ifdef _WIN32
    // The line reaches the input through its reading thread: wait for it once the stop is
    // handled.
    ResetEvent(interrupt);
    ASSERT_EQ(input.WaitLine(line), TerminalInput::Wait::kLine);
    CloseHandle(interrupt);
#else
    // The interrupt has not been cleared here, so the line is read directly instead of through
    // WaitLine.
    input.ReadAvailable();
    ASSERT_TRUE(input.NextLine(line));
#endif
    EXPECT_EQ(line, "y");
  }
}

TEST(TerminalWindowView, StatusLineOnlyOnTerminalAndOnlyOnceTheUpdateMoves) {
  for (bool terminal : {false, true}) {
    ViewFixture f(BoxAnswers::kSafeDefault, terminal);
    // What the window's initialisation sets draws nothing.
    f.view.SetProgress(0);
    f.view.SetAddressText("Processing Address: 0000");
    EXPECT_EQ(f.out.str(), "");
    f.view.SetProgress(42);
    f.view.SetAddressText("Processing Address: 01F40");
    // The bar has 20 cells, so 42 percent is 8.4 cells, drawn as 8 filled and 12 blank.
    const std::string status = "[########            ]  42%  Processing Address: 01F40";
    if (terminal) {
      // The progress and the address are set one after the other, so an earlier status may stand
      // before this one in the stream. The carriage return goes back over it and the escape erases
      // whatever is left of a longer line.
      EXPECT_NE(f.out.str().find("\r" + status + "\033[K"), std::string::npos);
    } else {
      EXPECT_EQ(f.out.str(), "");
    }
  }
}

}  // namespace
}  // namespace tervane::terminal
