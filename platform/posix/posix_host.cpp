/*
 * Answers small questions about the host (its name, the local time) and opens files for binary
 * appending.
 */
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "platform/host.h"

namespace tervane::platform {

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte is left out of the length, so it stays zero and ends even a cut-off name.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string LocalTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return FormatTimestamp(local, local.tm_gmtoff);
}

std::FILE* OpenForAppending(const std::string& path, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) error = std::strerror(errno);
  return file;
}

}  // namespace tervane::platform
