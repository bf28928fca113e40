/*
 * Gives the folder of the running executable, without a trailing slash except for the root, or ""
 * when the link cannot be read.
 */
#include "platform/posix/program_folder.h"

#include <unistd.h>

namespace tervane::platform {

std::string ProgramFolder() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return "";
    // readlink cuts a long path silently, so a completely filled buffer may be incomplete and is
    // doubled for another try.
    if (static_cast<std::size_t>(length) < path.size()) {
      path.resize(static_cast<std::size_t>(length));
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace tervane::platform
