/*
 * Builds request frames and takes replies apart for the framed bootloader protocols. Going out,
 * the check value is computed over the plain body, then body and check are escaped between bare
 * STX and ETX bytes. Coming in, ReplyUnescaper strips the escapes chunk by chunk into a
 * FrameReply, and CheckReply tests the result once Feed has returned kComplete.
 */
#include "updater/serial/frame_codec.h"

#include "updater/core/firmware_image.h"

namespace tervane {

namespace {

constexpr std::array<std::uint16_t, 256> MakeCrc16Table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      // A set top bit folds the polynomial in as it is shifted out: entry 1 starts as 0x0100,
      // reaches 0x8000 after seven shifts, and the eighth gives 0x1021.
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    table[i] = crc;
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> kCrc16Table = MakeCrc16Table();

}  // namespace

const std::array<std::uint16_t, 256>& Crc16Table() {
  return kCrc16Table;
}

std::uint8_t BodyChecksum(std::span<const std::uint8_t> body) {
  unsigned sum = 0;
  for (std::uint8_t byte : body) sum += byte;
  // The cast turns 0x100 into 0 when the low byte of the sum is 0; a body of 00 02 gives 0xFE.
  return static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

std::uint16_t BodyCrc16(std::span<const std::uint8_t> body) {
  std::uint16_t crc = 0;
  for (std::uint8_t byte : body) {
    crc = static_cast<std::uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ byte) & 0xFF]);
  }
  return crc;
}

std::uint8_t FrameChecksum(const std::uint8_t* frame, std::size_t n) {
  return BodyChecksum(std::span<const std::uint8_t>(frame + 2, n));
}

std::uint16_t Crc16Xmodem(const std::uint8_t* frame, std::uint8_t n) {
  return BodyCrc16(std::span<const std::uint8_t>(frame + 1, n));
}

void AppendEscaped(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t byte : bytes) {
    if (NeedsEscape(byte)) out.push_back(kFrameDle);
    out.push_back(byte);
  }
}

std::vector<std::uint8_t> BuildFrame851(std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> frame = {kFrameStx, kFrameStx};
  AppendEscaped(frame, body);
  const std::uint8_t checksum = BodyChecksum(body);
  // The check byte can itself be a control value: a body summing to 0xFC gives 0x04, which
  // unescaped would end the frame early.
  AppendEscaped(frame, std::span<const std::uint8_t>(&checksum, 1));
  frame.push_back(kFrameEtx);
  return frame;
}

std::vector<std::uint8_t> BuildFrame1310(std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> frame = {kFrameStx};
  AppendEscaped(frame, body);
  const std::uint16_t crc = BodyCrc16(body);
  // Low byte first: body 08 has CRC 0x8108 and sends 08 81.
  const std::uint8_t check[2] = {static_cast<std::uint8_t>(crc & 0xFF),
                                 static_cast<std::uint8_t>(crc >> 8)};
  AppendEscaped(frame, check);
  frame.push_back(kFrameEtx);
  return frame;
}

std::vector<std::uint8_t> BuildFrame(std::uint16_t protocol, std::span<const std::uint8_t> body) {
  return protocol == kProtocolFramed1310 ? BuildFrame1310(body) : BuildFrame851(body);
}

ReplyUnescaper::Result ReplyUnescaper::Feed(std::span<const std::uint8_t> chunk) {
  for (std::uint8_t byte : chunk) {
    // A DLE behind a pending DLE is data, so 05 05 stores a single 05.
    if (byte == kFrameDle && !dlePending_) {
      dlePending_ = true;
      continue;
    }
    const bool escaped = dlePending_;
    dlePending_ = false;
    if (reply_.length >= reply_.bytes.size()) return Result::kOverflow;
    reply_.bytes[reply_.length++] = byte;
    // The ETX is stored before this test, so a complete reply's length counts it.
    if (byte == kFrameEtx && !escaped) return Result::kComplete;
  }
  return Result::kMore;
}

bool CheckReply(std::uint16_t protocol, const FrameReply& reply) {
  const std::size_t length = reply.length;
  // The shortest frame is its STX bytes (or STX and one check byte), a check byte and ETX.
  if (length < 4) return false;
  const std::uint8_t* bytes = reply.bytes.data();
  if (protocol == kProtocolFramed1310) {
    if (bytes[0] != kFrameStx) return false;
    // The 4 bytes left out are STX, the two CRC bytes and ETX, so a 4-byte reply has an empty body
    // and must carry CRC 0.
    const std::uint16_t crc = BodyCrc16(std::span<const std::uint8_t>(bytes + 1, length - 4));
    return bytes[length - 3] == (crc & 0xFF) && bytes[length - 2] == (crc >> 8);
  }
  if (bytes[0] != kFrameStx || bytes[1] != kFrameStx) return false;
  return BodyChecksum(std::span<const std::uint8_t>(bytes + 2, length - 4)) == bytes[length - 2];
}

// The span views a constant that already has its STX, check and ETX bytes, so it is sent as it is
// and not passed to BuildFrame.
std::span<const std::uint8_t> VersionRequest(std::uint16_t protocol) {
  if (protocol == kProtocolFramed1310) return kVersionRequest1310;
  return kVersionRequest851;
}

std::span<const std::uint8_t> DeviceIdRequest(std::uint16_t protocol) {
  if (protocol == kProtocolFramed1310) return kDeviceIdRequest1310;
  return kDeviceIdRequest851;
}

std::span<const std::uint8_t> RunApplicationRequest(std::uint16_t protocol) {
  if (protocol == kProtocolFramed1310) return kRunApplicationRequest1310;
  return kRunApplicationRequest851;
}

}  // namespace tervane
