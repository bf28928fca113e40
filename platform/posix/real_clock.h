#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace tervane::platform {

// Wall time for the real programs: the monotonic clock, so that setting the system time never
// stretches or cuts a time-out.
class RealClock final : public Clock {
 public:
  std::uint64_t NowMs() override;

  // Sleeps the whole time even when a signal interrupts it.
  void Sleep(std::uint32_t ms) override;
};

}  // namespace tervane::platform
