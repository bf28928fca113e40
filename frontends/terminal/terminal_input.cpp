/*
 * Cuts the buffered input into lines and reads an operator's answer out of one. The
 * system-specific reading side appends to buffer_ and sets ended_, and NextLine then takes lines
 * off the front.
 */
#include "frontends/terminal/terminal_input.h"

#include <cctype>

// What both systems share; reading the console or a pipe is in terminal_input_posix.cpp and
// terminal_input_win32.cpp.

namespace tervane::terminal {

std::string TrimAnswer(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

int ListNumber(const std::string& word) {
  // At most 999 is reached, so the sum cannot overflow; "0" and "000" give 0, the same as no
  // number.
  if (word.empty() || word.size() > 3) return 0;
  int number = 0;
  for (char ch : word) {
    if (!std::isdigit(static_cast<unsigned char>(ch))) return 0;
    number = number * 10 + (ch - '0');
  }
  return number;
}

bool TerminalInput::NextLine(std::string& line) {
  const std::size_t end = buffer_.find('\n');
  if (end == std::string::npos) {
    if (!ended_ || buffer_.empty()) return false;
    line = buffer_;
    buffer_.clear();
  } else {
    line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace tervane::terminal
