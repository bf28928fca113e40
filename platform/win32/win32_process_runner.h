#pragma once

#include <string>
#include <vector>

#include "platform/process_runner.h"

namespace tervane::platform {

// Starts programs with the C run time's spawn-and-wait (_wspawnv, _P_WAIT). The run time joins
// the arguments into one command line with blanks and no quoting of its own, so each argument is
// quoted here the way the child's run time splits its command line: every argument arrives as
// the one argument it was, blanks, quotes and backslashes included.
class Win32ProcessRunner final : public ProcessRunner {
 public:
  int RunAndWait(const std::string& program, const std::vector<std::string>& arguments,
                 std::string& failure) override;
  // cmd.exe /c `script`, with cmd.exe from the system folder (not whatever the PATH offers).
  int RunScriptAndWait(const std::string& script, std::string& failure) override;

  // One argument as it goes on a command line: unchanged when nothing in it needs quoting,
  // else in double quotes with its quotes and the backslashes before them escaped.
  static std::wstring QuoteArgument(const std::wstring& argument);
};

}  // namespace tervane::platform
