// The slots' logic in virtual time: each case is a script of events at virtual instants, with
// the state the slot shows after each and the attempts that start.
#include "station/slot_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tervane::station {
namespace {

// Drives a SlotMachine with scripted events whose times are plain numbers, so hours of behaviour
// run without a wait. Each Op becomes one call on the machine, apart from kTick, which only lets
// time pass, and kBlock and kUnblock, which set a machine-wide flag rather than act on a slot.
// After the call the script runs Advance at the same instant, then compares the slots that start
// and the named slot's state. The tests at the end make the same calls directly, to look at
// deadlines, a failed start and the list of names.
enum class Op { kArrive, kLeave, kStart, kStop, kPass, kFail, kStopped, kTick, kBlock, kUnblock };

struct Step {
  // Milliseconds since the script began. Steps run in listed order, and two may share an instant
  // when their order matters but no time should pass between them.
  std::uint64_t at;
  Op op;
  const char* slot;
  const char* expectState;  // the slot's state after the step and Advance
  // These need not include the step's own slot: in QueuedBeyondMaxParallel, a passes at 5000 and
  // frees the only place, so that step expects "passed" for a and a start of b. Left out, it means
  // that nothing may start.
  const char* expectStarts = "";  // the slots that start at this step, space-separated
};

struct Case {
  // Becomes part of the test's name, so it has to be unique and made of letters, digits or
  // underscores.
  const char* label;
  bool autoMode;
  int maxParallel;
  std::vector<Step> steps;
};

// Keeps the order of the names, so a step that starts several slots also checks which comes first.
// An empty list gives "", which matches the default expectStarts.
std::string Join(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

class SlotScript : public ::testing::TestWithParam<Case> {};

TEST_P(SlotScript, ShowsTheStatesAndStartsTheAttempts) {
  const Case& c = GetParam();
  // One machine lives through the whole script, so each step builds on the state left by those
  // before it.
  SlotMachine slots(c.autoMode, c.maxParallel);
  int index = 0;
  for (const Step& step : c.steps) {
    switch (step.op) {
      case Op::kArrive:
        slots.Arrived(step.slot, step.at);
        break;
      case Op::kLeave:
        slots.Left(step.slot, step.at);
        break;
      case Op::kStart:
        slots.Start(step.slot, step.at);
        break;
      case Op::kStop:
        slots.Stop(step.slot, step.at);
        break;
      case Op::kPass:
        slots.AttemptEnded(step.slot, AttemptOutcome::kPassed, step.at);
        break;
      case Op::kFail:
        slots.AttemptEnded(step.slot, AttemptOutcome::kFailed, step.at);
        break;
      case Op::kStopped:
        slots.AttemptEnded(step.slot, AttemptOutcome::kStopped, step.at);
        break;
      case Op::kTick:
        break;
      case Op::kBlock:
        slots.SetBlocked(true);
        break;
      case Op::kUnblock:
        slots.SetBlocked(false);
        break;
    }
    // Advance must come before the state check, because a timed change appears only once it has
    // run. In the first case the slot still waits at 999 and is updating at 1000. A mismatch does
    // not end the script, so read the lowest failing index first; later ones may just follow from
    // it.
    EXPECT_EQ(Join(slots.Advance(step.at)), step.expectStarts) << "step " << index << " at "
                                                                << step.at;
    EXPECT_STREQ(StateName(slots.State(step.slot)), step.expectState)
        << "step " << index << " at " << step.at;
    ++index;
  }
}

// The cases sit on both sides of two limits, 1000 ms of presence before a start and 3000 ms of
// absence before a slot empties. A unit that leaves at 5100 and returns at 8099 was away 2999 ms
// and keeps its "passed". If the entry goes during an attempt, the absence counts from the
// attempt's end: gone at 2000, passed at 7000, empty at 10000 and not at 5000. Changing either
// limit means moving these instants in pairs.
INSTANTIATE_TEST_SUITE_P(
    Slots, SlotScript,
    ::testing::Values(
        Case{"DebounceThenUpdateOnce",
             true,
             16,
             {{0, Op::kArrive, "a", "waiting"},
              {999, Op::kTick, "a", "waiting"},
              {1000, Op::kTick, "a", "updating", "a"},
              {9000, Op::kPass, "a", "passed"},
              // The unit stays: it is never updated again by itself.
              {60000, Op::kTick, "a", "passed"}}},
        Case{"LeavingWithinTheDebounceIsNoArrival",
             true,
             16,
             {{0, Op::kArrive, "a", "waiting"},
              {500, Op::kLeave, "a", "empty"},
              {1500, Op::kTick, "a", "empty"},
              {1600, Op::kArrive, "a", "waiting"},
              {2599, Op::kTick, "a", "waiting"},
              {2600, Op::kTick, "a", "updating", "a"}}},
        Case{"EntryGoneDuringTheAttemptIsARestart",
             true,
             16,
             {{0, Op::kArrive, "a", "waiting"},
              {1000, Op::kTick, "a", "updating", "a"},
              {3000, Op::kLeave, "a", "updating"},
              {10000, Op::kTick, "a", "updating"},
              {11000, Op::kArrive, "a", "updating"},
              {12000, Op::kPass, "a", "passed"},
              {20000, Op::kTick, "a", "passed"}}},
        Case{"GapShorterThanThreeSecondsIsTheSameUnit",
             true,
             16,
             {{0, Op::kArrive, "a", "waiting"},
              {1000, Op::kTick, "a", "updating", "a"},
              {5000, Op::kPass, "a", "passed"},
              {5100, Op::kLeave, "a", "passed"},
              {8099, Op::kArrive, "a", "passed"},
              {30000, Op::kTick, "a", "passed"}}},
        Case{"GoneThreeSecondsEmptiesThenANewUnitIsUpdated",
             true,
             16,
             {{0, Op::kArrive, "a", "waiting"},
              {1000, Op::kTick, "a", "updating", "a"},
              {5000, Op::kFail, "a", "failed"},
              {6000, Op::kLeave, "a", "failed"},
              {8999, Op::kTick, "a", "failed"},
              {9000, Op::kTick, "a", "empty"},
              {9500, Op::kArrive, "a", "waiting"},
              {10500, Op::kTick, "a", "updating", "a"}}},
        Case{"GapCountsFromTheAttemptsEndWhenTheEntryWentDuringIt",
             true,
             16,
             {{0, Op::kArrive, "a", "waiting"},
              {1000, Op::kTick, "a", "updating", "a"},
              {2000, Op::kLeave, "a", "updating"},
              {7000, Op::kPass, "a", "passed"},
              {9999, Op::kTick, "a", "passed"},
              {10000, Op::kTick, "a", "empty"}}},
        Case{"QueuedBeyondMaxParallel",
             true,
             1,
             {{0, Op::kArrive, "a", "waiting"},
              {100, Op::kArrive, "b", "waiting"},
              {1000, Op::kTick, "a", "updating", "a"},
              {1100, Op::kTick, "b", "queued"},
              {5000, Op::kPass, "a", "passed", "b"},
              {5001, Op::kTick, "b", "updating"}}},
        Case{"QueuedUnitThatLeavesIsForgotten",
             true,
             1,
             {{0, Op::kArrive, "a", "waiting"},
              {0, Op::kArrive, "b", "waiting"},
              {1000, Op::kTick, "b", "queued", "a"},
              {2000, Op::kLeave, "b", "empty"},
              {5000, Op::kPass, "a", "passed"},
              {5001, Op::kTick, "b", "empty"}}},
        Case{"ManualWaitsForStartAndRetryIsAllowed",
             false,
             16,
             {{0, Op::kArrive, "a", "waiting"},
              {60000, Op::kTick, "a", "waiting"},
              {61000, Op::kStart, "a", "updating", "a"},
              {65000, Op::kFail, "a", "failed"},
              {66000, Op::kStart, "a", "updating", "a"},
              {70000, Op::kPass, "a", "passed"}}},
        Case{"StartNeedsAUnit",
             false,
             16,
             {{0, Op::kStart, "a", "empty"},
              {100, Op::kArrive, "a", "waiting"},
              {200, Op::kLeave, "a", "empty"},
              {300, Op::kStart, "a", "empty"}}},
        Case{"StopBeforeAndDuringTheAttempt",
             true,
             16,
             {{0, Op::kArrive, "a", "waiting"},
              {500, Op::kStop, "a", "stopped"},
              {5000, Op::kTick, "a", "stopped"},
              {6000, Op::kStart, "a", "updating", "a"},
              {7000, Op::kStop, "a", "updating"},
              {7100, Op::kStopped, "a", "stopped"}}},
        Case{"BlockedRecordsHoldTheQueue",
             true,
             16,
             {{0, Op::kBlock, "a", "empty"},
              {0, Op::kArrive, "a", "waiting"},
              {1000, Op::kTick, "a", "queued"},
              {90000, Op::kTick, "a", "queued"},
              {90001, Op::kUnblock, "a", "updating", "a"}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.label; });

TEST(SlotMachine, NextDeadlineIsTheEarliestTimedStep) {
  SlotMachine slots(true, 16);
  EXPECT_FALSE(slots.NextDeadline());
  slots.Arrived("a", 100);
  slots.Arrived("b", 400);
  // Both arrivals are pending, and the earlier one wins: 100 + 1000 = 1100, ahead of b's 1400.
  EXPECT_EQ(slots.NextDeadline(), 1100u);
  slots.Advance(1100);
  EXPECT_EQ(slots.NextDeadline(), 1400u);
  slots.Advance(1400);
  // Both slots are now updating, and an attempt ends by an event rather than at a set time, so
  // there is nothing to wake for.
  EXPECT_FALSE(slots.NextDeadline());
  slots.AttemptEnded("a", AttemptOutcome::kPassed, 5000);
  slots.Left("a", 5200);
  // The entry left after the attempt had ended, so the gap counts from the leaving: 5200 + 3000 =
  // 8200.
  EXPECT_EQ(slots.NextDeadline(), 8200u);
}

// The slot that arrives first has the later name, so a queue ordered by name would fail here. By
// 1100 both have been present long enough, but the single place goes to b. StartFailed has to give
// that place back as well as requeue b, or the Advance at 1200 would start nothing.
TEST(SlotMachine, AnAttemptThatCouldNotBeginKeepsItsPlaceInTheQueue) {
  SlotMachine slots(true, 1);
  slots.Arrived("b", 0);
  slots.Arrived("a", 100);
  EXPECT_EQ(slots.Advance(1100), (std::vector<std::string>{"b"}));
  slots.StartFailed("b");
  EXPECT_STREQ(StateName(slots.State("b")), "queued");
  EXPECT_EQ(slots.Advance(1200), (std::vector<std::string>{"b"}));
}

TEST(SlotMachine, DeclaredSlotsAreListedEmpty) {
  SlotMachine slots(true, 16);
  slots.Declare("x");
  slots.Arrived("b", 0);
  // The list holds declared and arrived slots together, with b ahead of x although x was declared
  // first.
  EXPECT_EQ(slots.Names(), (std::vector<std::string>{"b", "x"}));
  EXPECT_STREQ(StateName(slots.State("x")), "empty");
}

}  // namespace
}  // namespace tervane::station
