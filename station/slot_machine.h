#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The slots of a production station as pure logic: units arriving and leaving, the debounce,
// the queue, attempts and their results, and the restart gaps. It is driven by events and the
// time they carry, so tests run it in virtual time; the station turns its decisions into
// children and records.
namespace tervane::station {

enum class SlotState { kEmpty, kWaiting, kQueued, kUpdating, kPassed, kFailed, kStopped };

// "empty", "waiting", "queued", "updating", "passed", "failed", "stopped".
const char* StateName(SlotState state);

enum class AttemptOutcome { kPassed, kFailed, kStopped };

class SlotMachine {
 public:
  // A unit must stay this long after it arrived before an automatic attempt starts.
  static constexpr std::uint64_t kDebounceMs = 1000;
  // After an attempt, an entry gone for less than this is the same unit restarting.
  static constexpr std::uint64_t kGoneMs = 3000;

  SlotMachine(bool autoMode, int maxParallel) : auto_(autoMode), maxParallel_(maxParallel) {}

  // A slot known before any unit arrives (a labelled one): shown empty.
  void Declare(const std::string& slot);

  void Arrived(const std::string& slot, std::uint64_t now);
  void Left(const std::string& slot, std::uint64_t now);

  // Start (manual mode) or Retry: queues an attempt for a unit that is present and not already
  // queued or updating. False when there is nothing to start.
  bool Start(const std::string& slot, std::uint64_t now);
  // Stop: a waiting or queued slot is stopped at once; for an updating one, true tells the
  // station to stop its child (the attempt then ends as the child reports). False otherwise.
  bool Stop(const std::string& slot, std::uint64_t now);

  // An attempt Advance started could not begin (its row could not be written): the slot goes
  // back into the queue at its place.
  void StartFailed(const std::string& slot);

  void AttemptEnded(const std::string& slot, AttemptOutcome outcome, std::uint64_t now);

  // While blocked (the records cannot be written) no queued attempt starts.
  void SetBlocked(bool blocked) { blocked_ = blocked; }
  bool blocked() const { return blocked_; }

  // Moves the slots on to `now`: debounces that ran out, results whose unit has gone, queued
  // attempts that may start. Returns the slots whose attempt starts now (now updating), in
  // the order they were queued.
  std::vector<std::string> Advance(std::uint64_t now);

  // When Advance has something to do next by time alone; nothing when only an event can.
  std::optional<std::uint64_t> NextDeadline() const;

  SlotState State(const std::string& slot) const;
  bool Present(const std::string& slot) const;
  std::vector<std::string> Names() const;
  int Updating() const;

 private:
  struct Slot {
    SlotState state = SlotState::kEmpty;
    bool present = false;
    std::uint64_t arrivedAt = 0;
    std::uint64_t goneAt = 0;
    std::uint64_t endedAt = 0;
    std::uint64_t queuedOrder = 0;
  };
  static bool IsResult(SlotState state) {
    return state == SlotState::kPassed || state == SlotState::kFailed ||
           state == SlotState::kStopped;
  }
  void Queue(Slot& slot);

  bool auto_;
  int maxParallel_;
  bool blocked_ = false;
  std::uint64_t nextOrder_ = 1;
  std::map<std::string, Slot> slots_;
};

}  // namespace tervane::station
