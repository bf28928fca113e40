#include "frontends/terminal/terminal_output.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tervane::terminal {
namespace {

TEST(ToTerminalText, LineEndsAndControlCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"Update Complete!\r\n", "Update Complete!\n"},
      {"  Command Line Options: \n\r 1) COMx", "  Command Line Options: \n 1) COMx"},
      {"a\rb", "ab"},
      {"tab\tkept", "tab\tkept"},
      {"name \x1b[2Jx", "name ?[2Jx"},     // an escape from an image file's name field
      {"bell\x07 del\x7f", "bell? del?"},  // other C0 controls and DEL
      {"c1 \xc2\x9b"
       "31m",
       "c1 ?31m"},                                       // U+009B (CSI) as Latin-1 mapped to UTF-8
      {"caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0"},  // printable UTF-8 stays
  };
  for (const Case& c : cases) EXPECT_EQ(ToTerminalText(c.in), c.out) << c.in;
}

TEST(FormatStatus, BarPercentAndReadOut) {
  EXPECT_EQ(FormatStatus(42, "Processing Address: 01F40"),
            "[########            ]  42%  Processing Address: 01F40");
  EXPECT_EQ(FormatStatus(100, "x"), "[####################] 100%  x");
  EXPECT_EQ(FormatStatus(-5, ""), "[                    ]   0%  ");
}

TEST(TerminalOutput, WithoutTerminalThereIsNoStatusLine) {
  std::ostringstream out;
  TerminalOutput output(out, false);
  output.SetStatus("status");
  output.Write("one\r\n");
  output.SetStatus("status 2");
  output.Write("two\r\n");
  output.Finish();
  EXPECT_EQ(out.str(), "one\ntwo\n");
}

TEST(TerminalOutput, StatusLineStaysBelowTheLogLines) {
  std::ostringstream out;
  TerminalOutput output(out, true);
  output.SetStatus("S1");
  output.Write("one\r\n");
  output.SetStatus("S2");
  output.Finish();
  EXPECT_EQ(out.str(),
            "\rS1\033[K"
            "\r\033[K"
            "one\n"
            "\rS1\033[K"
            "\r\033[K"
            "\rS2\033[K"
            "\n");
}

TEST(TerminalOutput, TextWithoutLineEndIsNotOverwrittenByTheStatusLine) {
  // Code 76 ends without a line end. The status line must not land on (and erase) its last
  // line; the next log text then starts where the status line was.
  std::ostringstream out;
  TerminalOutput output(out, true);
  output.SetStatus("S");
  output.Write("one \r\nClose this application and try again.");
  output.Write("next\r\n");
  EXPECT_EQ(out.str(),
            "\rS\033[K"
            "\r\033[K"
            "one \nClose this application and try again."
            "\n\rS\033[K"
            "\r\033[K"
            "next\n"
            "\rS\033[K");
}

TEST(TerminalOutput, PromptKeepsTheStatusLineAwayUntilAnswered) {
  std::ostringstream out;
  TerminalOutput output(out, true);
  output.SetStatus("S");
  output.WritePrompt("Answer [y/n]: ");
  output.SetStatus("S2");  // a change while asking is drawn only after the answer
  const std::string asked = out.str();
  EXPECT_EQ(asked, "\rS\033[K\r\033[KAnswer [y/n]: ");
  output.AnswerTyped();
  EXPECT_EQ(out.str(), asked + "\rS2\033[K");
}

TEST(TerminalOutput, TextAfterAnUnansweredPromptStartsItsOwnLine) {
  std::ostringstream out;
  TerminalOutput output(out, false);
  output.WritePrompt("Port number: ");
  output.Write("com-port list:\r\n");
  output.Finish();
  EXPECT_EQ(out.str(), "Port number: \ncom-port list:\n");
}

TEST(TerminalOutput, FinishEndsAnUnfinishedLine) {
  std::ostringstream out;
  TerminalOutput output(out, false);
  output.Write("Close this application and try again.");
  output.Finish();
  EXPECT_EQ(out.str(), "Close this application and try again.\n");
}

}  // namespace
}  // namespace tervane::terminal
