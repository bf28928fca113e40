/*
 * Reads milliseconds since system start and suspends the calling thread for a delay.
 */
#include "platform/win32/win32_clock.h"

#include <windows.h>

namespace tervane::platform {

std::uint64_t Win32Clock::NowMs() {
  return GetTickCount64();
}

void Win32Clock::Sleep(std::uint32_t ms) {
  ::Sleep(ms);
}

}  // namespace tervane::platform
