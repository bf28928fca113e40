#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/clock.h"

namespace tervane::platform {

// Time for tests and simulated devices: an integer count of milliseconds that moves only when
// something waits. Simulated devices schedule what they do (a reply byte, a removal) at virtual
// instants; waiting runs those actions in time order, so a ten-minute wait costs no real time
// and every run is the same.
class VirtualClock final : public Clock {
 public:
  using ActionId = std::uint64_t;

  explicit VirtualClock(std::uint64_t startMs = 0) : nowMs_(startMs) {}
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  std::uint64_t NowMs() override { return nowMs_; }

  // AdvanceTo(now + ms): the scheduled actions in that span run, loop timers do not.
  void Sleep(std::uint32_t ms) override;

  // Runs `action` when the clock reaches `atMs` (an instant already past runs at the next
  // wait, without moving the clock back). Actions of the same instant run in the order they
  // were scheduled. Ids are never 0 and never reused.
  ActionId ScheduleAt(std::uint64_t atMs, std::function<void()> action);
  ActionId ScheduleAfter(std::uint64_t delayMs, std::function<void()> action) {
    return ScheduleAt(nowMs_ + delayMs, std::move(action));
  }

  // False when the action has run already or was never scheduled.
  bool Cancel(ActionId id);

  // The instant of the earliest scheduled action, if any.
  std::optional<std::uint64_t> NextEventMs() const;
  std::size_t PendingCount() const { return actions_.size(); }

  // Runs, in time order, every action due up to `targetMs`, including those scheduled meanwhile
  // that fall in the span; the clock stands at each action's instant while it runs, then at
  // `targetMs`. An action may itself wait (nest); the clock never goes back.
  void AdvanceTo(std::uint64_t targetMs);

  // How a read with a time-out waits in virtual time: runs actions one at a time until
  // `predicate` holds (true; the clock stays at the instant of the action that made it hold) or
  // no action is left at or before `deadlineMs` (false; the clock then stands at the deadline,
  // or where it already was if that is later).
  bool WaitUntil(std::uint64_t deadlineMs, const std::function<bool()>& predicate);

 private:
  // (instant, id): ids grow, so actions of one instant keep their scheduling order.
  using Key = std::pair<std::uint64_t, ActionId>;

  // Runs the earliest action due at or before `limitMs`; false when there is none.
  bool RunNextDue(std::uint64_t limitMs);

  std::uint64_t nowMs_;
  ActionId nextId_ = 1;
  std::map<Key, std::function<void()>> actions_;
  std::unordered_map<ActionId, std::uint64_t> instantOf_;
};

}  // namespace tervane::platform
