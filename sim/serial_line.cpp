/*
 * Gives each written byte an arrival tick on one running line clock and releases it once the
 * caller's time has reached that tick.
 */
#include "sim/serial_line.h"

#include <algorithm>

namespace tervane::sim {

void SerialLineIn::Write(const std::uint8_t* data, std::size_t size, std::uint64_t nowMs) {
  for (std::size_t i = 0; i < size; ++i) {
    // An idle line starts the byte now; a busy one after the byte before.
    lineFreeAt_ = std::max(lineFreeAt_, nowMs * kTicksPerMs) + kTicksPerByte;
    bytes_.push_back(Byte{lineFreeAt_, data[i]});
  }
}

std::vector<std::uint8_t> SerialLineIn::Arrived(std::uint64_t nowMs) {
  std::vector<std::uint8_t> arrived;
  while (!bytes_.empty() && bytes_.front().arrivesAt <= nowMs * kTicksPerMs) {
    arrived.push_back(bytes_.front().value);
    bytes_.pop_front();
  }
  return arrived;
}

std::optional<std::uint64_t> SerialLineIn::NextArrivalMs() const {
  if (bytes_.empty()) return std::nullopt;
  // Rounds up so that Arrived, called at the returned millisecond, yields the byte: tick 50 gives
  // 145 / 96 = 1, not 0.
  return (bytes_.front().arrivesAt + kTicksPerMs - 1) / kTicksPerMs;
}

}  // namespace tervane::sim
