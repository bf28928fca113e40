#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace tervane::test {

struct ProgramResult {
  int exitStatus = -1;  // -1 when it did not end by itself in time (it is killed then)
  std::string output;   // stdout and stderr, interleaved as written
};

// Runs a program with `arguments` (argv[0], its path, included), extra environment variables,
// `input` as its stdin (a pipe closed after it) and `cwd` as its folder ("" for ours). A
// program still running after `limitSeconds` is killed.
ProgramResult RunProgram(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment = {},
                         const std::string& input = "", const std::string& cwd = "",
                         int limitSeconds = 20);

// A program running beside the test, such as a simulated unit; killed with the object if it
// is still running.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& arguments);
  // With extra environment variables and `cwd` as its folder ("" for ours); stdin is /dev/null
  // and stderr goes with stdout, as an operator's script would run a program.
  BackgroundProcess(const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment,
                    const std::string& cwd = "");
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Processor time it has used so far (user and system, from /proc), in seconds; -1 when it
  // cannot be read (it has ended).
  double CpuSeconds() const;

  // The first line it writes to stdout, within `ms`; "" when none came.
  std::string FirstLine(int ms);

  // Reads its output until `text` is in it (true) or `ms` pass or the output ends (false).
  bool WaitForOutput(const std::string& text, int ms);
  // What WaitForOutput has read so far.
  const std::string& output() const { return output_; }

  void Signal(int sig);

  // Its exit status within `ms` (128 + the signal when a signal ended it), or -1.
  int WaitExit(int ms);

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  std::string output_;
};

}  // namespace tervane::test
