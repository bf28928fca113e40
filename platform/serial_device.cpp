/*
 * Parses a port name into its number, keeping no state.
 */
#include "platform/serial_device.h"

namespace tervane::platform {

int ParseComName(const std::string& name) {
  constexpr int kHighestPort = 127;
  // The size check comes first so name[3] exists; at most three digits remain, so number cannot
  // pass 999.
  if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, "COM") != 0 || name[3] == '0') {
    return 0;
  }
  int number = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    number = number * 10 + (name[i] - '0');
  }
  return number <= kHighestPort ? number : 0;
}

}  // namespace tervane::platform
