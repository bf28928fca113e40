#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The unit's own encoders and decoders of the serial protocols. They are written apart from the
// updater's so that a slip on one side shows up as a failed exchange instead of hiding.
namespace tervane::sim {

// Control bytes of the framed bootloaders.
inline constexpr std::uint8_t kStx = 0x0F;
inline constexpr std::uint8_t kEtx = 0x04;
inline constexpr std::uint8_t kDle = 0x05;

// Command lines: the two hexadecimal digits (uppercase) that make the character codes after the
// colon add up to 0 modulo 256. `text` is the line without its checksum, colon included.
std::string LineChecksum(std::string_view text);
// `text` with its checksum appended.
std::string WithLineChecksum(std::string_view text);

// A command line taken apart: ':' address(2) body checksum(2).
struct CommandLineParts {
  std::string address;
  std::string body;
  bool checksumOk = false;
};
// False when the text is not shaped as a command line at all.
bool SplitCommandLine(std::string_view line, CommandLineParts& parts);

// 851/8512: the byte that makes the body add up to 0 modulo 256.
std::uint8_t SumComplement(std::span<const std::uint8_t> body);
// 1310: CRC-16/XMODEM (polynomial 0x1021, start 0, no reflection, no final XOR).
std::uint16_t Crc16Xmodem(std::span<const std::uint8_t> body);

// DLE in front of every byte that could be taken for a control byte.
void AppendEscaped(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes);

// Whole frames as they go on the line: 851/8512 with two STX and the checksum, 1310 with one
// STX and the CRC low byte first.
std::vector<std::uint8_t> Frame851(std::span<const std::uint8_t> body);
std::vector<std::uint8_t> Frame1310(std::span<const std::uint8_t> body);

// Collects one request frame at a time from the byte stream: leading STX bytes are dropped, a
// DLE makes the next byte data, an unescaped STX inside a frame starts it over (the sender
// gave up on the last one), an unescaped ETX ends it. Bytes outside a frame are line noise.
class FrameReceiver {
 public:
  // True when `byte` ended a frame; frame() then holds its bytes between the STX bytes and the
  // ETX, unescaped (body and checksum or CRC).
  bool Feed(std::uint8_t byte);
  const std::vector<std::uint8_t>& frame() const { return frame_; }
  void Reset();

  // Longer frames than any request of these protocols can be are dropped.
  static constexpr std::size_t kMaxFrame = 600;

 private:
  enum class State { kIdle, kStart, kBody };
  State state_ = State::kIdle;
  bool escaped_ = false;
  std::vector<std::uint8_t> frame_;
};

}  // namespace tervane::sim
