#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/event_loop.h"

namespace tervane::terminal {

// A typed answer without the blanks and tabs around it.
std::string TrimAnswer(const std::string& text);

// The number of a listed entry as the operator typed it (at most three digits); 0 for anything
// else.
int ListNumber(const std::string& word);

// The operator's typed lines from one descriptor (stdin). The port selection takes them as the
// loop reports the descriptor readable; a message box waits for one. Both read through this one
// buffer, so a line typed ahead (or scripted) for a later question is kept for it.
class TerminalInput {
 public:
  enum class Wait { kLine, kEnd, kInterrupted };

  // `interruptFd`, when not -1, is a descriptor that becomes readable when the operator asks to
  // stop (the signal pipe); a wait for a line gives up then, leaving it unread for the loop.
  explicit TerminalInput(int fd, int interruptFd = -1) : fd_(fd), interruptFd_(interruptFd) {}
#ifdef _WIN32
  // Windows: `interruptEvent`, when not null, is a manual-reset event set when the operator asks
  // to stop; a wait for a line gives up then and leaves it set for the loop.
  TerminalInput(int fd, void* interruptEvent) : fd_(fd), interruptEvent_(interruptEvent) {}
#endif
  TerminalInput(const TerminalInput&) = delete;
  TerminalInput& operator=(const TerminalInput&) = delete;

  int fd() const {
    return fd_;
  }

  // Calls `handler` from `loop` whenever input may be there to take (with ReadAvailable); a
  // level-triggered watch, as the loop's descriptor watches are. 0 when the loop cannot hear of
  // this input.
  platform::EventLoop::WatchId Watch(platform::EventLoop& loop, std::function<void()> handler);
  void Unwatch(platform::EventLoop& loop, platform::EventLoop::WatchId id);

  // Takes what the descriptor holds now; call when it is readable. Notes the end of input.
  void ReadAvailable();

  // The next whole line, without its line end ("\n" or "\r\n"). At the end of input an
  // unfinished last line counts as a line.
  bool NextLine(std::string& line);

  // Nothing more will come from the descriptor (lines may still be buffered).
  bool ended() const {
    return ended_;
  }

  // The input has ended and every line has been taken.
  bool AtEnd() const {
    return ended_ && buffer_.empty();
  }

  // Blocks until a line is there (kLine), the input ends (kEnd) or the interrupt descriptor is
  // readable (kInterrupted).
  Wait WaitLine(std::string& line);

 private:
  int fd_;
  int interruptFd_ = -1;
  std::string buffer_;
  bool ended_ = false;
#ifdef _WIN32
  // Windows cannot wait on a pipe: a thread of its own reads the input into this shared state and
  // sets an event, which the loop and WaitLine wait on.
  struct Reader;
  std::shared_ptr<Reader> Start();
  void* interruptEvent_ = nullptr;
  std::shared_ptr<Reader> reader_;
#endif
};

}  // namespace tervane::terminal
