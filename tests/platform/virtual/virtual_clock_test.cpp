#include "platform/virtual/virtual_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tervane::platform {
namespace {

using Seen = std::vector<std::pair<std::string, std::uint64_t>>;

TEST(VirtualClock, SleepRunsScheduledActionsInTimeOrderAtTheirInstants) {
  VirtualClock clock(1000);
  Seen seen;
  auto note = [&](std::string what) {
    return [&, what] { seen.emplace_back(what, clock.NowMs()); };
  };
  clock.ScheduleAt(1300, note("late"));
  clock.ScheduleAt(1100, note("first"));
  clock.ScheduleAt(1100, note("second at same instant"));
  clock.ScheduleAt(1050, [&] {
    seen.emplace_back("early", clock.NowMs());
    // Falls inside the span being advanced, so it runs in this same Sleep.
    clock.ScheduleAfter(100, note("scheduled during advance"));
    // Falls beyond it and must wait.
    clock.ScheduleAt(1500, note("beyond"));
  });

  clock.Sleep(400);

  EXPECT_EQ(clock.NowMs(), 1400u);
  EXPECT_EQ(seen, (Seen{{"early", 1050},
                        {"first", 1100},
                        {"second at same instant", 1100},
                        {"scheduled during advance", 1150},
                        {"late", 1300}}));
  EXPECT_EQ(clock.NextEventMs(), 1500u);
  EXPECT_EQ(clock.PendingCount(), 1u);
}

TEST(VirtualClock, CancelledActionsDoNotRunAndIdsAreSingleUse) {
  VirtualClock clock;
  int ran = 0;
  auto kept = clock.ScheduleAt(10, [&] { ++ran; });
  auto dropped = clock.ScheduleAt(20, [&] { ran += 100; });
  VirtualClock::ActionId self = 0;
  self = clock.ScheduleAt(30, [&] {
    // Already taken out of the schedule while it runs.
    EXPECT_FALSE(clock.Cancel(self));
    ++ran;
  });

  EXPECT_TRUE(clock.Cancel(dropped));
  EXPECT_FALSE(clock.Cancel(dropped));
  EXPECT_FALSE(clock.Cancel(0));
  clock.AdvanceTo(100);

  EXPECT_EQ(ran, 2);
  EXPECT_FALSE(clock.Cancel(kept));
  EXPECT_FALSE(clock.NextEventMs().has_value());
}

TEST(VirtualClock, NeverGoesBackwards) {
  VirtualClock clock(500);
  std::vector<std::uint64_t> at;
  // Scheduled in the past: runs at the next wait, at the present instant.
  clock.ScheduleAt(100, [&] { at.push_back(clock.NowMs()); });
  clock.ScheduleAt(600, [&] {
    at.push_back(clock.NowMs());
    // An action that waits itself, past the end of the outer advance.
    clock.Sleep(300);
    at.push_back(clock.NowMs());
  });
  clock.ScheduleAt(700, [&] { at.push_back(clock.NowMs()); });

  clock.AdvanceTo(650);
  EXPECT_EQ(at, (std::vector<std::uint64_t>{500, 600, 700, 900}));
  EXPECT_EQ(clock.NowMs(), 900u);

  clock.AdvanceTo(10);
  EXPECT_EQ(clock.NowMs(), 900u);
}

TEST(VirtualClock, WaitUntilStopsAtTheEventThatSatisfiesThePredicate) {
  struct Case {
    const char* name;
    std::uint64_t deadline;
    bool expected;
    std::uint64_t clockAfter;
    int bytesAfter;
  };
  // Bytes arrive at 30, 60 and 90; the wait wants two of them.
  const Case cases[] = {
      {"second byte within the deadline", 100, true, 60, 2},
      {"second byte exactly at the deadline", 60, true, 60, 2},
      {"deadline before the second byte", 59, false, 59, 1},
      {"deadline before anything arrives", 20, false, 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    int bytes = 0;
    for (std::uint64_t t : {30, 60, 90}) clock.ScheduleAt(t, [&] { ++bytes; });

    EXPECT_EQ(clock.WaitUntil(c.deadline, [&] { return bytes >= 2; }), c.expected);
    EXPECT_EQ(clock.NowMs(), c.clockAfter);
    EXPECT_EQ(bytes, c.bytesAfter);
  }
}

TEST(VirtualClock, WaitUntilWithAPredicateAlreadyTrueDoesNotMoveTheClock) {
  VirtualClock clock(40);
  bool ran = false;
  clock.ScheduleAt(40, [&] { ran = true; });
  EXPECT_TRUE(clock.WaitUntil(1000, [] { return true; }));
  EXPECT_EQ(clock.NowMs(), 40u);
  EXPECT_FALSE(ran);
}

TEST(VirtualClock, TenMinuteWaitCompletesInVirtualTime) {
  VirtualClock clock;
  // A device that polls every 50 ms for ten minutes and then appears.
  int polls = 0;
  std::function<void()> poll = [&] {
    ++polls;
    clock.ScheduleAfter(50, poll);
  };
  clock.ScheduleAfter(50, poll);
  bool present = false;
  clock.ScheduleAt(600000, [&] { present = true; });

  EXPECT_TRUE(clock.WaitUntil(600000, [&] { return present; }));
  EXPECT_EQ(clock.NowMs(), 600000u);
  EXPECT_EQ(polls, 11999);  // the poll at 600000 was scheduled after the arrival

  clock.Sleep(600000);
  EXPECT_EQ(clock.NowMs(), 1200000u);
  EXPECT_EQ(polls, 24000);
}

}  // namespace
}  // namespace tervane::platform
