// A window's --log FILE: kept from the start, or the reason it cannot be, before a unit is
// touched; the run's start is worked out only for a file that is open.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/virtual/virtual_clock.h"
#include "report/run_events.h"
#include "report/service_log.h"
#include "tests/support/temp_folder.h"

namespace tervane::report {
namespace {

TEST(WindowServiceLog, KeptOrRefusedBeforeTheRun) {
  test::TempFolder folder;
  const std::string file = folder.Path("service.log");
  struct Case {
    std::string path;
    bool kept;
    bool started;
    std::string error;  // its beginning
  };
  std::vector<Case> cases = {
      {"", true, false, ""},
      {file, true, true, ""},
      {folder.path(), false, false, "cannot open " + folder.path() + " for appending: "},
  };
#ifndef _WIN32
  // Opens, but takes no line.
  cases.push_back({"/dev/full", false, true, "cannot write to /dev/full"});
#endif
  for (const auto& c : cases) {
    platform::VirtualClock clock;
    RunEvents events(clock);
    std::unique_ptr<ServiceLogFile> log;
    std::string error;
    int starts = 0;
    const auto start = [&starts] {
      ++starts;
      RunStart run;
      run.program = "TervaneUpdate";
      return run;
    };
    EXPECT_EQ(OpenWindowServiceLog(c.path, events, start, log, error), c.kept) << c.path;
    EXPECT_EQ(starts, c.started ? 1 : 0) << c.path;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.path << ": " << error;
    EXPECT_EQ(error.empty(), c.error.empty()) << c.path;
  }
  // The kept file has the run's first line, written through before the window opens.
  const std::string text = test::ReadFile(file);
  EXPECT_NE(text.find(" TervaneUpdate "), std::string::npos) << text;
}

}  // namespace
}  // namespace tervane::report
