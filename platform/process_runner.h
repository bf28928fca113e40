#pragma once

#include <string>
#include <vector>

namespace tervane::platform {

// Starts a program and waits until it has ended, as the run-time library's spawn-and-wait does.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;

  // Runs `program` (an absolute path, or a name looked up in the current folder and then along
  // the PATH) with `arguments` (argument 0 first; each one argument, quotes and blanks
  // included). Returns the exit status, or -1 when the program could not be started, with
  // `failure` saying why.
  virtual int RunAndWait(const std::string& program, const std::vector<std::string>& arguments,
                         std::string& failure) = 0;

  // Runs a command script (such as "install.cmd" in the current folder) through the system's
  // command interpreter and waits for it. Same results as RunAndWait.
  virtual int RunScriptAndWait(const std::string& script, std::string& failure) = 0;
};

}  // namespace tervane::platform
