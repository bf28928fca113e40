#include "platform/virtual/virtual_event_loop.h"

#include <algorithm>
#include <utility>

namespace tervane::platform {

EventLoop::TimerId VirtualEventLoop::SetTimer(TimerId id, std::uint32_t periodMs,
                                              TimerHandler onTick) {
  if (periodMs < kMinTimerPeriodMs) periodMs = kMinTimerPeriodMs;
  Timer& timer = timers_[id];
  timer.periodMs = periodMs;
  timer.dueMs = clock_.NowMs() + periodMs;
  timer.order = ++timerOrder_;
  // A fresh holder, so a handler that replaces its own timer keeps running on the old one.
  timer.handler = std::make_shared<TimerHandler>(std::move(onTick));
  return id;
}

bool VirtualEventLoop::KillTimer(TimerId id) {
  return timers_.erase(id) != 0;
}

std::optional<std::uint32_t> VirtualEventLoop::TimerPeriod(TimerId id) const {
  auto found = timers_.find(id);
  if (found == timers_.end()) return std::nullopt;
  return found->second.periodMs;
}

void VirtualEventLoop::Post(std::function<void()> call) {
  posted_.push_back(std::move(call));
}

EventLoop::WatchId VirtualEventLoop::Watch(int, unsigned, WatchHandler) {
  return 0;
}

void VirtualEventLoop::Unwatch(WatchId) {}

void VirtualEventLoop::Quit(int code) {
  if (levels_.empty()) {
    pendingQuit_ = true;
    pendingCode_ = code;
    return;
  }
  levels_.back().quit = true;
  levels_.back().code = code;
}

bool VirtualEventLoop::Done(const std::function<bool()>* predicate) const {
  return QuitRequested() || (predicate != nullptr && (*predicate)());
}

void VirtualEventLoop::RunPostedBatch(const std::function<bool()>* predicate) {
  // Only the calls already queued: one that posts again waits for the next round, so it cannot
  // keep ticks and time from coming.
  for (std::size_t n = posted_.size(); n > 0 && !posted_.empty(); --n) {
    std::function<void()> call = std::move(posted_.front());
    posted_.pop_front();
    if (call) call();
    if (Done(predicate)) return;
  }
}

std::optional<std::uint64_t> VirtualEventLoop::NextTimerDueMs() const {
  std::optional<std::uint64_t> next;
  for (const auto& [id, timer] : timers_) {
    if (!next || timer.dueMs < *next) next = timer.dueMs;
  }
  return next;
}

bool VirtualEventLoop::FireOneDueTimer() {
  const std::uint64_t now = clock_.NowMs();
  auto earliest = timers_.end();
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.dueMs > now) continue;
    if (earliest == timers_.end() || it->second.dueMs < earliest->second.dueMs ||
        (it->second.dueMs == earliest->second.dueMs && it->second.order < earliest->second.order)) {
      earliest = it;
    }
  }
  if (earliest == timers_.end()) return false;
  const TimerId id = earliest->first;
  Timer& timer = earliest->second;
  // Rescheduled before the call, so that the handler may kill or reset its own timer and a
  // nested run inside the handler sees the next tick.
  timer.dueMs = NextTickAfter(timer.dueMs, timer.periodMs, now);
  std::shared_ptr<TimerHandler> handler = timer.handler;
  if (*handler) (*handler)(id);
  return true;
}

VirtualEventLoop::Ending VirtualEventLoop::RunLevel(std::optional<std::uint64_t> endMs,
                                                    const std::function<bool()>* predicate,
                                                    int* quitCode) {
  levels_.push_back(Level{});
  if (pendingQuit_) {
    pendingQuit_ = false;
    levels_.back() = Level{true, pendingCode_};
  }
  Ending ending;
  for (;;) {
    if (QuitRequested()) {
      *quitCode = levels_.back().code;
      ending = Ending::kQuit;
      break;
    }
    if (predicate != nullptr && (*predicate)()) {
      ending = Ending::kPredicate;
      break;
    }
    if (!posted_.empty()) {
      RunPostedBatch(predicate);
      if (Done(predicate)) continue;
    }
    if (FireOneDueTimer()) continue;
    if (!posted_.empty()) continue;

    // Nothing left at this instant: on to the next tick or scheduled action.
    std::optional<std::uint64_t> next = NextTimerDueMs();
    if (std::optional<std::uint64_t> action = clock_.NextEventMs()) {
      next = next ? std::min(*next, *action) : *action;
    }
    if (endMs && (!next || *next > *endMs)) {
      clock_.AdvanceTo(*endMs);
      ending = Ending::kTimeUp;
      break;
    }
    if (!next) {
      ending = Ending::kStalled;
      break;
    }
    clock_.AdvanceTo(*next);
  }
  levels_.pop_back();
  return ending;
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
