/*
 * Encodes and decodes the two kinds of traffic the unit speaks: text command lines with a checksum
 * in hexadecimal digits, and binary frames closed by a sum byte or a CRC. The frame builders
 * compute the check over the plain body and only then escape body and check. FrameReceiver undoes
 * the escaping byte by byte but leaves the check bytes in the frame, so verifying them falls to
 * its caller.
 */
#include "sim/unit_codec.h"

#include <cstdio>

namespace tervane::sim {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// A leading colon is left out of the sum. For ":01" the codes 0x30 and 0x31 add up to 0x61, which
// gives "9F".
std::string LineChecksum(std::string_view text) {
  unsigned sum = 0;
  for (std::size_t i = text.empty() || text[0] != ':' ? 0 : 1; i < text.size(); ++i) {
    sum += static_cast<unsigned char>(text[i]);
  }
  char digits[3];
  // The outer mask matters when the sum is already 0 modulo 256: 0x100 would need three digits,
  // while the mask makes it "00".
  std::snprintf(digits, sizeof digits, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return digits;
}

std::string WithLineChecksum(std::string_view text) {
  return std::string(text) + LineChecksum(text);
}

// A wrong checksum still returns true, with checksumOk false; on a false return `parts` is
// untouched. Five characters are the minimum, which leaves the body empty.
bool SplitCommandLine(std::string_view line, CommandLineParts& parts) {
  if (line.size() < 5 || line[0] != ':') return false;
  const int high = HexDigit(line[line.size() - 2]);
  const int low = HexDigit(line[line.size() - 1]);
  if (high < 0 || low < 0) return false;
  parts.address = std::string(line.substr(1, 2));
  parts.body = std::string(line.substr(3, line.size() - 5));
  // The checksum joins the sum as a value, not as two characters: ":019F" gives 0x30 + 0x31 + 0x9F
  // = 0x100, so it is right.
  unsigned sum = static_cast<unsigned>(high * 16 + low);
  for (std::size_t i = 1; i + 2 < line.size(); ++i) sum += static_cast<unsigned char>(line[i]);
  parts.checksumOk = (sum & 0xFF) == 0;
  return true;
}

std::uint8_t SumComplement(std::span<const std::uint8_t> body) {
  unsigned sum = 0;
  for (std::uint8_t b : body) sum += b;
  return static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

std::uint16_t Crc16Xmodem(std::span<const std::uint8_t> body) {
  // Bit by bit on purpose: the updater uses the table form, so the two check each other.
  unsigned crc = 0;
  for (std::uint8_t b : body) {
    crc ^= static_cast<unsigned>(b) << 8;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
      // `crc` is wider than 16 bits, so the bit shifted out must be cut off here.
      crc &= 0xFFFF;
    }
  }
  return static_cast<std::uint16_t>(crc);
}

void AppendEscaped(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    if (b == kStx || b == kEtx || b == kDle) out.push_back(kDle);
    out.push_back(b);
  }
}

std::vector<std::uint8_t> Frame851(std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> out = {kStx, kStx};
  AppendEscaped(out, body);
  const std::uint8_t check = SumComplement(body);
  // The check byte can itself be a control byte: a body adding up to 0xFB gives 0x05, which goes
  // out as 05 05.
  AppendEscaped(out, std::span(&check, 1));
  out.push_back(kEtx);
  return out;
}

std::vector<std::uint8_t> Frame1310(std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> out = {kStx};
  AppendEscaped(out, body);
  const std::uint16_t crc = Crc16Xmodem(body);
  const std::uint8_t crcBytes[2] = {static_cast<std::uint8_t>(crc & 0xFF),
                                    static_cast<std::uint8_t>(crc >> 8)};
  AppendEscaped(out, crcBytes);
  out.push_back(kEtx);
  return out;
}

void FrameReceiver::Reset() {
  state_ = State::kIdle;
  escaped_ = false;
  frame_.clear();
}

bool FrameReceiver::Feed(std::uint8_t byte) {
  if (state_ == State::kIdle) {
    if (byte == kStx) {
      frame_.clear();
      escaped_ = false;
      state_ = State::kStart;
    }
    return false;
  }
  if (escaped_) {
    escaped_ = false;
  } else if (byte == kDle) {
    escaped_ = true;
    return false;
  } else if (byte == kStx) {
    // A second STX before any body byte is the frame's own; later it is a new frame.
    if (state_ == State::kBody) frame_.clear();
    state_ = State::kStart;
    return false;
  } else if (byte == kEtx) {
    state_ = State::kIdle;
    // The frame stays readable until the next STX or Reset. An ETX straight after the STX reports
    // an empty frame.
    return true;
  }
  frame_.push_back(byte);
  state_ = State::kBody;
  // Byte 601 drops the frame, and what follows is ignored until another STX.
  if (frame_.size() > kMaxFrame) Reset();
  return false;
}

}  // namespace tervane::sim
