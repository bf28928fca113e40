/*
 * Keeps one redrawable status line at the bottom of a text stream. Write erases it, sends the
 * converted text and draws it again, unless it is suspended. An open prompt holds it back until an
 * answer or other text comes. The flags statusShown_, midLine_ and prompting_ tell where the
 * cursor stands, so code that writes to the stream must keep them true.
 */
#include "frontends/terminal/terminal_output.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace tervane::terminal {

namespace {

constexpr std::string_view kClearLine = "\r\033[K";
constexpr int kBarWidth = 20;

}  // namespace

std::string FormatStatus(int progress, const std::string& addressText) {
  const int clamped = std::clamp(progress, 0, 100);
  // Rounded down, so the bar is full only at 100: 99 gives 99 * 20 / 100 = 19 marks and one blank.
  const int filled = clamped * kBarWidth / 100;
  std::string line = "[";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(kBarWidth - filled), ' ');
  char percent[16];
  std::snprintf(percent, sizeof percent, "] %3d%%  ", clamped);
  line += percent;
  line += addressText;
  return line;
}

void TerminalOutput::Write(std::string_view text) {
  const std::string converted = ToTerminalText(text);
  if (converted.empty()) return;
  ClearStatus();
  if (prompting_ && midLine_) out_ << '\n';  // an unanswered prompt keeps its own line
  prompting_ = false;
  Emit(converted);
  DrawStatus();
  out_.flush();
}

void TerminalOutput::WritePrompt(std::string_view prompt) {
  ClearStatus();
  prompting_ = true;
  Emit(ToTerminalText(prompt));
  out_.flush();
}

void TerminalOutput::AnswerTyped() {
  prompting_ = false;
  // The echoed Enter has moved the cursor down already; left set, DrawStatus would add an empty
  // line.
  midLine_ = false;
  DrawStatus();
  out_.flush();
}

void TerminalOutput::SetStatus(std::string status) {
  if (status == status_ && statusShown_) return;
  status_ = std::move(status);
  ClearStatus();
  DrawStatus();
  out_.flush();
}

void TerminalOutput::SuspendStatus(bool suspended) {
  suspended_ = suspended;
  if (suspended) {
    ClearStatus();
  } else {
    DrawStatus();
  }
  out_.flush();
}

void TerminalOutput::Finish() {
  if (statusShown_ || midLine_) out_ << '\n';
  statusShown_ = false;
  midLine_ = false;
  out_.flush();
}

void TerminalOutput::ClearStatus() {
  if (!statusShown_) return;
  out_ << kClearLine;
  statusShown_ = false;
}

void TerminalOutput::DrawStatus() {
  if (!statusLine_ || suspended_ || prompting_ || status_.empty() || statusShown_) return;
  // A log text without its own line end stays as it is; the status line goes below it.
  if (midLine_) {
    out_ << '\n';
    midLine_ = false;
  }
  // No line feed follows, so that ClearStatus can erase the text on the same line.
  out_ << '\r' << ToTerminalText(status_) << "\033[K";
  statusShown_ = true;
}

void TerminalOutput::Emit(std::string_view converted) {
  if (converted.empty()) return;
  out_ << converted;
  midLine_ = converted.back() != '\n';
}

}  // namespace tervane::terminal
