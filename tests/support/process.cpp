/*
 * Starts programs with posix_spawn and reads their output through pipes. RunProgram sees one
 * program through from input to exit status, while BackgroundProcess keeps the process ID and the
 * pipe's read end, so that later calls can read, signal and wait. Pipes are close-on-exec, so a
 * child gets only the ends duplicated onto its standard descriptors. FirstLine and WaitForOutput
 * draw from the same pipe, so what one has read the other does not see.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tervane::test {

namespace {

// Our environment with `environment`'s variables set (replacing ours of the same name).
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& environment) {
  std::vector<std::string> envStrings;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    // "A=1" gives the name "A". Inherited entries that are overridden are left out, so the child
    // never sees two values for one of the given names.
    const std::string name = text.substr(0, text.find('='));
    if (!environment.count(name)) envStrings.push_back(text);
  }
  for (const auto& [name, value] : environment) envStrings.push_back(name + "=" + value);
  return envStrings;
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment,
                         const std::string& input, const std::string& cwd, int limitSeconds) {
  // The exit status stays -1 when a pipe or the spawn fails, when the limit passes and when a
  // signal ends the program.
  ProgramResult result;
  int inPipe[2];
  int outPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0) return result;
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    close(inPipe[0]);
    close(inPipe[1]);
    return result;
  }

  std::vector<std::string> envStrings = EnvironmentWith(environment);
  std::vector<char*> envp;
  // The pointers refer into the strings, so they are collected only once the vector is complete:
  // growing it could move the text. The strings must also outlive the spawn.
  for (std::string& text : envStrings) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = arguments;
  std::vector<char*> argv;
  for (std::string& text : argStrings) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  // Both streams share one pipe, which keeps their output in the order it was written.
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  // No search of PATH is made, so argv[0] must be a path to the program.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(inPipe[0]);
  // While this process held the write end, the read below would never report the end of the
  // output.
  close(outPipe[1]);
  if (spawned != 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    return result;
  }
  // The program reads its input as it goes; a short script fits the pipe at once.
  [[maybe_unused]] const ssize_t written = write(inPipe[1], input.data(), input.size());
  // Gives the program end of file on its stdin; one that reads to the end would otherwise wait
  // until the limit.
  close(inPipe[1]);

  // A hung program must fail the test, not hang it: its output is read until it ends or the
  // limit passes.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  bool killed = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        limit - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd fd = {outPipe[0], POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(left.count()));
    // A timeout or an interrupted poll goes back to the top, where the limit is tested again.
    if (ready <= 0) continue;
    char chunk[4096];
    const ssize_t count = read(outPipe[0], chunk, sizeof chunk);
    // Zero means that every copy of the write end is closed, which is normally when the program
    // has ended.
    if (count <= 0) break;
    result.output.append(chunk, static_cast<std::size_t>(count));
  }
  close(outPipe[0]);
  int status = 0;
  // Collects the child so it does not stay a zombie, trying again when a signal interrupts the
  // wait.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!killed && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& arguments) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only stdout is redirected here; stdin and stderr remain those of the test.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<std::string> all = arguments;
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The process ID is unspecified after a failed spawn, so it is set back to -1, which started(),
  // Signal and the destructor take as no process.
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  stdout_ = out[0];
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& arguments,
                                     const std::map<std::string, std::string>& environment,
                                     const std::string& cwd) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  std::vector<std::string> envStrings = EnvironmentWith(environment);
  std::vector<char*> envp;
  for (std::string& text : envStrings) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> all = arguments;
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  // Kept even when the spawn failed: with no writer left, reads then report the end of output at
  // once instead of waiting.
  stdout_ = out[0];
}

double BackgroundProcess::CpuSeconds() const {
  // The command name may itself contain spaces and parentheses, so splitting starts after the last
  // ")" and the space behind it.
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string text;
  if (pid_ <= 0 || !std::getline(stat, text)) return -1;
  // Fields after the command name in parentheses: state is field 3, utime 14, stime 15.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long utime = 0;
  long long stime = 0;
  for (int number = 3; fields >> field; ++number) {
    if (number == 14) utime = std::stoll(field);
    if (number == 15) {
      stime = std::stoll(field);
      // Both times are in clock ticks: 150 and 50 at 100 ticks a second give 2.0 seconds.
      return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
  }
  return -1;
}

bool BackgroundProcess::WaitForOutput(const std::string& text, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The search covers everything read so far, so text split between two reads is found, and text
  // that came during an earlier call succeeds at once.
  while (output_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    pollfd watched{stdout_, POLLIN, 0};
    // The remaining time is tested first because poll takes a negative timeout as a wait without
    // end.
    if (left <= 0 || poll(&watched, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(stdout_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

BackgroundProcess::~BackgroundProcess() {
  // WaitExit resets the process ID once it has collected the child, so a number the system may
  // have reused is not killed here.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (stdout_ >= 0) close(stdout_);
}

std::string BackgroundProcess::FirstLine(int ms) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    pollfd watched{stdout_, POLLIN, 0};
    if (left <= 0 || poll(&watched, 1, static_cast<int>(left)) <= 0) return "";
    char buffer[256];
    const ssize_t n = read(stdout_, buffer, sizeof buffer);
    // Output that ends before a newline counts as no line, even if some text came.
    if (n <= 0) return "";
    line.append(buffer, static_cast<std::size_t>(n));
  }
  // Text that arrived after the newline in the same read is dropped, not kept for WaitForOutput.
  return line.substr(0, line.find('\n'));
}

void BackgroundProcess::Signal(int sig) {
  // The guard matters: kill with -1 would signal every process the test is allowed to reach.
  if (pid_ > 0) kill(pid_, sig);
}

int BackgroundProcess::WaitExit(int ms) {
  // Time is counted in sleeps of 10 ms, not by the clock, and a limit of 0 still checks once.
  for (int waited = 0; waited <= ms; waited += 10) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // An exit with 3 gives 3, and an end by SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

}  // namespace tervane::test
