#pragma once

#include <cstdint>
#include <functional>

#include "platform/clock.h"

namespace tervane::platform {

// The one event loop of a program's thread: periodic timers by id (SetTimer/KillTimer
// semantics), calls posted for later, watched descriptors, and nested modal runs during which
// all of these keep arriving.
class EventLoop {
 public:
  using TimerId = std::uint32_t;
  using TimerHandler = std::function<void(TimerId)>;

  enum Events : unsigned { kReadable = 1u, kWritable = 2u, kError = 4u };
  using WatchHandler = std::function<void(unsigned events)>;
  using WatchId = std::uint32_t;

  virtual ~EventLoop() = default;

  virtual Clock& clock() = 0;

  // Starts a periodic timer, or restarts it with the new period and handler when `id` is
  // already set. The first tick comes one period from now. Returns `id`.
  virtual TimerId SetTimer(TimerId id, std::uint32_t periodMs, TimerHandler onTick) = 0;

  // Stops the timer; false when no timer of that id was set.
  virtual bool KillTimer(TimerId id) = 0;

  // Runs `call` from the loop after the handler that is running now returns.
  virtual void Post(std::function<void()> call) = 0;

  // Calls `handler` whenever the descriptor has one of the asked events. Returns 0 when the
  // loop cannot watch descriptors.
  virtual WatchId Watch(int fd, unsigned events, WatchHandler handler) = 0;
  virtual void Unwatch(WatchId id) = 0;

  // Runs the loop until Quit ends this level; returns the code given to Quit. Runs nest: a
  // handler may call Run again (a modal dialog), and timers keep firing in the inner run.
  virtual int Run() = 0;

  // Ends the innermost Run with `code`, once the current handler returns.
  virtual void Quit(int code) = 0;

  // How many Run calls are active.
  virtual int Depth() const = 0;
};

}  // namespace tervane::platform
