#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace tervane::platform {

// Wall time for the Windows programs: the tick count, which setting the system time never moves.
class Win32Clock final : public Clock {
 public:
  std::uint64_t NowMs() override;
  void Sleep(std::uint32_t ms) override;
};

}  // namespace tervane::platform
