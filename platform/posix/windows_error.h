#pragma once

#include <cstdint>

namespace tervane::platform {

// What the failing call was doing: Windows tells a read fault from a write fault.
enum class ErrnoContext { kOther, kReading, kWriting };

// The Windows error number (GetLastError value) of an errno value, so that the setup logic
// reads and prints the same failures on every back-end.
std::uint32_t WindowsErrorFromErrno(int error, ErrnoContext context = ErrnoContext::kOther);

}  // namespace tervane::platform
