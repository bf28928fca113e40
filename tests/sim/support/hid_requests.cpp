/*
 * Lays out HID reports by hand: the command at byte 1, the address low byte first from byte 2, the
 * data length at byte 6.
 */
#include "tests/sim/support/hid_requests.h"

#include <algorithm>

namespace tervane::sim {

platform::HidReport Request(std::uint8_t command) {
  platform::HidReport report{};
  report[1] = command;
  return report;
}

platform::HidReport Block(std::uint8_t command, std::uint32_t address,
                          const std::vector<std::uint8_t>& data) {
  platform::HidReport report = Request(command);
  for (int k = 0; k < 4; ++k) report[2 + k] = static_cast<std::uint8_t>(address >> (8 * k));
  report[6] = static_cast<std::uint8_t>(data.size());
  // Data is aligned to the report's end, so short data leaves zeros between the length and itself.
  // It must be short enough not to reach back over the header.
  std::copy(data.begin(), data.end(), report.end() - static_cast<std::ptrdiff_t>(data.size()));
  return report;
}

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed, std::uint8_t step) {
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(seed + step * i);
  return data;
}

}  // namespace tervane::sim
