#include "platform/posix/real_clock.h"

#include <cerrno>
#include <ctime>

namespace tervane::platform {

std::uint64_t RealClock::NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

void RealClock::Sleep(std::uint32_t ms) {
  timespec left{};
  left.tv_sec = static_cast<time_t>(ms / 1000u);
  left.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
  // nanosleep reports the time still to go when a signal cuts it short; carry on with that.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace tervane::platform
