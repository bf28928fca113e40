/*
 * Gives the machine's name, the local time with its UTC offset, and a file opened for appending,
 * as independent calls that share no state.
 */
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/host.h"
#include "platform/win32/wide_text.h"

namespace tervane::platform {

std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  // On success length no longer counts the terminating NUL, so the view below holds just the name.
  if (!GetComputerNameW(name, &length)) return "";
  return wide::Narrow(std::wstring_view(name, length));
}

std::string LocalTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  std::tm utc{};
  localtime_s(&local, &now);
  gmtime_s(&utc, &now);
  // The offset from the two broken-down times (the C library's %z gives a zone name here).
  const int dayShift = local.tm_yday == utc.tm_yday ? 0
                       : (local.tm_year > utc.tm_year ||
                          (local.tm_year == utc.tm_year && local.tm_yday > utc.tm_yday))
                           ? 1
                           : -1;
  // Local 01:30 on the 2nd with UTC at 23:30 on the 1st: dayShift is 1, so 1440 - 1320 + 0 = 120
  // minutes.
  const long offsetMinutes =
      (dayShift * 24L * 60 + (local.tm_hour - utc.tm_hour) * 60L + (local.tm_min - utc.tm_min));
  return FormatTimestamp(local, offsetMinutes * 60);
}

std::FILE* OpenForAppending(const std::string& path, std::string& error) {
  std::FILE* file = _wfopen(wide::Widen(path).c_str(), L"ab");
  if (file == nullptr) error = std::strerror(errno);
  return file;
}

}  // namespace tervane::platform
