#pragma once

#include <cstdint>

namespace tervane {

// Counters of the multi-tick phases (erase, program, verify) and the progress read-out. The
// window keeps one for every path; a phase sets up its part on its first tick.
struct PhaseState {
  std::uint16_t tickCountdown = 0;  // waits counted in 50 ms ticks
  bool phaseInit = false;           // the phase's next call sets up its cursor
  std::uint16_t phaseOk = 0;        // failures still allowed; non-zero at the end is success
  bool eraseStarted = false;
  bool programmingStarted = false;
  bool verificationStarted = false;
  std::uint32_t currentAddress = 0;
  std::uint16_t progressValue = 0;
  std::uint16_t lastProgressShown = 0;
  std::uint32_t progressAddress = 0;
};

}  // namespace tervane
