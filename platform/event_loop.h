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

  // What Run returns when nothing can ever end it: no posted call, no timer, no watched
  // descriptor and (in virtual time) no scheduled action. Never a code a caller gives to Quit.
  static constexpr int kStalled = -1000;

  // Periods below this are raised to it, as window timers do; it also keeps a zero period from
  // turning the loop into a spin.
  static constexpr std::uint32_t kMinTimerPeriodMs = 10;

  virtual ~EventLoop() = default;

  virtual Clock& clock() = 0;

  // Starts a periodic timer, or restarts it with the new period and handler when `id` is
  // already set. The first tick comes one period from now. Returns `id`.
  //
  // Ticks keep a fixed cadence (one period after the tick that was due, not after the handler
  // returned). A timer whose ticks fall due while the thread is busy fires once when the loop gets
  // to it, not once per missed period, like WM_TIMER. A handler that runs a nested loop (a modal
  // box) gets further ticks of its own timer from that nested loop; stop the timer around such a
  // box when that is unwanted.
  virtual TimerId SetTimer(TimerId id, std::uint32_t periodMs, TimerHandler onTick) = 0;

  // Stops the timer; false when no timer of that id was set.
  virtual bool KillTimer(TimerId id) = 0;

  // Makes the next tick of timer `id` due now: it fires as soon as the loop has handled what is
  // already waiting (descriptors, input, posted calls). Asked again before it has fired, it is
  // still one tick. The ticks after it keep the timer's period: from this tick in the loops that
  // keep their own timers, on the toolkit timer's own cadence in the Qt loop. False when no timer
  // of that id is set.
  virtual bool TickNow(TimerId id) = 0;

  // Runs `call` from the loop after the handler that is running now returns.
  virtual void Post(std::function<void()> call) = 0;

  // Calls `handler` whenever the descriptor has one of the asked events. Returns 0 when the
  // loop cannot watch descriptors.
  virtual WatchId Watch(int fd, unsigned events, WatchHandler handler) = 0;
  virtual void Unwatch(WatchId id) = 0;

  // Runs the loop until Quit ends this level; returns the code given to Quit, or kStalled. Runs
  // nest: a handler may call Run again (a modal dialog), and timers keep firing in the inner run.
  virtual int Run() = 0;

  // Ends the innermost Run with `code`, once the current handler returns. Called while no Run is
  // active (a dialog ended during its own set-up), it ends the next Run as soon as it starts.
  virtual void Quit(int code) = 0;

  // How many Run calls are active.
  virtual int Depth() const = 0;

  // The first tick of a fixed cadence (due, due + period, ...) after `now`: where a timer that
  // has just fired at `now` for its tick `due` goes next, skipping the ticks it was late for.
  static std::uint64_t NextTickAfter(std::uint64_t due, std::uint32_t periodMs, std::uint64_t now) {
    if (periodMs == 0) return now + 1;
    if (now < due) return due + periodMs;
    return due + ((now - due) / periodMs + 1) * periodMs;
  }
};

}  // namespace tervane::platform
