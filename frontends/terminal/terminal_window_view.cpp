/*
 * Turns the updater's window calls into terminal text and its boxes into answers. Log text and
 * boxes go out through output_, and a box is then answered either from a typed line or by the
 * fixed policy in answers_. Progress and address are kept as state and drawn together as one
 * status line, which stays off until one of them first changes. EndDialog stops the shared event
 * loop.
 */
#include "frontends/terminal/terminal_window_view.h"

#include <cctype>

#include "report/run_events.h"
#include "updater/window/update_window.h"

namespace tervane::terminal {

namespace {

std::string Lower(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// 0x3 counts here too, so such a box is answered Yes or No, never Cancel.
bool IsYesNo(unsigned buttons) {
  return buttons == kMbYesNo || buttons == 0x3;
}

}  // namespace

void TerminalWindowView::ShowLog(const std::string& logText) {
  const std::string_view unseen = UnseenLogText(logText, printedLog_);
  if (!unseen.empty()) output_.Write(unseen);
}

int TerminalWindowView::ShowMessageBox(const std::string& text, const std::string& title,
                                       unsigned style) {
  const unsigned buttons = style & kMbButtonMask;
  // The title line ends in a newline, so back() is valid and an empty text adds no blank line.
  std::string shown = "[" + title + "]\n" + text;
  if (shown.back() != '\n') shown += '\n';
  output_.Write(shown);
  if (answers_ == BoxAnswers::kAsk) {
    const int answer = AskOperator(buttons);
    // Runs even when AskOperator gave up at end of input; automatic answers never read input_, so
    // they skip it.
    if (afterAskedBox_) afterAskedBox_();
    return answer;
  }
  return AnswerWithoutAsking(buttons);
}

int TerminalWindowView::AnswerWithoutAsking(unsigned buttons) {
  int answer = kIdOk;
  const bool yes = answers_ == BoxAnswers::kYes;
  if (IsYesNo(buttons)) {
    answer = yes ? kIdYes : kIdNo;
  } else if (buttons == kMbOkCancel) {
    answer = yes ? kIdOk : kIdCancel;
  }
  std::string why;
  // A plain OK box has one possible answer and gets no reason; under kNo an OK/Cancel box gives
  // kIdCancel with " (--no)".
  if (answer != kIdOk || buttons != kMbOk) {
    why = answers_ == BoxAnswers::kYes  ? " (--yes)"
          : answers_ == BoxAnswers::kNo ? " (--no)"
                                        : " (no terminal to ask on; see --yes)";
  }
  output_.Write(std::string("Answer: ") + report::AnswerName(answer) + why + "\n");
  return answer;
}

int TerminalWindowView::AskOperator(unsigned buttons) {
  const bool yesNo = IsYesNo(buttons);
  const bool okCancel = buttons == kMbOkCancel;
  // What a box answers when the operator cannot: end of input or Ctrl-C.
  const int safeAnswer = yesNo ? kIdNo : okCancel ? kIdCancel : kIdOk;
  const char* prompt = yesNo      ? "Answer [y/n]: "
                       : okCancel ? "Answer [o = OK / c = cancel]: "
                                  : "Press Enter to continue: ";
  for (;;) {
    output_.WritePrompt(prompt);
    std::string line;
    const TerminalInput::Wait wait = input_.WaitLine(line);
    if (wait != TerminalInput::Wait::kLine) {
      output_.Write(std::string("Answer: ") + report::AnswerName(safeAnswer) + "\n");
      return safeAnswer;
    }
    output_.AnswerTyped();
    // An OK box takes any line, even an empty one. The others ignore case and ask again on an
    // unknown word: "YES" matches, "maybe" loops.
    if (!yesNo && !okCancel) return kIdOk;
    const std::string word = Lower(TrimAnswer(line));
    if (yesNo && (word == "y" || word == "yes")) return kIdYes;
    if (yesNo && (word == "n" || word == "no")) return kIdNo;
    if (okCancel && (word == "o" || word == "ok")) return kIdOk;
    if (okCancel && (word == "c" || word == "cancel")) return kIdCancel;
  }
}

void TerminalWindowView::SetProgress(int position) {
  // progress_ starts at 0, so a first call with 0 leaves the status line off, while 5 turns it on
  // for good.
  if (position != progress_) statusActive_ = true;
  progress_ = position;
  UpdateStatus();
}

void TerminalWindowView::SetAddressText(const std::string& text) {
  if (!addressText_.empty() && text != addressText_) statusActive_ = true;
  if (text != CNvFirmwareUpdaterDlg::kInitialAddressText) statusActive_ = true;
  addressText_ = text;
  UpdateStatus();
}

void TerminalWindowView::UpdateStatus() {
  if (statusActive_) output_.SetStatus(FormatStatus(progress_, addressText_));
}

void TerminalWindowView::EndDialog() {
  ended_ = true;
  loop_.Quit(0);
}

void TerminalWindowView::RunAboutBox() {
  output_.Write(std::string(CNvFirmwareUpdaterDlg::kAboutText) + "\n" +
                CNvFirmwareUpdaterDlg::kAboutNotice + "\n");
}

}  // namespace tervane::terminal
