#include "station/slot_machine.h"

#include <algorithm>

namespace tervane::station {

const char* StateName(SlotState state) {
  switch (state) {
    case SlotState::kEmpty:
      return "empty";
    case SlotState::kWaiting:
      return "waiting";
    case SlotState::kQueued:
      return "queued";
    case SlotState::kUpdating:
      return "updating";
    case SlotState::kPassed:
      return "passed";
    case SlotState::kFailed:
      return "failed";
    case SlotState::kStopped:
      return "stopped";
  }
  return "empty";
}

void SlotMachine::Declare(const std::string& slot) {
  slots_.try_emplace(slot);
}

void SlotMachine::Arrived(const std::string& slot, std::uint64_t now) {
  Slot& s = slots_[slot];
  if (s.present) return;
  s.present = true;
  // During an attempt, or within the gap after one, the entry coming back is the same unit
  // restarting: it is never a new arrival.
  if (s.state != SlotState::kEmpty) return;
  s.arrivedAt = now;
  s.state = SlotState::kWaiting;
}

void SlotMachine::Left(const std::string& slot, std::uint64_t now) {
  const auto found = slots_.find(slot);
  if (found == slots_.end() || !found->second.present) return;
  Slot& s = found->second;
  s.present = false;
  s.goneAt = now;
  // A unit that leaves before its attempt began takes nothing with it; one whose attempt runs
  // is restarting, and the attempt decides how it ends.
  if (s.state == SlotState::kWaiting || s.state == SlotState::kQueued) {
    s.state = SlotState::kEmpty;
  }
}

void SlotMachine::Queue(Slot& slot) {
  slot.state = SlotState::kQueued;
  slot.queuedOrder = nextOrder_++;
}

bool SlotMachine::Start(const std::string& slot, std::uint64_t /*now*/) {
  const auto found = slots_.find(slot);
  if (found == slots_.end()) return false;
  Slot& s = found->second;
  if (!s.present || s.state == SlotState::kQueued || s.state == SlotState::kUpdating ||
      s.state == SlotState::kEmpty) {
    return false;
  }
  Queue(s);
  return true;
}

bool SlotMachine::Stop(const std::string& slot, std::uint64_t now) {
  const auto found = slots_.find(slot);
  if (found == slots_.end()) return false;
  Slot& s = found->second;
  switch (s.state) {
    case SlotState::kWaiting:
    case SlotState::kQueued:
      s.state = SlotState::kStopped;
      s.endedAt = now;
      return false;
    case SlotState::kUpdating:
      return true;
    default:
      return false;
  }
}

void SlotMachine::StartFailed(const std::string& slot) {
  const auto found = slots_.find(slot);
  if (found == slots_.end() || found->second.state != SlotState::kUpdating) return;
  // It keeps its place: it was queued before the ones behind it.
  found->second.state = SlotState::kQueued;
}

void SlotMachine::AttemptEnded(const std::string& slot, AttemptOutcome outcome,
                               std::uint64_t now) {
  const auto found = slots_.find(slot);
  if (found == slots_.end() || found->second.state != SlotState::kUpdating) return;
  Slot& s = found->second;
  s.state = outcome == AttemptOutcome::kPassed   ? SlotState::kPassed
            : outcome == AttemptOutcome::kFailed ? SlotState::kFailed
                                                 : SlotState::kStopped;
  s.endedAt = now;
}

std::vector<std::string> SlotMachine::Advance(std::uint64_t now) {
  // Units whose debounce ran out together queue in the order they arrived.
  std::vector<std::pair<std::uint64_t, Slot*>> due;
  for (auto& [name, s] : slots_) {
    if (s.state == SlotState::kWaiting && auto_ && s.present && now >= s.arrivedAt + kDebounceMs) {
      due.emplace_back(s.arrivedAt, &s);
    }
  }
  std::stable_sort(due.begin(), due.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  for (auto& [arrived, slot] : due) Queue(*slot);
  for (auto& [name, s] : slots_) {
    // The gap is counted from the later of the entry going and the attempt ending, so a port
    // that vanished for the unit's final restart has the full gap to come back in.
    if (IsResult(s.state) && !s.present && now >= std::max(s.goneAt, s.endedAt) + kGoneMs) {
      s.state = SlotState::kEmpty;
    }
  }
  std::vector<std::string> starts;
  if (blocked_) return starts;
  std::vector<std::pair<std::uint64_t, std::string>> queued;
  for (const auto& [name, s] : slots_) {
    if (s.state == SlotState::kQueued) queued.emplace_back(s.queuedOrder, name);
  }
  std::sort(queued.begin(), queued.end());
  int running = Updating();
  for (const auto& [order, name] : queued) {
    if (running >= maxParallel_) break;
    slots_[name].state = SlotState::kUpdating;
    starts.push_back(name);
    ++running;
  }
  return starts;
}

std::optional<std::uint64_t> SlotMachine::NextDeadline() const {
  std::optional<std::uint64_t> next;
  const auto consider = [&next](std::uint64_t at) {
    if (!next || at < *next) next = at;
  };
  for (const auto& [name, s] : slots_) {
    if (s.state == SlotState::kWaiting && auto_ && s.present) consider(s.arrivedAt + kDebounceMs);
    if (IsResult(s.state) && !s.present) consider(std::max(s.goneAt, s.endedAt) + kGoneMs);
  }
  return next;
}

SlotState SlotMachine::State(const std::string& slot) const {
  const auto found = slots_.find(slot);
  return found == slots_.end() ? SlotState::kEmpty : found->second.state;
}

bool SlotMachine::Present(const std::string& slot) const {
  const auto found = slots_.find(slot);
  return found != slots_.end() && found->second.present;
}

std::vector<std::string> SlotMachine::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, s] : slots_) names.push_back(name);
  return names;
}

int SlotMachine::Updating() const {
  int count = 0;
  for (const auto& [name, s] : slots_) count += s.state == SlotState::kUpdating;
  return count;
}

}  // namespace tervane::station
