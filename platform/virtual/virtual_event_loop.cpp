/*
 * Runs timers, posted calls and the virtual clock's actions on one thread of virtual time. Run,
 * RunFor and RunUntil are thin callers of RunLevel, differing in whether they pass a time limit or
 * a predicate and in how they translate its Ending. RunLevel empties the present instant first and
 * moves the clock only when nothing is left there. Handlers may start another level, post calls or
 * request a Quit while it works.
 */
#include "platform/virtual/virtual_event_loop.h"

#include <algorithm>
#include <utility>

namespace tervane::platform {

EventLoop::TimerId VirtualEventLoop::SetTimer(TimerId id, std::uint32_t periodMs,
                                              TimerHandler onTick) {
  timers_.Set(id, periodMs, std::move(onTick), clock_.NowMs());
  return id;
}

bool VirtualEventLoop::TickNow(TimerId id) {
  return timers_.DueNow(id, clock_.NowMs());
}

bool VirtualEventLoop::KillTimer(TimerId id) {
  return timers_.Kill(id);
}

void VirtualEventLoop::Post(std::function<void()> call) {
  posted_.Post(std::move(call));
}

EventLoop::WatchId VirtualEventLoop::Watch(int, unsigned, WatchHandler) {
  return 0;
}

void VirtualEventLoop::Unwatch(WatchId) {}

void VirtualEventLoop::Quit(int code) {
  levels_.Quit(code);
}

bool VirtualEventLoop::Done(const std::function<bool()>* predicate) const {
  // A requested Quit wins, and the predicate is then not evaluated.
  return QuitRequested() || (predicate != nullptr && (*predicate)());
}

VirtualEventLoop::Ending VirtualEventLoop::RunLevel(std::optional<std::uint64_t> endMs,
                                                    const std::function<bool()>* predicate,
                                                    int* quitCode) {
  RunLevels::Scope level(levels_);
  const std::function<bool()> done = [this, predicate] { return Done(predicate); };
  for (;;) {
    if (QuitRequested()) {
      *quitCode = levels_.QuitCode();
      return Ending::kQuit;
    }
    if (predicate != nullptr && (*predicate)()) return Ending::kPredicate;
    // What a device or a test scheduled for this instant (or an earlier one) comes first, as a
    // real loop takes what its descriptors report before its posted calls and timers.
    if (clock_.NextEventMs() && *clock_.NextEventMs() <= clock_.NowMs()) {
      // Advancing to the present instant runs what is due without itself moving time on.
      clock_.AdvanceTo(clock_.NowMs());
      continue;
    }
    if (!posted_.empty()) {
      posted_.RunBatch(done);
      // Back to the top before a timer can fire, so the level ends right after the call that
      // satisfied it.
      if (Done(predicate)) continue;
    }
    if (timers_.FireOneDue(clock_.NowMs())) continue;
    // Calls may have been posted while the batch ran; moving the clock now would make them late.
    if (!posted_.empty()) continue;

    // Nothing left at this instant: on to the next tick or scheduled action.
    std::optional<std::uint64_t> next = timers_.NextDueMs();
    if (std::optional<std::uint64_t> action = clock_.NextEventMs()) {
      next = next ? std::min(*next, *action) : *action;
    }
    // An event exactly at the limit still runs: with the limit at 500, one due at 500 is handled,
    // while one due at 501 ends the level with the clock at 500.
    if (endMs && (!next || *next > *endMs)) {
      clock_.AdvanceTo(*endMs);
      return Ending::kTimeUp;
    }
    // Reached only without a limit, since a limited level with nothing ahead has already ended as
    // kTimeUp.
    if (!next) return Ending::kStalled;
    clock_.AdvanceTo(*next);
  }
}

int VirtualEventLoop::Run() {
  int code = 0;
  return RunLevel(std::nullopt, nullptr, &code) == Ending::kQuit ? code : kStalled;
}

int VirtualEventLoop::RunFor(std::uint64_t ms) {
  int code = 0;
  return RunLevel(clock_.NowMs() + ms, nullptr, &code) == Ending::kQuit ? code : kTimeUp;
}

bool VirtualEventLoop::RunUntil(const std::function<bool()>& predicate, std::uint64_t limitMs) {
  int code = 0;
  return RunLevel(clock_.NowMs() + limitMs, &predicate, &code) == Ending::kPredicate;
}

}  // namespace tervane::platform
