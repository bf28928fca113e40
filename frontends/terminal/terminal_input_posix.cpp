#include "frontends/terminal/terminal_input.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

namespace tervane::terminal {

std::string TrimAnswer(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

int ListNumber(const std::string& word) {
  if (word.empty() || word.size() > 3) return 0;
  int number = 0;
  for (char ch : word) {
    if (!std::isdigit(static_cast<unsigned char>(ch))) return 0;
    number = number * 10 + (ch - '0');
  }
  return number;
}

void TerminalInput::ReadAvailable() {
  if (ended_) return;
  char chunk[4096];
  const ssize_t count = read(fd_, chunk, sizeof chunk);
  if (count > 0) {
    buffer_.append(chunk, static_cast<std::size_t>(count));
  } else if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    ended_ = true;
  }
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

TerminalInput::Wait TerminalInput::WaitLine(std::string& line) {
  for (;;) {
    if (NextLine(line)) return Wait::kLine;
    if (ended_) return Wait::kEnd;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {interruptFd_, POLLIN, 0}};
    const nfds_t count = interruptFd_ >= 0 ? 2 : 1;
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;  // the signal's byte is in the pipe by now
      ended_ = true;
      continue;
    }
    if (count == 2 && (fds[1].revents & POLLIN) != 0) return Wait::kInterrupted;
    if (fds[0].revents != 0) ReadAvailable();
  }
}

}  // namespace tervane::terminal
