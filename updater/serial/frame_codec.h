#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tervane {

// Control bytes of the framed bootloaders (851, 8512 and 1310).
inline constexpr std::uint8_t kFrameStx = 0x0F;
inline constexpr std::uint8_t kFrameEtx = 0x04;
inline constexpr std::uint8_t kFrameDle = 0x05;

// Bootloader commands (the first body byte).
enum FrameCommand : std::uint8_t {
  kCmdReadVersion = 0x00,
  kCmdReadFlash = 0x01,
  kCmdWriteFlash851 = 0x02,
  kCmdEraseFlash = 0x03,
  kCmdWriteFlash1310 = 0x04,
  kCmdWriteDataMemory851 = 0x05,
  kCmdRunApplication1310 = 0x08,
};

// The unescaped reply of one exchange, STX bytes and ETX included. The longest reply of these
// bootloaders is 73 bytes; one that does not fit here is a failed exchange.
inline constexpr std::size_t kMaxFrameReply = 256;

struct FrameReply {
  std::array<std::uint8_t, kMaxFrameReply> bytes{};
  std::size_t length = 0;

  // Reply byte `index`, false when the reply is not that long. The reply fields sit at fixed
  // offsets; a short reply from a confused unit must not hand out what an earlier reply left.
  bool At(std::size_t index, std::uint8_t& value) const {
    if (index >= length) return false;
    value = bytes[index];
    return true;
  }
};

// Two's complement modulo 256 of the sum of the `n` bytes that start 2 bytes into `frame`
// (after the two STX bytes of an 851 frame).
std::uint8_t FrameChecksum(const std::uint8_t* frame, std::size_t n);

// CRC-16/XMODEM of the `n` bytes that start 1 byte into `frame` (after the STX of a 1310
// frame). The bootloader's counter is 8 bits wide, so n is at most 255.
std::uint16_t Crc16Xmodem(const std::uint8_t* frame, std::uint8_t n);

// The same over a plain body.
std::uint8_t BodyChecksum(std::span<const std::uint8_t> body);
std::uint16_t BodyCrc16(std::span<const std::uint8_t> body);

// The byte-wise table of polynomial 0x1021.
const std::array<std::uint16_t, 256>& Crc16Table();

// True for the bytes that go out behind a DLE.
constexpr bool NeedsEscape(std::uint8_t byte) {
  return byte == kFrameStx || byte == kFrameEtx || byte == kFrameDle;
}

// Appends `bytes` to `out`, each control value behind a DLE.
void AppendEscaped(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes);

// Whole frames as sent: STX STX body checksum ETX for 851/8512, STX body CRC-low CRC-high ETX
// for 1310, body and check escaped.
std::vector<std::uint8_t> BuildFrame851(std::span<const std::uint8_t> body);
std::vector<std::uint8_t> BuildFrame1310(std::span<const std::uint8_t> body);
// Frame of the protocol: 1310 frames for 1310, 851 frames for every other number.
std::vector<std::uint8_t> BuildFrame(std::uint16_t protocol, std::span<const std::uint8_t> body);

// Unescapes a reply that arrives in chunks. A DLE at the end of a chunk escapes the first byte
// of the next one, so the pending DLE lives as long as the reply.
class ReplyUnescaper {
 public:
  enum class Result { kMore, kComplete, kOverflow };

  explicit ReplyUnescaper(FrameReply& reply) : reply_(reply) { reply_.length = 0; }

  // Appends the chunk's data bytes. kComplete at an unescaped ETX (what follows it in the
  // chunk is not part of the reply), kOverflow when the reply would not fit.
  Result Feed(std::span<const std::uint8_t> chunk);

 private:
  FrameReply& reply_;
  bool dlePending_ = false;
};

// Whether a complete reply has the protocol's STX bytes and a matching checksum or CRC.
bool CheckReply(std::uint16_t protocol, const FrameReply& reply);

// The fixed requests, exactly as they go out.
inline constexpr std::array<std::uint8_t, 6> kVersionRequest851 = {0x0F, 0x0F, 0x00,
                                                                   0x02, 0xFE, 0x04};
inline constexpr std::array<std::uint8_t, 6> kVersionRequest1310 = {0x0F, 0x0F, 0x00,
                                                                    0x00, 0x00, 0x04};
inline constexpr std::array<std::uint8_t, 9> kDeviceIdRequest851 = {0x0F, 0x0F, 0x01, 0x02, 0xFE,
                                                                    0xFF, 0x3F, 0xC1, 0x04};
inline constexpr std::array<std::uint8_t, 11> kDeviceIdRequest1310 = {
    0x0F, 0x01, 0xFE, 0xFF, 0x3F, 0x00, 0x02, 0x00, 0xB4, 0x6D, 0x04};
inline constexpr std::array<std::uint8_t, 11> kRunApplicationRequest851 = {
    0x0F, 0x0F, 0x05, 0x05, 0x01, 0xFF, 0x7F, 0x00, 0x00, 0x7C, 0x04};
inline constexpr std::array<std::uint8_t, 5> kRunApplicationRequest1310 = {0x0F, 0x08, 0x08, 0x81,
                                                                           0x04};

// The request of the protocol (1310, or the 851 form for every other number).
std::span<const std::uint8_t> VersionRequest(std::uint16_t protocol);
std::span<const std::uint8_t> DeviceIdRequest(std::uint16_t protocol);
std::span<const std::uint8_t> RunApplicationRequest(std::uint16_t protocol);

}  // namespace tervane
