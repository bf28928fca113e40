#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/utf8_text.h"

namespace tervane::terminal {

// Text for a terminal: "\r\n" becomes "\n", a carriage return on its own is dropped, and
// control characters other than tab and line feed (C0, DEL and the C1 range) become '?'. Log
// texts carry 8-bit names from image files; a raw escape sequence in one must not be able to
// rewrite the operator's screen.
using text::ToTerminalText;

// Everything tervane-update writes to stdout goes through here, so that the one-line status
// (progress bar and address read-out) always stays below the log lines and never overwrites
// or splits them. The status line is drawn only when `statusLine` is set (stdout is a terminal).
class TerminalOutput {
 public:
  TerminalOutput(std::ostream& out, bool statusLine) : out_(out), statusLine_(statusLine) {}

  // Writes updater text (see ToTerminalText) above the status line.
  void Write(std::string_view text);

  // Writes a question that the operator answers on the same line; the status line stays away
  // until the answer is in (AnswerTyped or Write).
  void WritePrompt(std::string_view prompt);
  // The operator's Enter has ended the prompt's line on the terminal.
  void AnswerTyped();

  // The status line's new content; drawn at once when status lines are on.
  void SetStatus(std::string status);

  // Keeps the status line away (while a selection is asked) or lets it back.
  void SuspendStatus(bool suspended);

  // The end of the program's output: the status line keeps its last state on a line of its
  // own and an unfinished log line is ended.
  void Finish();

  bool statusShown() const { return statusShown_; }

 private:
  void ClearStatus();
  void DrawStatus();
  void Emit(std::string_view converted);

  std::ostream& out_;
  bool statusLine_;
  std::string status_;
  bool statusShown_ = false;
  bool suspended_ = false;
  bool prompting_ = false;
  // The last text written did not end its line (a log text without its own line end).
  bool midLine_ = false;
};

// "[#########           ]  42%  Processing Address: 01F40"
std::string FormatStatus(int progress, const std::string& addressText);

}  // namespace tervane::terminal
