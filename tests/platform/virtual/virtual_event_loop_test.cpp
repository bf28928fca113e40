#include "platform/virtual/virtual_event_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tervane::platform {
namespace {

// (what happened, virtual instant)
using Seen = std::vector<std::pair<std::string, std::uint64_t>>;

class VirtualEventLoopTest : public testing::Test {
 protected:
  void Note(std::string what) { seen.emplace_back(std::move(what), clock.NowMs()); }

  VirtualClock clock;
  VirtualEventLoop loop{clock};
  Seen seen;
};

TEST_F(VirtualEventLoopTest, TwoTimersTickInVirtualTimeOrder) {
  loop.SetTimer(1, 50, [&](EventLoop::TimerId id) { Note("A" + std::to_string(id)); });
  loop.SetTimer(2, 120, [&](EventLoop::TimerId id) { Note("B" + std::to_string(id)); });

  EXPECT_EQ(loop.RunFor(600), VirtualEventLoop::kTimeUp);

  EXPECT_EQ(seen, (Seen{{"A1", 50},
                        {"A1", 100},
                        {"B2", 120},
                        {"A1", 150},
                        {"A1", 200},
                        {"B2", 240},
                        {"A1", 250},
                        {"A1", 300},
                        {"A1", 350},
                        {"B2", 360},
                        {"A1", 400},
                        {"A1", 450},
                        {"B2", 480},
                        {"A1", 500},
                        {"A1", 550},
                        {"A1", 600},
                        {"B2", 600}}));
  EXPECT_EQ(clock.NowMs(), 600u);
  EXPECT_EQ(loop.Depth(), 0);
}

TEST_F(VirtualEventLoopTest, SetTimerOnAnExistingIdRestartsItWithTheNewPeriodAndHandler) {
  loop.SetTimer(7, 50, [&](EventLoop::TimerId) { Note("old"); });
  clock.ScheduleAt(
      130, [&] { EXPECT_EQ(loop.SetTimer(7, 100, [&](EventLoop::TimerId) { Note("new"); }), 7u); });
  // A handler that resets its own timer from inside its tick.
  loop.SetTimer(8, 400, [&](EventLoop::TimerId id) {
    Note("self");
    loop.SetTimer(id, 30, [&](EventLoop::TimerId) { Note("self reset"); });
  });

  loop.RunFor(470);

  EXPECT_EQ(seen, (Seen{{"old", 50},
                        {"old", 100},
                        {"new", 230},
                        {"new", 330},
                        {"self", 400},
                        {"new", 430},
                        {"self reset", 430},
                        {"self reset", 460}}));
  EXPECT_EQ(loop.TimerPeriod(7), 100u);
  EXPECT_EQ(loop.TimerPeriod(8), 30u);
}

TEST_F(VirtualEventLoopTest, KillTimerInsideItsOwnHandler) {
  // The handler's own state must outlive the kill that drops its timer.
  std::string label = "tick with a long enough label to live on the heap";
  loop.SetTimer(3, 50, [&, label](EventLoop::TimerId id) {
    EXPECT_TRUE(loop.KillTimer(id));
    EXPECT_FALSE(loop.KillTimer(id));
    Note(label);
  });

  // With the only timer gone nothing can happen any more.
  EXPECT_EQ(loop.Run(), EventLoop::kStalled);
  EXPECT_EQ(seen, (Seen{{label, 50}}));
  EXPECT_FALSE(loop.HasTimer(3));
}

TEST_F(VirtualEventLoopTest, LateTimerFiresOnceNotInABurst) {
  int ticks = 0;
  loop.SetTimer(1, 50, [&](EventLoop::TimerId) {
    Note("tick");
    // The first tick blocks the thread past four more due ticks.
    if (++ticks == 1) clock.Sleep(220);
    if (ticks == 4) loop.Quit(0);
  });

  EXPECT_EQ(loop.Run(), 0);
  // The cadence stays on the 50 ms grid after the one coalesced tick.
  EXPECT_EQ(seen, (Seen{{"tick", 50}, {"tick", 270}, {"tick", 300}, {"tick", 350}}));
}

TEST_F(VirtualEventLoopTest, NestedRunKeepsTicksArrivingAndReturnsTheQuitCode) {
  int ticks = 0;
  std::vector<int> depths;
  int nestedResult = 0;
  loop.SetTimer(1, 50, [&](EventLoop::TimerId) {
    ++ticks;
    depths.push_back(loop.Depth());
    if (ticks == 1) {
      // A modal box opened from the tick: the same timer keeps ticking inside it.
      nestedResult = loop.Run();
      Note("box closed");
    } else if (ticks == 4) {
      loop.Quit(7);
    } else if (ticks == 6) {
      loop.Quit(1);
    }
  });

  EXPECT_EQ(loop.Run(), 1);
  EXPECT_EQ(nestedResult, 7);
  EXPECT_EQ(depths, (std::vector<int>{1, 2, 2, 2, 1, 1}));
  EXPECT_EQ(seen, (Seen{{"box closed", 200}}));
  EXPECT_EQ(clock.NowMs(), 300u);
  EXPECT_EQ(loop.Depth(), 0);
}

TEST_F(VirtualEventLoopTest, OrderAtOneInstantIsActionsThenPostsThenTimers) {
  loop.SetTimer(1, 100, [&](EventLoop::TimerId) {
    Note("tick");
    loop.Post([&] { Note("posted by tick"); });
    Note("tick returns");
  });
  clock.ScheduleAt(100, [&] {
    Note("device");
    loop.Post([&] { Note("posted by device 1"); });
    loop.Post([&] {
      Note("posted by device 2");
      loop.Quit(5);
    });
  });

  EXPECT_EQ(loop.Run(), 5);
  // The tick still comes once the quitting level is gone.
  EXPECT_EQ(loop.RunFor(0), VirtualEventLoop::kTimeUp);
  EXPECT_EQ(seen, (Seen{{"device", 100},
                        {"posted by device 1", 100},
                        {"posted by device 2", 100},
                        {"tick", 100},
                        {"tick returns", 100},
                        {"posted by tick", 100}}));
}

// A tick brought forward comes after what is already waiting at that instant, as often as it is
// asked for before it comes: once; the period then counts from it.
TEST_F(VirtualEventLoopTest, TickNowBringsTheNextTickForwardAndTheCadenceGoesOnFromIt) {
  loop.SetTimer(1, 50, [&](EventLoop::TimerId) { Note("tick"); });
  clock.ScheduleAt(20, [&] {
    Note("device");
    EXPECT_TRUE(loop.TickNow(1));
    EXPECT_TRUE(loop.TickNow(1));
    loop.Post([&] { Note("posted"); });
  });
  EXPECT_FALSE(loop.TickNow(2));

  EXPECT_EQ(loop.RunFor(130), VirtualEventLoop::kTimeUp);
  EXPECT_EQ(seen,
            (Seen{{"device", 20}, {"posted", 20}, {"tick", 20}, {"tick", 70}, {"tick", 120}}));
}

// What a handler schedules for the present instant (a device answering at once) comes before
// the calls already posted, as a real loop looks at its descriptors before its posted calls.
TEST_F(VirtualEventLoopTest, AnActionForThePresentInstantComesBeforePostedCalls) {
  loop.Post([&] {
    Note("first");
    clock.ScheduleAt(clock.NowMs(), [&] { Note("device"); });
    loop.Post([&] { Note("posted by first"); });
  });
  loop.Post([&] {
    Note("second");
    loop.Post([&] { loop.Quit(1); });
  });

  EXPECT_EQ(loop.Run(), 1);
  EXPECT_EQ(seen, (Seen{{"first", 0}, {"second", 0}, {"device", 0}, {"posted by first", 0}}));
}

TEST_F(VirtualEventLoopTest, StallsInsteadOfHangingWhenNothingCanHappen) {
  EXPECT_EQ(loop.Run(), EventLoop::kStalled);

  auto id = clock.ScheduleAt(10, [&] { Note("never"); });
  clock.Cancel(id);
  EXPECT_EQ(loop.Run(), EventLoop::kStalled);

  // A scheduled action is something that can happen: the run waits for it.
  clock.ScheduleAt(1000, [&] { loop.Post([&] { loop.Quit(3); }); });
  EXPECT_EQ(loop.Run(), 3);
  EXPECT_EQ(clock.NowMs(), 1000u);
  EXPECT_TRUE(seen.empty());
}

TEST_F(VirtualEventLoopTest, QuitBeforeRunEndsTheNextRunAtOnce) {
  loop.SetTimer(1, 10, [&](EventLoop::TimerId) { Note("tick"); });
  loop.Quit(9);
  EXPECT_EQ(loop.Run(), 9);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(clock.NowMs(), 0u);
}

TEST_F(VirtualEventLoopTest, ZeroPeriodIsRaisedToTheMinimum) {
  loop.SetTimer(1, 0, [&](EventLoop::TimerId) { Note("tick"); });
  loop.RunFor(25);
  EXPECT_EQ(seen, (Seen{{"tick", 10}, {"tick", 20}}));
}

TEST_F(VirtualEventLoopTest, RunForAndRunUntilEndAtTheirLimitsOrEarlier) {
  int ticks = 0;
  loop.SetTimer(1, 50, [&](EventLoop::TimerId) { ++ticks; });

  // Ticks due exactly at the end still come.
  EXPECT_EQ(loop.RunFor(100), VirtualEventLoop::kTimeUp);
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(clock.NowMs(), 100u);

  EXPECT_TRUE(loop.RunUntil([&] { return ticks == 5; }, 1000));
  EXPECT_EQ(clock.NowMs(), 250u);

  EXPECT_FALSE(loop.RunUntil([&] { return ticks == 100; }, 120));
  EXPECT_EQ(clock.NowMs(), 370u);
  EXPECT_EQ(ticks, 7);

  // A Quit inside a RunFor ends it with the code.
  clock.ScheduleAfter(30, [&] { loop.Quit(4); });
  EXPECT_EQ(loop.RunFor(1000), 4);
  EXPECT_EQ(clock.NowMs(), 400u);

  // Nothing at all to do: the time still passes.
  loop.KillTimer(1);
  EXPECT_EQ(loop.RunFor(5000), VirtualEventLoop::kTimeUp);
  EXPECT_EQ(clock.NowMs(), 5400u);
}

TEST_F(VirtualEventLoopTest, TenMinuteWaitForADeviceCompletesInVirtualTime) {
  int ticks = 0;
  bool present = false;
  loop.SetTimer(1, 50, [&](EventLoop::TimerId) {
    ++ticks;
    if (present) loop.Quit(0);
  });
  clock.ScheduleAt(10 * 60 * 1000 - 20, [&] { present = true; });

  EXPECT_EQ(loop.Run(), 0);
  EXPECT_EQ(clock.NowMs(), 600000u);
  EXPECT_EQ(ticks, 12000);
}

TEST_F(VirtualEventLoopTest, DescriptorsCannotBeWatched) {
  EXPECT_EQ(loop.Watch(0, EventLoop::kReadable, [](unsigned) {}), 0u);
  loop.Unwatch(0);
  EXPECT_EQ(loop.Run(), EventLoop::kStalled);
}

TEST(NextTickAfter, SkipsTheTicksATimerWasLateFor) {
  struct Case {
    std::uint64_t due, now, expected;
  };
  const Case cases[] = {
      {50, 50, 100},   // on time
      {50, 99, 100},   // late, still before the next tick
      {50, 100, 150},  // late by exactly one period: that tick is covered by this one
      {50, 270, 300},  // late by several periods
      {50, 20, 100},   // fired early (never happens, but stays on the grid)
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EventLoop::NextTickAfter(c.due, 50, c.now), c.expected) << c.due << " " << c.now;
  }
}

}  // namespace
}  // namespace tervane::platform
