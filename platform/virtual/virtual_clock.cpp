/*
 * Keeps pending actions in a map ordered by instant and id, and moves the time forward only as
 * they are run or a wait ends. Sleep, AdvanceTo and WaitUntil all go through RunNextDue, which
 * takes one action at a time, so whatever an action schedules or cancels is seen by the next step.
 * actions_ and instantOf_ hold the same ids and must change together.
 */
#include "platform/virtual/virtual_clock.h"

#include <algorithm>

namespace tervane::platform {

void VirtualClock::Sleep(std::uint32_t ms) {
  AdvanceTo(nowMs_ + ms);
}

VirtualClock::ActionId VirtualClock::ScheduleAt(std::uint64_t atMs, std::function<void()> action) {
  const ActionId id = nextId_++;
  actions_.emplace(Key{atMs, id}, std::move(action));
  instantOf_.emplace(id, atMs);
  return id;
}

bool VirtualClock::Cancel(ActionId id) {
  auto found = instantOf_.find(id);
  if (found == instantOf_.end()) return false;
  actions_.erase(Key{found->second, id});
  instantOf_.erase(found);
  return true;
}

std::optional<std::uint64_t> VirtualClock::NextEventMs() const {
  if (actions_.empty()) return std::nullopt;
  return actions_.begin()->first.first;
}

bool VirtualClock::RunNextDue(std::uint64_t limitMs) {
  if (actions_.empty()) return false;
  auto first = actions_.begin();
  if (first->first.first > limitMs) return false;
  const std::uint64_t atMs = first->first.first;
  // Taken out before it runs, so it may cancel itself (a no-op) or schedule at its own instant.
  std::function<void()> action = std::move(first->second);
  instantOf_.erase(first->first.second);
  actions_.erase(first);
  // An overdue action leaves the time alone: one set for 40 runs at 100 if the clock stands there.
  nowMs_ = std::max(nowMs_, atMs);
  if (action) action();
  return true;
}

void VirtualClock::AdvanceTo(std::uint64_t targetMs) {
  while (RunNextDue(targetMs)) {
  }
  nowMs_ = std::max(nowMs_, targetMs);
}

bool VirtualClock::WaitUntil(std::uint64_t deadlineMs, const std::function<bool()>& predicate) {
  for (;;) {
    if (predicate()) return true;
    // A deadline already past still lets actions due by now run.
    if (!RunNextDue(std::max(deadlineMs, nowMs_))) break;
  }
  nowMs_ = std::max(nowMs_, deadlineMs);
  return false;
}

}  // namespace tervane::platform
