/*
 * Implements the stdout descriptor calls with POSIX functions.
 */
#include <fcntl.h>
#include <unistd.h>

#include "frontends/terminal/run_records.h"

namespace tervane::terminal::stdout_calls {

int Duplicate() {
  // The 3 keeps the copy off descriptors 0 to 2, even when one of them is closed.
  return fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
}

bool PointAtStderr() {
  return dup2(STDERR_FILENO, STDOUT_FILENO) >= 0;
}

std::FILE* Open(int descriptor) {
  return fdopen(descriptor, "w");
}

void Close(int descriptor) {
  close(descriptor);
}

}  // namespace tervane::terminal::stdout_calls
