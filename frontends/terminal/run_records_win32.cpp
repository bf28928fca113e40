#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>

#include "frontends/terminal/run_records.h"

namespace tervane::terminal {

std::FILE* TakeStdoutForEvents(std::string& error) {
  std::fflush(stdout);
  const int events = _dup(_fileno(stdout));
  if (events < 0) {
    error = std::string("no stdout for the JSON events: ") + std::strerror(errno);
    return nullptr;
  }
  // The C library moves the standard handle along, so child programs write to stderr too.
  if (_dup2(_fileno(stderr), _fileno(stdout)) != 0) {
    error = std::string("cannot move the program's text to stderr: ") + std::strerror(errno);
    _close(events);
    return nullptr;
  }
  // One "\n" a line, as on Linux.
  _setmode(events, _O_BINARY);
  std::FILE* out = _fdopen(events, "wb");
  if (out == nullptr) {
    error = std::string("no stdout for the JSON events: ") + std::strerror(errno);
    _close(events);
  }
  return out;
}

}  // namespace tervane::terminal
