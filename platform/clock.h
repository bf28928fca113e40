#pragma once

#include <cstdint>

namespace tervane::platform {

// Monotonic milliseconds and a blocking wait. All waiting in the system goes through a Clock
// or through a platform read with a time-out, so that tests can run it in virtual time.
class Clock {
 public:
  virtual ~Clock() = default;

  // Milliseconds since an arbitrary fixed point; never goes backwards.
  virtual std::uint64_t NowMs() = 0;

  // Blocks the calling thread for `ms` milliseconds (timers do not fire meanwhile). In virtual
  // time the actions that simulated devices scheduled in that span do run: the unit keeps working
  // while the host sleeps.
  virtual void Sleep(std::uint32_t ms) = 0;
};

}  // namespace tervane::platform
