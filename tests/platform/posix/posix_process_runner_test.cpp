/*
 * Runs real programs through PosixProcessRunner and checks the arguments they receive, the status
 * or failure text that comes back, and where a name without a folder is looked up. The programs
 * are mostly small shell scripts written into temporary folders; several leave what they saw in a
 * record file that the test reads afterwards. PATH and the current folder belong to the whole
 * process, so a test that changes them holds a Surroundings, which saves both when built and puts
 * them back when the test ends.
 */
#include "platform/posix/posix_process_runner.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace tervane::platform {
namespace {

using test::ReadFile;
using test::TempFolder;

// The stream is a temporary that closes at the end of its statement, so the script is complete and
// no longer open for writing when it is run. chmod sets the mode exactly, which the umask would
// otherwise narrow.
void WriteProgram(const std::string& path, const std::string& content, mode_t mode = 0755) {
  std::ofstream(path, std::ios::binary) << content;
  chmod(path.c_str(), mode);
}

// The words a recording program wrote, one per NUL.
std::vector<std::string> Words(const std::string& path) {
  std::vector<std::string> words;
  std::string content = ReadFile(path);
  // Empty words count too: "a", NUL, NUL gives "a" and "". Text after the last NUL is dropped.
  for (std::size_t start = 0, end; (end = content.find('\0', start)) != std::string::npos;
       start = end + 1) {
    words.push_back(content.substr(start, end - start));
  }
  return words;
}

// PATH and the current folder as a test sets them, put back afterwards.
class Surroundings {
 public:
  Surroundings() {
    if (const char* path = std::getenv("PATH")) path_ = path;
    char folder[4096];
    if (getcwd(folder, sizeof folder) != nullptr) folder_ = folder;
  }
  ~Surroundings() {
    setenv("PATH", path_.c_str(), 1);
    if (chdir(folder_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << folder_;
  }
  void Path(const std::string& path) { setenv("PATH", path.c_str(), 1); }
  void Folder(const std::string& folder) { ASSERT_EQ(chdir(folder.c_str()), 0); }

 private:
  std::string path_;
  std::string folder_;
};

// The updater's command line as Windows would join it holds quotes and blanks: here each
// argument must arrive whole, and nothing in it may be read by a shell.
TEST(PosixProcessRunner, EachArgumentArrivesAsItIs) {
  TempFolder folder;
  const std::string record = folder.Path("argv");
  const std::vector<std::string> passed = {
      "\"C:\\Program Files\\kvra-Q7B.eec\"", "COM3", "", "two  blanks", "'single'",
      "$HOME `id` $(id) ; | & > x",          "\\\\"};
  // After -c and its command, sh takes the next argument as $0 and the rest as $@, so "$0" "$@" is
  // the passed list in full. printf repeats its format for each one and ends it with a NUL, which
  // keeps the empty argument and the blanks visible.
  std::vector<std::string> arguments = {"sh", "-c", "printf '%s\\0' \"$0\" \"$@\" > " + record};
  arguments.insert(arguments.end(), passed.begin(), passed.end());

  PosixProcessRunner runner;
  std::string failure;
  ASSERT_EQ(runner.RunAndWait("/bin/sh", arguments, failure), 0) << failure;
  EXPECT_EQ(Words(record), passed);
  EXPECT_FALSE(std::ifstream(folder.Path("x"))) << "no shell saw the > in an argument";
}

TEST(PosixProcessRunner, GivesTheExitStatusOrWhyTheProgramDidNotStart) {
  TempFolder folder;
  WriteProgram(folder.Path("seven"), "#!/bin/sh\nexit 7\n");
  WriteProgram(folder.Path("killed"), "#!/bin/sh\nkill -TERM $$\n");
  WriteProgram(folder.Path("not-executable"), "#!/bin/sh\nexit 0\n", 0644);
  // Without a #! line execve refuses the file; execvp would hand it to a shell instead, which the
  // expected failure rules out.
  WriteProgram(folder.Path("no-format"), "just text\n");
  const struct {
    std::string program;
    int status;
    std::string failure;  // a part of it
  } cases[] = {
      {"/bin/true", 0, ""},
      {folder.Path("seven"), 7, ""},
      {folder.Path("killed"), 128 + 15, "signal 15"},
      {folder.Path("missing"), -1, "cannot start " + folder.Path("missing") + ": No such file"},
      {folder.Path("not-executable"), -1, "Permission denied"},
      {folder.Path("no-format"), -1, "Exec format error"},
      {folder.path(), -1, "cannot start " + folder.path()},
      {"tervane-no-such-program", -1,
       "tervane-no-such-program is neither in the current folder nor on the PATH"},
  };
  PosixProcessRunner runner;
  for (const auto& c : cases) {
    std::string failure;
    EXPECT_EQ(runner.RunAndWait(c.program, {c.program}, failure), c.status) << c.program;
    EXPECT_NE(failure.find(c.failure), std::string::npos) << c.program << ": " << failure;
    // An empty text is found in any string, so the line above proves nothing for a program that
    // started well; here the failure must be empty as well.
    if (c.failure.empty()) {
      EXPECT_EQ(failure, "") << c.program;
    }
  }
}

TEST(PosixProcessRunner, LooksInTheCurrentFolderBeforeThePath) {
  TempFolder current;
  TempFolder onPath;
  const std::string record = current.Path("ran");
  WriteProgram(current.Path("tool"), "#!/bin/sh\necho current > " + record + "\n");
  WriteProgram(onPath.Path("tool"), "#!/bin/sh\necho path > " + record + "\n");
  WriteProgram(onPath.Path("other"), "#!/bin/sh\necho other > " + record + "\n");
  // Built after the temporary folders and so destroyed before them: the process has left the
  // current folder by the time that folder's object goes.
  Surroundings surroundings;
  surroundings.Path("/nonexistent:" + onPath.path());
  surroundings.Folder(current.path());

  PosixProcessRunner runner;
  std::string failure;
  const struct {
    const char* program;
    const char* ran;
  } cases[] = {{"tool", "current\n"}, {"other", "other\n"}};
  for (const auto& c : cases) {
    ASSERT_EQ(runner.RunAndWait(c.program, {c.program}, failure), 0) << failure;
    EXPECT_EQ(ReadFile(record), c.ran) << c.program;
  }
  unlink(current.Path("tool").c_str());
  ASSERT_EQ(runner.RunAndWait("tool", {"tool"}, failure), 0) << failure;
  EXPECT_EQ(ReadFile(record), "path\n");
}

// install.cmd goes to the prefix's command interpreter in the current folder (the driver
// folder), through the wine on the PATH and no other.
TEST(PosixProcessRunner, RunsAScriptThroughWineInTheCurrentFolder) {
  TempFolder bin;
  TempFolder drivers;
  const std::string record = bin.Path("wine-argv");
  WriteProgram(bin.Path("wine"),
               "#!/bin/sh\nprintf '%s\\0' \"$@\" \"$(pwd)\" > " + record + "\nexit 3\n");
  Surroundings surroundings;
  surroundings.Path(bin.path());
  surroundings.Folder(drivers.path());

  PosixProcessRunner runner;
  std::string failure;
  EXPECT_EQ(runner.RunScriptAndWait("install.cmd", failure), 3) << failure;
  EXPECT_EQ(Words(record), (std::vector<std::string>{"cmd", "/c", "install.cmd", drivers.path()}));

  // A wine in the scanned folder itself is never taken, not even through a relative PATH.
  unlink(record.c_str());
  WriteProgram(drivers.Path("wine"), "#!/bin/sh\ntouch " + record + "\n");
  // An empty PATH entry, as before the leading colon, means the current folder just as . does.
  for (const std::string& path :
       {std::string("/nonexistent"), std::string(".:/nonexistent"), std::string(":/nonexistent")}) {
    surroundings.Path(path);
    EXPECT_EQ(runner.RunScriptAndWait("install.cmd", failure), -1) << path;
    EXPECT_EQ(failure, "wine is not on the PATH");
  }
  // The record was unlinked above, so its absence shows that the other wine was not run.
  EXPECT_FALSE(std::ifstream(record));
}

}  // namespace
}  // namespace tervane::platform
