#pragma once

#include <cstdio>
#include <ctime>
#include <string>

namespace tervane::platform {

// This machine's name; "" when the system does not say.
std::string HostName();

// The present moment in local time, ISO 8601 with the offset from UTC:
// "2024-05-01T10:22:33+02:00".
std::string LocalTimestamp();

// `local` as LocalTimestamp gives it, with `offsetSeconds` east of UTC (negative west of it)
// shown to the minute.
std::string FormatTimestamp(const std::tm& local, long offsetSeconds);

// Opens the file at the UTF-8 `path` for appending bytes, creating it when it is missing.
// nullptr, with `error` saying why, when it cannot be opened.
std::FILE* OpenForAppending(const std::string& path, std::string& error);

}  // namespace tervane::platform
