#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/event_loop.h"
#include "platform/loop_core.h"
#include "platform/virtual/virtual_clock.h"

namespace tervane::platform {

// The event loop of tests, in virtual time. When nothing is left to do at the present instant
// it moves the clock straight to whatever comes next (a timer tick or an action a simulated
// device scheduled), so runs take no real time and always go the same way.
//
// At one instant the order is: the clock's scheduled actions, then the calls already posted, then
// at most one due timer, then again. Descriptors cannot be watched (Watch returns 0); simulated
// devices use the clock's actions and posted calls instead.
class VirtualEventLoop final : public EventLoop {
 public:
  // What RunFor returns when its time is up without a Quit.
  static constexpr int kTimeUp = -1001;

  explicit VirtualEventLoop(VirtualClock& clock) : clock_(clock) {}
  VirtualEventLoop(const VirtualEventLoop&) = delete;
  VirtualEventLoop& operator=(const VirtualEventLoop&) = delete;

  Clock& clock() override { return clock_; }
  VirtualClock& virtualClock() { return clock_; }

  TimerId SetTimer(TimerId id, std::uint32_t periodMs, TimerHandler onTick) override;
  bool KillTimer(TimerId id) override;
  bool TickNow(TimerId id) override;
  void Post(std::function<void()> call) override;
  WatchId Watch(int fd, unsigned events, WatchHandler handler) override;
  void Unwatch(WatchId id) override;

  // Returns the Quit code, or kStalled when no posted call, timer or scheduled action is left
  // (a real loop would wait for ever; a test should fail instead).
  int Run() override;
  void Quit(int code) override;
  int Depth() const override { return levels_.Depth(); }

  // A run level that also ends when the clock has reached now + `ms` and nothing more is due
  // at or before that instant (kTimeUp; the clock then stands there), or at a Quit (its code).
  int RunFor(std::uint64_t ms);

  // A run level that ends as soon as `predicate` holds (checked before the first event and after
  // each one; true), or false at a Quit or at the limit now + `limitMs` (as RunFor ends there).
  bool RunUntil(const std::function<bool()>& predicate, std::uint64_t limitMs);

  bool HasTimer(TimerId id) const { return timers_.Has(id); }
  // The period a timer runs at, or nullopt when it is not set.
  std::optional<std::uint32_t> TimerPeriod(TimerId id) const { return timers_.Period(id); }

 private:
  enum class Ending { kQuit, kPredicate, kTimeUp, kStalled };

  Ending RunLevel(std::optional<std::uint64_t> endMs, const std::function<bool()>* predicate,
                  int* quitCode);
  bool QuitRequested() const { return levels_.QuitRequested(); }
  bool Done(const std::function<bool()>* predicate) const;

  VirtualClock& clock_;
  TimerTable timers_;
  PostedCalls posted_;
  RunLevels levels_;
};

}  // namespace tervane::platform
