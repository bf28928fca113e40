#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/event_loop.h"

namespace tervane::platform {

// The bookkeeping that every loop built on our own waiting shares: the timers, the posted calls
// and the run levels. A loop owns one of each and keeps only its way of waiting (poll() with the
// time left, or moving a virtual clock) to itself, so the order of ticks, calls and quits is the
// same whichever loop a program or a test runs on.

// Periodic timers by id, SetTimer/KillTimer style, on a loop's millisecond clock.
class TimerTable {
 public:
  using TimerId = EventLoop::TimerId;
  using TimerHandler = EventLoop::TimerHandler;

  // Sets or restarts timer `id`; the first tick is due one period after `nowMs`. Periods below
  // EventLoop::kMinTimerPeriodMs are raised to it.
  void Set(TimerId id, std::uint32_t periodMs, TimerHandler onTick, std::uint64_t nowMs);
  // False when no timer of that id was set.
  bool Kill(TimerId id) { return timers_.erase(id) != 0; }
  // Makes the timer due at `nowMs` unless it is due earlier; false when it is not set.
  bool DueNow(TimerId id, std::uint64_t nowMs);

  bool Has(TimerId id) const { return timers_.count(id) != 0; }
  bool empty() const { return timers_.empty(); }
  // The period a timer runs at, or nullopt when it is not set.
  std::optional<std::uint32_t> Period(TimerId id) const;
  // When the earliest timer is due (possibly already past), or nullopt when none is set.
  std::optional<std::uint64_t> NextDueMs() const;

  // Fires the timer due earliest at `nowMs` (of two due at the same instant, the one set first);
  // false when none is due. One call fires one tick, so a busy timer cannot starve the rest.
  bool FireOneDue(std::uint64_t nowMs);

 private:
  struct Timer {
    std::uint32_t periodMs = 0;
    std::uint64_t dueMs = 0;
    std::uint64_t order = 0;  // breaks ties between timers due at the same instant
    std::shared_ptr<TimerHandler> handler;
  };

  std::map<TimerId, Timer> timers_;
  std::uint64_t order_ = 0;
};

// Calls posted to run from the loop later, first in first out.
class PostedCalls {
 public:
  void Post(std::function<void()> call) { calls_.push_back(std::move(call)); }
  bool empty() const { return calls_.empty(); }

  // Runs the calls queued before this batch began, stopping early once `stop` holds after a
  // call. A call that posts again waits for the next batch, so it cannot keep ticks, descriptors
  // or time from coming.
  void RunBatch(const std::function<bool()>& stop);

 private:
  std::deque<std::function<void()>> calls_;
};

// The nesting of Run calls and the Quit that ends the innermost one.
class RunLevels {
 public:
  // One active Run for as long as it lives. A Quit that came while no Run was active ends the
  // first level entered after it at once.
  class Scope {
   public:
    explicit Scope(RunLevels& levels);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    RunLevels& levels_;
  };

  // Ends the innermost level with `code`, or the next one entered when none is active.
  void Quit(int code);
  // Whether the innermost level has been asked to end; only while a level is active.
  bool QuitRequested() const { return levels_.back().quit; }
  // The code the innermost level was ended with; only once QuitRequested().
  int QuitCode() const { return levels_.back().code; }
  int Depth() const { return static_cast<int>(levels_.size()); }

 private:
  struct Level {
    bool quit = false;
    int code = 0;
  };

  std::vector<Level> levels_;
  bool pendingQuit_ = false;
  int pendingCode_ = 0;
};

}  // namespace tervane::platform
