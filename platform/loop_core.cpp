/*
 * Holds what a loop must remember between waits: when each timer is due, which calls are queued
 * and whether the innermost run should end. The current time is passed in as nowMs rather than
 * read here. Handlers and posted calls may re-enter these objects, so the tables are brought up to
 * date before control leaves them.
 */
#include "platform/loop_core.h"

#include <algorithm>
#include <utility>

namespace tervane::platform {

void TimerTable::Set(TimerId id, std::uint32_t periodMs, TimerHandler onTick, std::uint64_t nowMs) {
  if (periodMs < EventLoop::kMinTimerPeriodMs) periodMs = EventLoop::kMinTimerPeriodMs;
  Timer& timer = timers_[id];
  timer.periodMs = periodMs;
  timer.dueMs = nowMs + periodMs;
  // Restarting a timer also takes a new number, so it goes behind timers already set for the same
  // instant.
  timer.order = ++order_;
  // A fresh holder, so a handler that replaces its own timer keeps running on the old one.
  timer.handler = std::make_shared<TimerHandler>(std::move(onTick));
}

bool TimerTable::DueNow(TimerId id, std::uint64_t nowMs) {
  auto found = timers_.find(id);
  if (found == timers_.end()) return false;
  // An overdue timer keeps its earlier time, and so its turn: due at 900, it stays at 900 when
  // nowMs is 1000.
  found->second.dueMs = std::min(found->second.dueMs, nowMs);
  return true;
}

std::optional<std::uint32_t> TimerTable::Period(TimerId id) const {
  auto found = timers_.find(id);
  if (found == timers_.end()) return std::nullopt;
  return found->second.periodMs;
}

std::optional<std::uint64_t> TimerTable::NextDueMs() const {
  std::optional<std::uint64_t> next;
  for (const auto& [id, timer] : timers_) {
    if (!next || timer.dueMs < *next) next = timer.dueMs;
  }
  return next;
}

bool TimerTable::FireOneDue(std::uint64_t nowMs) {
  auto earliest = timers_.end();
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.dueMs > nowMs) continue;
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
  timer.dueMs = EventLoop::NextTickAfter(timer.dueMs, timer.periodMs, nowMs);
  // This reference keeps the function alive when the handler kills or replaces its own timer;
  // after a kill, `timer` dangles.
  std::shared_ptr<TimerHandler> handler = timer.handler;
  if (*handler) (*handler)(id);
  return true;
}

void PostedCalls::RunBatch(const std::function<bool()>& stop) {
  // The count is fixed at the start; the empty check covers a nested batch that has drained the
  // queue meanwhile.
  for (std::size_t n = calls_.size(); n > 0 && !calls_.empty(); --n) {
    std::function<void()> call = std::move(calls_.front());
    calls_.pop_front();
    if (call) call();
    if (stop()) return;
  }
}

RunLevels::Scope::Scope(RunLevels& levels) : levels_(levels) {
  Level level;
  // The pending quit is used up here, so it ends one level and not the next one too.
  if (levels_.pendingQuit_) {
    levels_.pendingQuit_ = false;
    level = Level{true, levels_.pendingCode_};
  }
  levels_.levels_.push_back(level);
}

RunLevels::Scope::~Scope() {
  levels_.levels_.pop_back();
}

void RunLevels::Quit(int code) {
  if (levels_.empty()) {
    pendingQuit_ = true;
    pendingCode_ = code;
    return;
  }
  levels_.back() = Level{true, code};
}

}  // namespace tervane::platform
