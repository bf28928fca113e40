// tervane-update's records of a run against tervane-sim on a pty: the JSON Lines on stdout
// (--json) and the service log (--log FILE), read back by parsing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/scenarios/e2e/support/simulated_update.h"
#include "tools/image/intel_hex.h"

namespace tervane {
namespace {

using nlohmann::json;

const std::string kSim = TERVANE_BINARY_DIR "/sim/tervane-sim";
const std::string kUpdater = TERVANE_BINARY_DIR "/frontends/terminal/tervane-update";
const std::string kSetup = TERVANE_BINARY_DIR "/frontends/terminal/korvel-imvera-quelar-update";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A program with stdout and stderr each into its own file and stdin from /dev/null.
class Program {
 public:
  Program(const std::vector<std::string>& arguments, const std::string& comDir,
          const std::string& out, const std::string& err) {
    pid_ = fork();
    if (pid_ != 0) return;
    setenv("TERVANE_COM_DIR", comDir.c_str(), 1);
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ~Program() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void Signal(int sig) { kill(pid_, sig); }
  // The exit status (128 + the signal that ended it), or -1 after `seconds`.
  int Wait(int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Waits until `path` holds a line that contains `text`.
bool WaitForLine(const std::string& path, const std::string& text, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (test::ReadFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// 2 KiB of firmware at 0x0800: long enough to stop in its middle.
std::string Image(const test::TempFolder& folder) {
  std::string hex;
  for (std::uint32_t at = 0x0800; at < 0x1000; at += 16) {
    std::vector<std::uint8_t> data;
    for (std::uint32_t i = 0; i < 16; ++i) data.push_back(static_cast<std::uint8_t>(at + i * 3));
    hex += image_tool::FormatRecord(0, static_cast<std::uint16_t>(at), data) + "\r\n";
  }
  hex += ":00000001FF\r\n";
  return test::PackImage(folder, hex,
                         {"--protocol", "1310", "--device-id", "674", "--start", "0800", "--end",
                          "0FFF", "--name", "PIC-E2E"});
}

struct RecordCase {
  const char* label;
  const char* fault;  // tervane-sim's, "" for none
  bool garbageImage;  // an image file whose header cannot be read
  bool interrupt;     // SIGINT once programming has begun
  const char* result;
  int exitStatus;
  const char* guideGroup;  // the end event's "guide" anchor (an entry or a group), "" for none
};

class RunRecordsEndToEnd : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RunRecordsEndToEnd, JsonEventsAgreeWithTheLogAndTheExitStatus) {
  const RecordCase& c = GetParam();
  test::TempFolder folder;
  std::string image = Image(folder);
  ASSERT_NE(image, "");
  const std::string comDir = folder.Path("com");
  std::filesystem::create_directories(comDir);
  std::vector<std::string> simArgs = {kSim, "--image",   image,  "--com",
                                      "7",  "--com-dir", comDir, "--exit-after-run"};
  if (*c.fault) simArgs.insert(simArgs.end(), {"--fault", c.fault});
  test::BackgroundProcess sim(simArgs);
  ASSERT_TRUE(sim.started());
  ASSERT_NE(sim.FirstLine(5000), "");
  if (c.garbageImage) {
    image = folder.Path("garbage.eec");
    std::ofstream(image) << "not an image\r\n";
  }

  const std::string out = folder.Path("out.json");
  const std::string err = folder.Path("err.txt");
  const std::string log = folder.Path("service.log");
  Program update({kUpdater, "--json", "--log", log, "COM7", image}, comDir, out, err);
  if (c.interrupt) {
    ASSERT_TRUE(WaitForLine(out, "Programming", 60)) << test::ReadFile(err);
    update.Signal(SIGINT);
  }
  const int status = update.Wait(120);
  sim.Signal(SIGTERM);
  ASSERT_EQ(status, c.exitStatus) << test::ReadFile(err);

  std::vector<json> events;
  for (const std::string& line : Lines(test::ReadFile(out))) {
    ASSERT_TRUE(json::accept(line)) << line;
    events.push_back(json::parse(line));
  }
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front()["event"], "start");
  EXPECT_EQ(events.front()["port"], "COM7");
  int ends = 0;
  int percent = 0;
  double t = 0;
  std::vector<std::string> logTexts;
  for (const json& event : events) {
    EXPECT_GE(event["t"].get<double>(), t);
    t = event["t"];
    if (event["event"] == "end") ++ends;
    if (event["event"] == "log") logTexts.push_back(event["text"]);
    if (event["event"] == "progress") {
      EXPECT_GE(event["percent"].get<int>(), percent);
      percent = event["percent"];
    }
  }
  EXPECT_EQ(ends, 1);
  const json& end = events.back();
  EXPECT_EQ(end["event"], "end");
  EXPECT_EQ(end["result"], c.result);
  EXPECT_EQ(end["exit_status"], status);
  if (c.exitStatus == 0) {
    EXPECT_EQ(percent, 100);
  }
  // Where the guide explains a run that did not complete; with --json no See line for it.
  EXPECT_EQ(end.contains("guide"), *c.guideGroup != '\0') << end;
  if (*c.guideGroup) {
    EXPECT_EQ(end["guide"],
              std::string("/usr/share/doc/tervane/tervane-guide.html#") + c.guideGroup);
  }
  EXPECT_EQ(test::ReadFile(err).find("See: "), std::string::npos);

  // The text a plain run prints on stdout goes to stderr with --json: its log lines are the
  // events' texts, in their order (the other lines are boxes and their answers).
  const std::vector<std::string> shown = Lines(test::ReadFile(err));
  std::size_t matched = 0;
  for (const std::string& line : shown) {
    if (matched < logTexts.size() && line == logTexts[matched]) ++matched;
  }
  EXPECT_EQ(matched, logTexts.size()) << test::ReadFile(err);
  EXPECT_FALSE(logTexts.empty());

  // The service log holds the same lines, then the result.
  const std::vector<std::string> block = Lines(test::ReadFile(log));
  ASSERT_GE(block.size(), logTexts.size() + 2);
  EXPECT_TRUE(block.front().starts_with("=== ")) << block.front();
  std::size_t inLog = 0;
  for (const std::string& line : block) {
    if (inLog < logTexts.size() && line.ends_with("] " + logTexts[inLog])) ++inLog;
  }
  EXPECT_EQ(inLog, logTexts.size());
  EXPECT_EQ(block.back().substr(0, block.back().rfind(',')),
            std::string("result: ") + c.result + ", exit status " + std::to_string(status));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunRecordsEndToEnd,
    ::testing::Values(RecordCase{"Complete", "", false, false, "complete", 0, ""},
                      RecordCase{"SilentBootloader", "silent-boot", false, false, "failed", 1,
                                 "group-bootloader"},
                      RecordCase{"BadImage", "", true, false, "refused", 1, "msg-6"},
                      RecordCase{"StoppedBySigint", "", false, true, "stopped", 130, "group-end"}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.label; });

// A kill leaves no chance to write anything more: every line logged until then must be in the
// service log already. The JSON lines written by then say which lines those are.
TEST(RunRecordsEndToEndKill, ServiceLogKeepsEveryLineUpToASigkill) {
  test::TempFolder folder;
  const std::string image = Image(folder);
  ASSERT_NE(image, "");
  const std::string comDir = folder.Path("com");
  std::filesystem::create_directories(comDir);
  test::BackgroundProcess sim(
      {kSim, "--image", image, "--com", "7", "--com-dir", comDir, "--exit-after-run"});
  ASSERT_TRUE(sim.started());
  ASSERT_NE(sim.FirstLine(5000), "");
  const std::string out = folder.Path("out.json");
  const std::string log = folder.Path("service.log");
  // A block of an earlier run stays.
  std::ofstream(log) << "earlier block\n";
  Program update({kUpdater, "--json", "--log", log, "COM7", image}, comDir, out,
                 folder.Path("err.txt"));
  ASSERT_TRUE(WaitForLine(out, "Programming", 60));
  update.Signal(SIGKILL);
  EXPECT_EQ(update.Wait(10), 128 + SIGKILL);
  sim.Signal(SIGTERM);

  const std::string kept = test::ReadFile(log);
  EXPECT_TRUE(kept.starts_with("earlier block\n=== "));
  std::size_t at = 0;
  int lines = 0;
  for (const std::string& line : Lines(test::ReadFile(out))) {
    const json event = json::parse(line);
    if (event["event"] != "log") continue;
    ++lines;
    at = kept.find("] " + event["text"].get<std::string>() + "\n", at);
    ASSERT_NE(at, std::string::npos) << event["text"] << "\n" << kept;
  }
  EXPECT_GT(lines, 3);
  EXPECT_EQ(kept.find("result:"), std::string::npos);
}

// A record that cannot be kept ends the run with status 2 before any unit is touched.
TEST(RunRecordsEndToEndKill, UnwritableDestinationsEndWithStatus2First) {
  test::TempFolder folder;
  const std::string comDir = folder.Path("com");
  std::filesystem::create_directories(comDir);
  // The port is a pty nobody reads: a program that touched it would have opened it.
  const struct {
    std::string program;
    std::vector<std::string> options;
    const char* stdoutPath;
    const char* message;
  } cases[] = {
      {kUpdater, {"--log", folder.Path("missing/x.log")}, "out", "cannot open"},
      {kUpdater, {"--log", "/dev/full"}, "out", "cannot write"},
      {kUpdater, {"--json"}, "/dev/full", "cannot write the JSON events"},
      {kSetup, {"--log", folder.Path("missing/x.log")}, "out", "cannot open"},
      {kSetup, {"--json"}, "/dev/full", "cannot write the JSON events"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {c.program};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    if (c.program == kUpdater) arguments.insert(arguments.end(), {"COM7", "unit.eec"});
    const std::string out = std::string(c.stdoutPath) == "out" ? folder.Path("out") : c.stdoutPath;
    Program run(arguments, comDir, out, folder.Path("err"));
    EXPECT_EQ(run.Wait(20), 2) << c.options[0];
    const std::string err = test::ReadFile(folder.Path("err"));
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(err.find("Connect"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace tervane
