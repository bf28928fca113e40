#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// One tervane-update child of the station: its own process group (so Stop reaches it and
// nothing else), killed by the kernel when the station dies, stdin from /dev/null, stdout and
// stderr on pipes the station's loop reads.
namespace tervane::station {

struct ChildPipes {
  pid_t pid = -1;
  int out = -1;  // the child's stdout (JSON Lines)
  int err = -1;  // its stderr
};

// Starts `argv` (argv[0] the program's path). False with `error` when it cannot be started.
// Signals blocked in the station are unblocked in the child.
bool StartChild(const std::vector<std::string>& argv, ChildPipes& child, std::string& error);

// Sends `signal` to the child's process group.
void SignalChild(pid_t pid, int signal);

}  // namespace tervane::station
