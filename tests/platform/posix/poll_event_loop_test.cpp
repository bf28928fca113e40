#include "platform/posix/poll_event_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tervane::platform {
namespace {

// A non-blocking pipe, so that a handler called on stale readiness fails its read instead of
// hanging the test.
struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    readEnd = fds[0];
    writeEnd = fds[1];
  }
  ~Pipe() {
    if (readEnd >= 0) close(readEnd);
    if (writeEnd >= 0) close(writeEnd);
  }
  void Write(char c) { ASSERT_EQ(write(writeEnd, &c, 1), 1); }
  // The byte read, or -1 when nothing was there.
  int Read() {
    char c = 0;
    return read(readEnd, &c, 1) == 1 ? static_cast<unsigned char>(c) : -1;
  }
  void CloseWriteEnd() {
    close(writeEnd);
    writeEnd = -1;
  }
  int readEnd = -1;
  int writeEnd = -1;
};

TEST(PollEventLoop, ShortTimerFiresAndQuitReturnsTheCode) {
  PollEventLoop loop;
  int ticks = 0;
  loop.SetTimer(1, 10, [&](EventLoop::TimerId id) {
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(loop.Depth(), 1);
    if (++ticks == 3) loop.Quit(42);
  });
  EXPECT_EQ(loop.Run(), 42);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(loop.Depth(), 0);
}

// A timer of a minute ticks at once when asked to; the guard timer only ends a loop that waits.
TEST(PollEventLoop, TickNowFiresATimerLongBeforeItsPeriod) {
  PollEventLoop loop;
  loop.SetTimer(1, 60000, [&](EventLoop::TimerId) { loop.Quit(7); });
  loop.SetTimer(2, 20000, [&](EventLoop::TimerId) { loop.Quit(-1); });
  EXPECT_FALSE(loop.TickNow(3));
  loop.Post([&] { EXPECT_TRUE(loop.TickNow(1)); });
  EXPECT_EQ(loop.Run(), 7);
}

TEST(PollEventLoop, PostedCallsRunInOrderAfterTheCurrentHandler) {
  PollEventLoop loop;
  std::vector<std::string> seen;
  loop.Post([&] {
    seen.push_back("first");
    loop.Post([&] {
      seen.push_back("posted by first");
      loop.Quit(2);
    });
    seen.push_back("first returns");
  });
  loop.Post([&] { seen.push_back("second"); });

  EXPECT_EQ(loop.Run(), 2);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"first", "first returns", "second", "posted by first"}));
}

TEST(PollEventLoop, KillingTheLastTimerInsideItsHandlerLeavesNothingToWaitFor) {
  PollEventLoop loop;
  std::string label = "a label long enough to live on the heap";
  std::string seen;
  loop.SetTimer(5, 10, [&, label](EventLoop::TimerId id) {
    EXPECT_TRUE(loop.KillTimer(id));
    seen = label;
  });
  EXPECT_EQ(loop.Run(), EventLoop::kStalled);
  EXPECT_EQ(seen, label);
  EXPECT_FALSE(loop.KillTimer(5));
}

TEST(PollEventLoop, WatchedPipeBecomesReadableAndItsHandlerRuns) {
  PollEventLoop loop;
  Pipe p;
  std::vector<int> bytes;
  EventLoop::WatchId watch = loop.Watch(p.readEnd, EventLoop::kReadable, [&](unsigned events) {
    EXPECT_EQ(events, EventLoop::kReadable);
    bytes.push_back(p.Read());
    if (bytes.size() == 2) loop.Quit(0);
  });
  ASSERT_NE(watch, 0u);
  // The bytes come from the loop's own timer, so the watch is what must wake the poll.
  int sent = 0;
  loop.SetTimer(1, 10, [&](EventLoop::TimerId) {
    if (sent < 2) p.Write(sent++ == 0 ? 'a' : 'b');
  });

  EXPECT_EQ(loop.Run(), 0);
  EXPECT_EQ(bytes, (std::vector<int>{'a', 'b'}));
}

TEST(PollEventLoop, UnwatchInsideTheHandlerStopsFurtherCalls) {
  PollEventLoop loop;
  Pipe p;
  int calls = 0;
  EventLoop::WatchId watch = 0;
  watch = loop.Watch(p.readEnd, EventLoop::kReadable, [&](unsigned) {
    ++calls;
    // Left unread on purpose: a level-triggered watch would be called again at once.
    loop.Unwatch(watch);
    loop.Post([&] { loop.Quit(1); });
  });
  p.Write('x');
  EXPECT_EQ(loop.Run(), 1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(loop.Run(), EventLoop::kStalled);
}

TEST(PollEventLoop, HangUpReachesAReaderAsReadableAndError) {
  PollEventLoop loop;
  Pipe p;
  unsigned seen = 0;
  EventLoop::WatchId watch = 0;
  watch = loop.Watch(p.readEnd, EventLoop::kReadable, [&](unsigned events) {
    seen = events;
    loop.Unwatch(watch);
  });
  p.CloseWriteEnd();
  EXPECT_EQ(loop.Run(), EventLoop::kStalled);
  EXPECT_EQ(seen, EventLoop::kReadable | EventLoop::kError);
}

TEST(PollEventLoop, WatchOfAnInvalidDescriptorIsRefused) {
  PollEventLoop loop;
  EXPECT_EQ(loop.Watch(-1, EventLoop::kReadable, [](unsigned) {}), 0u);
}

TEST(PollEventLoop, NestedRunKeepsTicksArrivingInRealTime) {
  PollEventLoop loop;
  int ticks = 0;
  std::vector<int> depths;
  int nestedResult = 0;
  loop.SetTimer(1, 10, [&](EventLoop::TimerId) {
    ++ticks;
    depths.push_back(loop.Depth());
    if (ticks == 1) {
      nestedResult = loop.Run();
    } else if (ticks == 3) {
      loop.Quit(7);
    } else if (ticks == 4) {
      loop.Quit(8);
    }
  });
  EXPECT_EQ(loop.Run(), 8);
  EXPECT_EQ(nestedResult, 7);
  EXPECT_EQ(depths, (std::vector<int>{1, 2, 2, 1}));
}

TEST(PollEventLoop, HandlersAreNotCalledOnReadinessANestedRunAlreadyConsumed) {
  PollEventLoop loop;
  Pipe first;
  Pipe second;
  std::vector<int> secondReads;
  loop.Watch(first.readEnd, EventLoop::kReadable, [&](unsigned) {
    first.Read();
    // A modal box opened from this handler: the inner run serves the second pipe.
    loop.Post([&] { loop.Quit(0); });
    loop.Run();
    loop.Post([&] { loop.Quit(3); });
  });
  loop.Watch(second.readEnd, EventLoop::kReadable,
             [&](unsigned) { secondReads.push_back(second.Read()); });
  // Both readable before the first poll, so one round sees both.
  first.Write('1');
  second.Write('2');

  EXPECT_EQ(loop.Run(), 3);
  // Read once by the inner run; the outer round must not hand it the same readiness again.
  EXPECT_EQ(secondReads, (std::vector<int>{'2'}));
}

TEST(PollEventLoop, QuitBeforeRunEndsTheNextRunAtOnce) {
  PollEventLoop loop;
  bool ran = false;
  loop.Post([&] { ran = true; });
  loop.Quit(6);
  EXPECT_EQ(loop.Run(), 6);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tervane::platform
