/*
 * Turns a broken-down local time and its UTC offset into one ISO 8601 text.
 */
#include "platform/host.h"

namespace tervane::platform {

std::string FormatTimestamp(const std::tm& local, long offsetSeconds) {
  // The sign is printed separately, so only the magnitude is split: -12600 s gives 210 minutes,
  // shown as -03:30.
  const int minutes =
      static_cast<int>(((offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60) % (24 * 60));
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                offsetSeconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text;
}

}  // namespace tervane::platform
