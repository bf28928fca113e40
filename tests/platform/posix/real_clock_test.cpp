#include "platform/posix/real_clock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

namespace tervane::platform {
namespace {

volatile sig_atomic_t interruptions = 0;

void CountInterruption(int) {
  interruptions = interruptions + 1;
}

// A signal arriving mid-sleep must not cut the wait short: the serial and end-step pauses rely
// on their full length. Only a lower bound is checked, which holds however busy the machine is.
TEST(RealClock, SleepLastsItsWholeTimeThroughSignals) {
  struct sigaction action {};
  action.sa_handler = CountInterruption;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: nanosleep returns EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  itimerval every5ms{};
  every5ms.it_value.tv_usec = 5000;
  every5ms.it_interval.tv_usec = 5000;
  ASSERT_EQ(setitimer(ITIMER_REAL, &every5ms, nullptr), 0);

  RealClock clock;
  const std::uint64_t start = clock.NowMs();
  clock.Sleep(40);
  const std::uint64_t end = clock.NowMs();

  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);

  EXPECT_GT(interruptions, 0);
  EXPECT_GE(end - start, 40u);
}

TEST(RealClock, NeverGoesBackwards) {
  RealClock clock;
  std::uint64_t last = clock.NowMs();
  for (int i = 0; i < 1000; ++i) {
    std::uint64_t now = clock.NowMs();
    ASSERT_GE(now, last);
    last = now;
  }
}

}  // namespace
}  // namespace tervane::platform
