#include "tests/terminal/support/terminal_fixtures.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "tools/image/pack.h"

extern char** environ;

namespace tervane::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tervane-term-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

InputPipe::InputPipe() {
  if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
}

InputPipe::~InputPipe() {
  for (int fd : fds_) {
    if (fd >= 0) close(fd);
  }
}

void InputPipe::Type(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t count = write(fds_[1], text.data() + done, text.size() - done);
    if (count <= 0) return;
    done += static_cast<std::size_t>(count);
  }
}

void InputPipe::CloseWriteEnd() {
  if (fds_[1] >= 0) close(fds_[1]);
  fds_[1] = -1;
}

void WriteImage(const std::string& path, int protocol, int deviceId) {
  image_tool::PackOptions options;
  options.protocol = static_cast<std::uint32_t>(protocol);
  options.deviceId = static_cast<std::uint32_t>(deviceId);
  options.startAddress = 0;
  options.endAddress = 0x7FF;
  options.name = "PIC";
  options.probe = "vv";
  options.enable = "en";
  options.reboot = "rb";
  std::vector<std::string> lines;
  std::string error;
  if (!image_tool::BuildHeaderLines(options, lines, error)) return;
  lines.push_back(":00000001FF");
  image_tool::WriteImageFile(path, lines, error);
}

ProgramResult RunProgram(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment,
                         const std::string& input, const std::string& cwd) {
  ProgramResult result;
  int inPipe[2];
  int outPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0) return result;
  if (pipe2(outPipe, O_CLOEXEC) != 0) return result;

  std::vector<std::string> envStrings;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (!environment.count(name)) envStrings.push_back(text);
  }
  for (const auto& [name, value] : environment) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp;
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
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(inPipe[0]);
  close(outPipe[1]);
  if (spawned != 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    return result;
  }
  // The program reads its input as it goes; a short script fits the pipe at once.
  [[maybe_unused]] const ssize_t written = write(inPipe[1], input.data(), input.size());
  close(inPipe[1]);

  // A hung program must fail the test, not hang it: its output is read until it ends or a
  // generous limit passes.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char chunk[4096];
    const ssize_t count = read(outPipe[0], chunk, sizeof chunk);
    if (count <= 0) break;
    result.output.append(chunk, static_cast<std::size_t>(count));
  }
  close(outPipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!killed && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  return result;
}

}  // namespace tervane::test
