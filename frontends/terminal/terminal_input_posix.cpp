/*
 * Fills the input buffer from a POSIX descriptor, either when the event loop reports it readable
 * or inside a blocking poll. Both ways go through ReadAvailable, one read a call, and NextLine
 * hands out the lines.
 */
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "frontends/terminal/terminal_input.h"

namespace tervane::terminal {

platform::EventLoop::WatchId TerminalInput::Watch(platform::EventLoop& loop,
                                                  std::function<void()> handler) {
  return loop.Watch(fd_, platform::EventLoop::kReadable,
                    [handler = std::move(handler)](unsigned) { handler(); });
}

void TerminalInput::Unwatch(platform::EventLoop& loop, platform::EventLoop::WatchId id) {
  loop.Unwatch(id);
}

void TerminalInput::ReadAvailable() {
  if (ended_) return;
  char chunk[4096];
  const ssize_t count = read(fd_, chunk, sizeof chunk);
  if (count > 0) {
    buffer_.append(chunk, static_cast<std::size_t>(count));
  } else if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    // A count of 0 is the end of input; an error that a retry cannot cure ends it too.
    ended_ = true;
  }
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
    // Any event counts, so a hang-up without POLLIN still leads to a read that notes the end.
    if (fds[0].revents != 0) ReadAvailable();
  }
}

}  // namespace tervane::terminal
