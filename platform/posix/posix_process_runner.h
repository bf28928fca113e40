#pragma once

#include <string>
#include <vector>

#include "platform/process_runner.h"

namespace tervane::platform {

// Child programs with posix_spawn and waitpid: every argument is exactly one argv element and
// nothing goes through a shell. A program named without a slash is looked up in the current
// folder and then along the PATH, as the Windows run-time library looks it up.
//
// A script runs as `wine cmd /c <script>` in the current folder: the prefix's own command
// interpreter. `wine` is taken from the PATH's absolute folders only; the current folder is
// then a folder of a scanned drive, and nothing found there may run in its place.
//
// A child ended by a signal gives 128 plus the signal's number, as a shell reports it.
class PosixProcessRunner final : public ProcessRunner {
 public:
  int RunAndWait(const std::string& program, const std::vector<std::string>& arguments,
                 std::string& failure) override;
  int RunScriptAndWait(const std::string& script, std::string& failure) override;
};

}  // namespace tervane::platform
