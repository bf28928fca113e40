#include <fcntl.h>
#include <io.h>

#include "frontends/terminal/run_records.h"

namespace tervane::terminal::stdout_calls {

int Duplicate() {
  return _dup(_fileno(stdout));
}

// The C library moves the standard handle along, so child programs write to stderr too.
bool PointAtStderr() {
  return _dup2(_fileno(stderr), _fileno(stdout)) == 0;
}

// One "\n" a line, as on Linux.
std::FILE* Open(int descriptor) {
  _setmode(descriptor, _O_BINARY);
  return _fdopen(descriptor, "wb");
}

void Close(int descriptor) {
  _close(descriptor);
}

}  // namespace tervane::terminal::stdout_calls
