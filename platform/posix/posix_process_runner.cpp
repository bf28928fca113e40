/*
 * Finds a program file, starts it with the caller's environment and blocks until it ends.
 * RunAndWait and RunScriptAndWait differ in how they choose the path and the argument list; both
 * then go through SpawnAndWait, which gives the child's exit status. A result of -1 comes with
 * `failure` set, and so does the end by a signal; a normal exit leaves `failure` as it was,
 * whatever the status.
 */
#include "platform/posix/posix_process_runner.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace tervane::platform {
namespace {

// The regular-file test matters because a folder with its search bit set passes access(X_OK) too.
// stat follows symbolic links, so a link to a program counts.
bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Gives the first match in PATH order, or "" when there is none. With PATH "/usr/bin::bin" the
// folders are /usr/bin, "." and "bin"; without `relativeFolders` just /usr/bin is tried.
std::string SearchPath(const std::string& name, bool relativeFolders) {
  std::string path;
  if (const char* variable = std::getenv("PATH")) {
    path = variable;
  } else {
    // Without a PATH variable the system's default is used. The first confstr call gives the size
    // including the NUL, or 0 when there is no such value.
    path.resize(confstr(_CS_PATH, nullptr, 0));
    if (!path.empty()) {
      confstr(_CS_PATH, path.data(), path.size());
      path.pop_back();  // the terminating NUL
    }
  }
  // The `<=` keeps an empty last entry: for "/bin:" the size is 5, so start 5 still gets a turn,
  // as the current folder, and start 6 ends the loop.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string folder = path.substr(start, end - start);
    start = end + 1;
    if (folder.empty()) folder = ".";  // an empty entry is the current folder
    if (folder[0] != '/' && !relativeFolders) continue;
    const std::string candidate = folder + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return "";
}

// `path` is the file that runs and `arguments` is the whole argv, its first element being the name
// the child sees. An empty list gets `path` as that name.
int SpawnAndWait(const std::string& path, const std::vector<std::string>& arguments,
                 std::string& failure) {
  std::vector<char*> argv;
  // These pointers borrow the strings' own storage, so `arguments` must stay unchanged until
  // posix_spawn has returned.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(path.c_str()));
  argv.push_back(nullptr);

  pid_t child = -1;
  // glibc's posix_spawn waits for the exec and returns its failure, so there is no child then.
  const int error = posix_spawn(&child, path.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    failure = "cannot start " + path + ": " + std::strerror(error);
    return -1;
  }
  int status = 0;
  // A signal handled in this process can interrupt the wait; without the retry the child's status
  // would be lost and the child left unreaped.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      failure = "cannot wait for " + path + ": " + std::strerror(errno);
      return -1;
    }
  }
  // The exit status has meaning for a normal end alone, so signals are sorted out first: signal 9
  // gives 137.
  if (WIFSIGNALED(status)) {
    failure = path + " was ended by signal " + std::to_string(WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }
  return WEXITSTATUS(status);
}

}  // namespace

int PosixProcessRunner::RunAndWait(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   std::string& failure) {
  std::string path = program;
  if (program.find('/') == std::string::npos) {
    path = IsExecutableFile("./" + program) ? "./" + program : SearchPath(program, true);
    if (path.empty()) {
      failure = program + " is neither in the current folder nor on the PATH";
      return -1;
    }
  }
  return SpawnAndWait(path, arguments, failure);
}

int PosixProcessRunner::RunScriptAndWait(const std::string& script, std::string& failure) {
  const std::string wine = SearchPath("wine", false);
  if (wine.empty()) {
    failure = "wine is not on the PATH";
    return -1;
  }
  return SpawnAndWait(wine, {"wine", "cmd", "/c", script}, failure);
}

}  // namespace tervane::platform
