/*
 * Checks the rules callers of QtEventLoop rely on: nested runs, timers known by number, posted
 * calls, a quit given before the run, and watched descriptors. Apart from the early quit, each
 * test registers its handlers first and then enters the loop through RunGuarded; a handler ends it
 * with Quit, whose value Run returns. Handlers record what happened in a trace, a list or
 * counters, so the checks are about order and number, not time.
 */
#include "frontends/qt/qt_event_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTimer>
#include <string>
#include <vector>

#include "tests/frontends/qt/support/qt_test_support.h"

namespace tervane::qt {
namespace {

using platform::EventLoop;

// Only ever ends a run that would otherwise hang; no test reads a duration.
constexpr int kHungRun = -999;
// Far above the 10 ms periods used here, yet below the one-minute timer of the TickNow test, so a
// tick that merely waited for its period would end as a hung run.
constexpr int kWatchdogMs = 20000;

class QtEventLoopTest : public ::testing::Test {
 protected:
  QtEventLoopTest() { test::EnsureQtApplication(); }

  // The watchdog is local, so it stops when Run returns. Its value matches no result the tests
  // expect, which turns a hang into a failed comparison.
  int RunGuarded() {
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [this]() { loop.Quit(kHungRun); });
    watchdog.start(kWatchdogMs);
    return loop.Run();
  }

  QtEventLoop loop;
  std::vector<std::string> trace;
};

// The sequencers drive their modal dialogs from the step timer's ticks, so a tick handler that
// runs a nested loop must go on getting ticks of the same timer inside it.
TEST_F(QtEventLoopTest, TicksKeepComingToAHandlerThatRunsANestedLoop) {
  int ticks = 0;
  int nestedResult = 0;
  // Tick 1 starts the inner run, and ticks 2 and 3 arrive inside it at depth 2. Tick 3 ends that
  // run with 7, the handler of tick 1 then resumes, and tick 4, back at depth 1, ends the outer
  // run with 9.
  loop.SetTimer(1, 10, [&](EventLoop::TimerId id) {
    ++ticks;
    trace.push_back("tick " + std::to_string(ticks) + " depth " + std::to_string(loop.Depth()));
    EXPECT_EQ(id, 1u);
    if (ticks == 1) {
      nestedResult = loop.Run();
      trace.push_back("nested run ended");
    } else if (ticks == 3) {
      loop.Quit(7);
    } else if (ticks == 4) {
      loop.Quit(9);
    }
  });

  EXPECT_EQ(RunGuarded(), 9);
  EXPECT_EQ(nestedResult, 7);
  EXPECT_EQ(trace, (std::vector<std::string>{"tick 1 depth 1", "tick 2 depth 2", "tick 3 depth 2",
                                             "nested run ended", "tick 4 depth 1"}));
  EXPECT_EQ(loop.Depth(), 0);
}

TEST_F(QtEventLoopTest, SettingATimerAgainReplacesItsHandlerAndKillingStopsIt) {
  int oldTicks = 0;
  int newTicks = 0;
  int otherTicks = 0;
  loop.SetTimer(1, 10, [&](EventLoop::TimerId) { ++oldTicks; });
  EXPECT_EQ(loop.SetTimer(1, 10,
                          [&](EventLoop::TimerId) {
                            ++newTicks;
                            // A timer may kill itself from its own tick.
                            EXPECT_TRUE(loop.KillTimer(1));
                          }),
            1u);
  // Five ticks of a second timer with the same period leave time for a replaced or killed timer to
  // show itself.
  loop.SetTimer(2, 10, [&](EventLoop::TimerId) {
    if (++otherTicks == 5) loop.Quit(0);
  });

  EXPECT_EQ(RunGuarded(), 0);
  EXPECT_EQ(oldTicks, 0);
  EXPECT_EQ(newTicks, 1);
  // KillTimer tells whether the timer was still set: 1 killed itself, 2 outlives the run, and 42
  // was never set.
  EXPECT_FALSE(loop.KillTimer(1));
  EXPECT_TRUE(loop.KillTimer(2));
  EXPECT_FALSE(loop.KillTimer(42));
}

TEST_F(QtEventLoopTest, PostedCallsRunInOrderAfterTheCurrentHandler) {
  loop.Post([&]() {
    trace.push_back("first");
    loop.Post([&]() {
      trace.push_back("posted by first");
      loop.Quit(3);
    });
    trace.push_back("first returns");
  });
  // Queued before the loop runs, so it comes ahead of the call that "first" posts from inside its
  // handler.
  loop.Post([&]() { trace.push_back("second"); });

  EXPECT_EQ(RunGuarded(), 3);
  EXPECT_EQ(trace,
            (std::vector<std::string>{"first", "first returns", "second", "posted by first"}));
}

// A timer of a minute ticks once at once when asked to (twice), after the calls already posted.
TEST_F(QtEventLoopTest, TickNowFiresATimerLongBeforeItsPeriod) {
  loop.SetTimer(1, 60000, [&](EventLoop::TimerId) {
    trace.push_back("tick");
    // Quitting through Post puts the quit behind "posted", so the trace can show both, and a
    // second tick would show up if the two requests were not merged.
    loop.Post([&]() { loop.Quit(4); });
  });
  EXPECT_FALSE(loop.TickNow(2));
  loop.Post([&]() {
    EXPECT_TRUE(loop.TickNow(1));
    EXPECT_TRUE(loop.TickNow(1));
    loop.Post([&]() { trace.push_back("posted"); });
  });

  EXPECT_EQ(RunGuarded(), 4);
  EXPECT_EQ(trace, (std::vector<std::string>{"tick", "posted"}));
}

TEST_F(QtEventLoopTest, QuitBeforeRunEndsTheNextRunAtOnce) {
  loop.Quit(5);
  EXPECT_EQ(loop.Run(), 5);
  EXPECT_EQ(loop.Depth(), 0);
}

TEST_F(QtEventLoopTest, AWatchedPipeReportsDataThenTheHangUp) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const char byte = 'x';
  ASSERT_EQ(::write(fds[1], &byte, 1), 1);

  std::vector<unsigned> seen;
  EventLoop::WatchId id = 0;
  // The first call reads the byte and closes the writing end. That hang-up brings a second call,
  // whose read gets nothing; it removes the watch before the descriptor is closed and ends the
  // run.
  id = loop.Watch(fds[0], EventLoop::kReadable, [&](unsigned events) {
    seen.push_back(events);
    char buffer[8];
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got == 1) {
      ::close(fds[1]);
    } else {
      loop.Unwatch(id);
      loop.Quit(1);
    }
  });
  ASSERT_NE(id, 0u);

  EXPECT_EQ(RunGuarded(), 1);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], EventLoop::kReadable);
  EXPECT_EQ(seen[1], EventLoop::kReadable | EventLoop::kError);
  ::close(fds[0]);
}

}  // namespace
}  // namespace tervane::qt
