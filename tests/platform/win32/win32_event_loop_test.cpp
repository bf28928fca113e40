/*
 * Exercises the Windows event loop with real timers, event handles, window messages and threads.
 * Callbacks capture the loop by reference and end a run with Quit, whose value Run returns, so the
 * returned number tells which callback ended the wait. Since time is real here, tick times are
 * checked against bounds rather than exact instants. Work that must happen inside a run is handed
 * over with Post beforehand.
 */
#include "platform/win32/win32_event_loop.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

namespace tervane::platform {
namespace {

// An event handle that closes itself.
class Event {
 public:
  // Starts unsignalled. An auto-reset event (false) is cleared by the wait it satisfies, a
  // manual-reset one (true) stays signalled until ResetEvent.
  explicit Event(bool manualReset) : handle_(CreateEventW(nullptr, manualReset, FALSE, nullptr)) {}
  ~Event() { CloseHandle(handle_); }
  // A copy would close the same handle a second time.
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

TEST(Win32EventLoopTest, RunWithNothingToWaitForStalls) {
  Win32EventLoop loop;
  // With no timer, handle or posted call nothing could wake the loop, so Run returns at once
  // instead of blocking for good.
  EXPECT_EQ(loop.Run(), EventLoop::kStalled);
  EXPECT_EQ(loop.Depth(), 0);
}

TEST(Win32EventLoopTest, TimersKeepTheirCadenceOnTheLoopsClock) {
  Win32EventLoop loop;
  // Read before the timers are set, so the lower bounds below hold however long the setting takes.
  const std::uint64_t start = loop.clock().NowMs();
  std::vector<std::uint64_t> fast;
  std::vector<std::uint64_t> slow;
  loop.SetTimer(1, 20, [&](EventLoop::TimerId id) {
    EXPECT_EQ(id, 1u);
    fast.push_back(loop.clock().NowMs());
  });
  loop.SetTimer(2, 50, [&](EventLoop::TimerId) {
    slow.push_back(loop.clock().NowMs());
    // The third slow tick, at 150 ms or later, ends the run for both timers.
    if (slow.size() == 3) loop.Quit(9);
  });
  EXPECT_EQ(loop.Run(), 9);
  // Never early: tick k of a timer comes no sooner than k periods after it was set.
  ASSERT_EQ(slow.size(), 3u);
  for (std::size_t k = 0; k < slow.size(); ++k) EXPECT_GE(slow[k], start + (k + 1) * 50);
  ASSERT_FALSE(fast.empty());
  for (std::size_t k = 0; k < fast.size(); ++k) EXPECT_GE(fast[k], start + (k + 1) * 20);
  // A busy period never queues up ticks: at most one tick per period elapsed.
  EXPECT_LE(fast.size(), (slow.back() - start) / 20);
}

TEST(Win32EventLoopTest, KilledTimerStopsAndZeroPeriodIsRaised) {
  Win32EventLoop loop;
  const std::uint64_t start = loop.clock().NowMs();
  int ticks = 0;
  std::uint64_t firstTick = 0;
  loop.SetTimer(4, 0, [&](EventLoop::TimerId) {
    if (++ticks == 1) firstTick = loop.clock().NowMs();
    // A timer may be killed from its own callback. True means it was still set; the same call
    // after the run gives false.
    EXPECT_TRUE(loop.KillTimer(4));
    // Quitting through a post makes the loop go on past the kill before it ends.
    loop.Post([&] { loop.Quit(1); });
  });
  EXPECT_EQ(loop.Run(), 1);
  EXPECT_EQ(ticks, 1);
  EXPECT_GE(firstTick, start + EventLoop::kMinTimerPeriodMs);
  EXPECT_FALSE(loop.KillTimer(4));
}

TEST(Win32EventLoopTest, PostedCallsRunInOrderBeforeTicksAndRepostsWaitForTheNextBatch) {
  Win32EventLoop loop;
  std::string order;
  loop.SetTimer(1, 10, [&](EventLoop::TimerId) {
    order += 'T';
    loop.KillTimer(1);
    loop.Quit(0);
  });
  loop.Post([&] {
    order += 'a';
    // Posted while a batch is running, so it waits for the next one: b and c come first, then d,
    // and the tick last.
    loop.Post([&] { order += 'd'; });
  });
  loop.Post([&] { order += 'b'; });
  loop.Post([&] { order += 'c'; });
  EXPECT_EQ(loop.Run(), 0);
  EXPECT_EQ(order, "abcdT");
}

TEST(Win32EventLoopTest, NestedRunsEndInnermostFirstAndTimersFireInside) {
  Win32EventLoop loop;
  std::vector<std::string> seen;
  int innerTicks = 0;
  loop.Post([&] {
    seen.push_back("depth " + std::to_string(loop.Depth()));
    loop.SetTimer(3, 10, [&](EventLoop::TimerId) {
      if (++innerTicks == 2) {
        loop.KillTimer(3);
        loop.Quit(7);
      }
    });
    // Runs the loop again from inside a posted call. Quit(7) ends this inner run alone; the outer
    // one goes on until Quit(3) below.
    const int inner = loop.Run();
    seen.push_back("inner " + std::to_string(inner) + " at depth " + std::to_string(loop.Depth()));
    loop.Quit(3);
  });
  EXPECT_EQ(loop.Run(), 3);
  EXPECT_EQ(innerTicks, 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"depth 1", "inner 7 at depth 1"}));
}

// A timer of a minute ticks at once when asked to; the guard timer only ends a loop that waits.
TEST(Win32EventLoopTest, TickNowFiresATimerLongBeforeItsPeriod) {
  Win32EventLoop loop;
  loop.SetTimer(1, 60000, [&](EventLoop::TimerId) { loop.Quit(7); });
  loop.SetTimer(2, 20000, [&](EventLoop::TimerId) { loop.Quit(-1); });
  // No timer has this id, so there is nothing to fire.
  EXPECT_FALSE(loop.TickNow(3));
  loop.Post([&] { EXPECT_TRUE(loop.TickNow(1)); });
  EXPECT_EQ(loop.Run(), 7);
}

TEST(Win32EventLoopTest, QuitBeforeRunEndsTheNextRunAtOnce) {
  Win32EventLoop loop;
  bool ran = false;
  loop.Post([&] { ran = true; });
  // Quit is remembered while no run is active, and it wins over the call posted before it.
  loop.Quit(4);
  EXPECT_EQ(loop.Run(), 4);
  EXPECT_FALSE(ran);
}

TEST(Win32EventLoopTest, EventSetByAnotherThreadWakesTheLoop) {
  Win32EventLoop loop;
  // Auto-reset, so one SetEvent yields exactly one call. It also stays signalled until waited on,
  // so it does not matter whether the thread or Run gets there first.
  Event event(false);
  int calls = 0;
  const auto id = loop.WatchHandle(event.get(), [&] {
    ++calls;
    loop.Quit(2);
  });
  ASSERT_NE(id, 0u);
  // No timer and nothing posted: only the event can end the wait.
  std::thread setter([&] { SetEvent(event.get()); });
  EXPECT_EQ(loop.Run(), 2);
  // Needed before the thread object goes: destroying a joinable std::thread ends the process.
  setter.join();
  EXPECT_EQ(calls, 1);
}

TEST(Win32EventLoopTest, HandleThatStaysSignalledIsReportedEveryRoundUntilReset) {
  Win32EventLoop loop;
  Event stays(true);
  Event other(false);
  SetEvent(stays.get());
  SetEvent(other.get());
  int staysCalls = 0;
  int otherCalls = 0;
  loop.WatchHandle(stays.get(), [&] {
    // Manual-reset, so it is reported again each round until this third call clears it.
    if (++staysCalls == 3) ResetEvent(stays.get());
  });
  // Watched after the one that stays signalled, and still heard in the first round.
  loop.WatchHandle(other.get(), [&] { ++otherCalls; });
  loop.SetTimer(1, 10, [&](EventLoop::TimerId) { loop.Quit(0); });
  EXPECT_EQ(loop.Run(), 0);
  EXPECT_EQ(staysCalls, 3);
  EXPECT_EQ(otherCalls, 1);
}

TEST(Win32EventLoopTest, UnwatchedHandleIsNotReportedAndLimitHolds) {
  Win32EventLoop loop;
  Event first(true);
  Event second(true);
  SetEvent(first.get());
  SetEvent(second.get());
  int secondCalls = 0;
  // Captured by reference and filled in below, before Run, so the first handler sees the real id.
  Win32EventLoop::HandleId secondId = 0;
  loop.WatchHandle(first.get(), [&] {
    // Both events are already signalled, so this removes a watch whose own report may be due in
    // the same round; it must not be called any more.
    loop.UnwatchHandle(secondId);
    loop.Quit(0);
  });
  secondId = loop.WatchHandle(second.get(), [&] { ++secondCalls; });
  EXPECT_EQ(loop.Run(), 0);
  EXPECT_EQ(secondCalls, 0);

  Win32EventLoop full;
  for (std::size_t i = 0; i < Win32EventLoop::kMaxHandles; ++i)
    ASSERT_NE(full.WatchHandle(first.get(), [] {}), 0u);
  // The same handle may be watched repeatedly, each watch taking a place. Past kMaxHandles the
  // answer is 0, which stands for no watch.
  EXPECT_EQ(full.WatchHandle(first.get(), [] {}), 0u);
  EXPECT_EQ(full.WatchHandle(nullptr, [] {}), 0u);
  EXPECT_EQ(full.Watch(0, EventLoop::kReadable, [](unsigned) {}), 0u);
}

// A window of the test's thread that records the messages it gets.
class TestWindow {
 public:
  // Messages from WM_APP up are left to applications, so this cannot clash with a system message.
  static constexpr UINT kPing = WM_APP + 1;

  TestWindow() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &TestWindow::Procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"TervaneLoopTestWindow";
    RegisterClassW(&windowClass);
    hwnd_ = CreateWindowExW(0, L"TervaneLoopTestWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  // Windows lets only the thread that created a window destroy it, so this must run on the test's
  // thread.
  ~TestWindow() { DestroyWindow(hwnd_); }
  HWND hwnd() const { return hwnd_; }

  std::function<void(WPARAM)> onPing;

 private:
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null for messages that arrive during CreateWindowExW, because the pointer is stored only
    // after that returns; they go to the default procedure.
    auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == kPing && self != nullptr && self->onPing) {
      self->onPing(wParam);
      return 1;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }

  HWND hwnd_ = nullptr;
};

TEST(Win32EventLoopTest, MessagesToAWindowOfTheThreadAreDispatchedDuringRun) {
  Win32EventLoop loop;
  TestWindow window;
  ASSERT_NE(window.hwnd(), nullptr);
  std::vector<WPARAM> pings;
  window.onPing = [&](WPARAM value) {
    pings.push_back(value);
    if (value == 2) loop.Quit(5);
  };
  loop.AddDialog(window.hwnd());
  // Posted before the run, and sent from another thread while the loop waits.
  PostMessageW(window.hwnd(), TestWindow::kPing, 1, 0);
  loop.Post([&] {
    std::thread sender([&] { SendMessageW(window.hwnd(), TestWindow::kPing, 2, 0); });
    // Joining here would deadlock: SendMessageW returns only once this thread is back in the loop
    // and has handled the message.
    sender.detach();
  });
  EXPECT_EQ(loop.Run(), 5);
  EXPECT_EQ(pings, (std::vector<WPARAM>{1, 2}));
  loop.RemoveDialog(window.hwnd());
}

TEST(Win32EventLoopTest, QuitMessageEndsEveryRunOutToTheOutermost) {
  Win32EventLoop loop;
  int inner = 0;
  int depthAfterInner = 0;
  // Does nothing when it ticks; it gives both runs something to wait for, so that neither returns
  // kStalled.
  loop.SetTimer(1, 10, [](EventLoop::TimerId) {});
  loop.Post([&] {
    // Posted before the inner run starts, so the quit message is raised inside it and has two runs
    // to end.
    loop.Post([] { PostQuitMessage(6); });
    inner = loop.Run();
    depthAfterInner = loop.Depth();
  });
  EXPECT_EQ(loop.Run(), 6);
  EXPECT_EQ(inner, 6);
  EXPECT_EQ(depthAfterInner, 1);
  // Spent: the next run waits for its own quit.
  loop.Post([&] { loop.Quit(8); });
  EXPECT_EQ(loop.Run(), 8);
}

}  // namespace
}  // namespace tervane::platform
