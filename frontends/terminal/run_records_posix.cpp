#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "frontends/terminal/run_records.h"

namespace tervane::terminal {

std::FILE* TakeStdoutForEvents(std::string& error) {
  std::fflush(stdout);
  const int events = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (events < 0) {
    error = std::string("no stdout for the JSON events: ") + std::strerror(errno);
    return nullptr;
  }
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    error = std::string("cannot move the program's text to stderr: ") + std::strerror(errno);
    close(events);
    return nullptr;
  }
  std::FILE* out = fdopen(events, "w");
  if (out == nullptr) {
    error = std::string("no stdout for the JSON events: ") + std::strerror(errno);
    close(events);
  }
  return out;
}

}  // namespace tervane::terminal
