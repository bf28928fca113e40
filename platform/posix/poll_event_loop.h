#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/event_loop.h"
#include "platform/loop_core.h"
#include "platform/posix/real_clock.h"

namespace tervane::platform {

// The event loop of the terminal programs and the simulator: one poll() per round, waiting
// exactly as long as the next timer allows, so an idle program sleeps in the kernel.
//
// Each round runs the watch handlers of the descriptors poll() reported, then the calls already
// posted, then at most one due timer. Posted calls thus come before ticks, yet a call
// that keeps posting itself cannot starve timers or descriptors.
//
// Watched descriptors are level-triggered: a handler that neither drains nor unwatches a readable
// or hung-up descriptor is called again on the next round. A descriptor closed while still
// watched reports kError on every round until it is unwatched.
class PollEventLoop final : public EventLoop {
 public:
  // What Run returns when poll() itself fails (not for a signal): the loop cannot wait any more.
  static constexpr int kPollFailed = -1001;

  PollEventLoop();
  // Shares a clock owned elsewhere; it must be a real clock, since poll() waits in real time.
  explicit PollEventLoop(Clock& clock);
  PollEventLoop(const PollEventLoop&) = delete;
  PollEventLoop& operator=(const PollEventLoop&) = delete;

  Clock& clock() override { return clock_; }
  TimerId SetTimer(TimerId id, std::uint32_t periodMs, TimerHandler onTick) override;
  bool KillTimer(TimerId id) override;
  bool TickNow(TimerId id) override;
  void Post(std::function<void()> call) override;
  WatchId Watch(int fd, unsigned events, WatchHandler handler) override;
  void Unwatch(WatchId id) override;
  int Run() override;
  void Quit(int code) override;
  int Depth() const override { return levels_.Depth(); }

 private:
  struct WatchEntry {
    int fd = -1;
    unsigned events = 0;
    std::shared_ptr<WatchHandler> handler;
  };

  bool QuitRequested() const { return levels_.QuitRequested(); }
  int PollTimeoutMs(std::uint64_t now) const;
  // Waits in poll() and runs the handlers of what became ready; false when poll() failed for
  // a reason other than a signal.
  bool PollAndDispatch(int timeoutMs);

  RealClock ownClock_;
  Clock& clock_;
  TimerTable timers_;
  std::map<WatchId, WatchEntry> watches_;
  WatchId nextWatchId_ = 1;
  PostedCalls posted_;
  RunLevels levels_;
  // Counts poll() calls, so a round notices that a nested run has polled (and maybe drained the
  // descriptors) while one of its handlers was running.
  std::uint64_t pollRound_ = 0;
};

}  // namespace tervane::platform
