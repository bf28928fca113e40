#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace tervane::sim {

// The line from the program to a serial unit at 19,200 baud, 10 bits a byte: bytes the program
// writes at once still reach the unit one after the other, each when the line has carried its
// last bit, so the unit cannot take a frame faster than its bytes take on the line. (A pty
// carries them at once; the unit's replies take their line time in the unit itself.)
class SerialLineIn {
 public:
  // Bytes the program wrote at `nowMs`; they follow those still on their way.
  void Write(const std::uint8_t* data, std::size_t size, std::uint64_t nowMs);
  // The bytes that have reached the unit by `nowMs`, in order; they leave the line.
  std::vector<std::uint8_t> Arrived(std::uint64_t nowMs);
  // The millisecond the next byte on its way has reached the unit (rounded up), if any.
  std::optional<std::uint64_t> NextArrivalMs() const;
  bool empty() const { return bytes_.empty(); }

  // Instants are counted in ticks of 1/96,000 s: a bit is 5 ticks, a byte 50, a millisecond 96.
  static constexpr std::uint64_t kTicksPerMs = 96;
  static constexpr std::uint64_t kTicksPerByte = 50;

 private:
  struct Byte {
    std::uint64_t arrivesAt = 0;  // ticks
    std::uint8_t value = 0;
  };
  std::deque<Byte> bytes_;
  std::uint64_t lineFreeAt_ = 0;  // ticks: when the last byte written has been carried
};

}  // namespace tervane::sim
