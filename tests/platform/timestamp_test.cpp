// The service log's local time: ISO 8601 with the offset from UTC to the minute.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "platform/host.h"

namespace tervane::platform {
namespace {

TEST(Timestamp, OffsetsEastAndWestToTheMinute) {
  std::tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 4;
  local.tm_mday = 1;
  local.tm_hour = 10;
  local.tm_min = 22;
  local.tm_sec = 3;
  const struct {
    long offsetSeconds;
    const char* text;
  } cases[] = {
      {0, "2024-05-01T10:22:03+00:00"},
      {2 * 3600, "2024-05-01T10:22:03+02:00"},
      {-(3 * 3600 + 1800), "2024-05-01T10:22:03-03:30"},
      {5 * 3600 + 2700, "2024-05-01T10:22:03+05:45"},
      {-(14 * 60 + 30), "2024-05-01T10:22:03-00:14"},
      {14 * 3600, "2024-05-01T10:22:03+14:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTimestamp(local, c.offsetSeconds), c.text);

  // The present moment in the same form.
  EXPECT_TRUE(std::regex_match(LocalTimestamp(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
      << LocalTimestamp();
}

}  // namespace
}  // namespace tervane::platform
