/*
 * Drives a simulated unit from a test and holds a second, separate account of its wire format.
 * UnitBench passes bytes to the unit and collects what its sender callback delivers. The free
 * functions build request frames and check replies, with 0x0F as start, 0x04 as end and 0x05 as
 * escape. Check values are computed over unescaped bytes, so a reply goes through UnescapeReply
 * before either ReplyPasses function.
 */
#include "unit_wire.h"

#include <array>

namespace tervane::test {

UnitBench::UnitBench(sim::SimulatedUnitConfig config) : unit_(std::move(config)) {
  // The callback holds this bench's address, so the bench must stay in place while the unit can
  // send.
  unit_.SetSender([this](std::vector<std::uint8_t> bytes, std::uint32_t delayMs) {
    replies_.push_back({std::move(bytes), delayMs});
  });
}

std::vector<UnitBench::Reply> UnitBench::Send(const std::vector<std::uint8_t>& bytes,
                                              std::uint64_t atMs) {
  // Dropping earlier replies first means the result holds just what arrives during this OnBytes
  // call.
  replies_.clear();
  unit_.OnBytes(bytes.data(), bytes.size(), atMs);
  return replies_;
}

std::vector<UnitBench::Reply> UnitBench::SendText(const std::string& text, std::uint64_t atMs) {
  return Send(std::vector<std::uint8_t>(text.begin(), text.end()), atMs);
}

std::string UnitBench::AskText(const std::string& text, std::uint64_t atMs) {
  auto replies = SendText(text, atMs);
  return replies.empty() ? "" : replies.front().Text();
}

std::vector<std::uint8_t> UnescapeReply(const std::vector<std::uint8_t>& wire, bool& ended) {
  std::vector<std::uint8_t> out;
  bool pending = false;
  ended = false;
  for (std::uint8_t b : wire) {
    if (b == 0x05 && !pending) {
      pending = true;
      continue;
    }
    out.push_back(b);
    // An escaped 0x04 is data; only a bare one ends the frame.
    const bool end = b == 0x04 && !pending;
    pending = false;
    if (end) {
      ended = true;
      break;
    }
  }
  return out;
}

bool ReplyPasses851(const std::vector<std::uint8_t>& reply) {
  const std::size_t n = reply.size();
  if (n < 5 || reply[0] != 0x0F || reply[1] != 0x0F) return false;
  unsigned sum = 0;
  // The sum leaves out the start bytes, the check byte and the end byte. For 0F 0F 00 02 FE 04 it
  // is 2, and 0x100 - 2 is 0xFE.
  for (std::size_t i = 2; i <= n - 3; ++i) sum += reply[i];
  return static_cast<std::uint8_t>(0x100 - (sum & 0xFF)) == reply[n - 2];
}

namespace {

std::array<std::uint16_t, 256> CrcTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i << 8;
    // Bits shifted above bit 15 never come back down, so the cast below can drop them at the end.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    table[i] = static_cast<std::uint16_t>(crc);
  }
  return table;
}

std::uint16_t TableCrc(const std::uint8_t* data, std::size_t n) {
  static const auto table = CrcTable();
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc = static_cast<std::uint16_t>((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xFF]);
  }
  return crc;
}

void Escape(std::vector<std::uint8_t>& out, std::uint8_t b) {
  if (b == 0x04 || b == 0x05 || b == 0x0F) out.push_back(0x05);
  out.push_back(b);
}

}  // namespace

bool ReplyPasses1310(const std::vector<std::uint8_t>& reply) {
  const std::size_t n = reply.size();
  if (n < 4 || reply[0] != 0x0F) return false;
  // The four bytes left out are the start, the two CRC bytes and the end; n >= 4 keeps the length
  // from wrapping.
  const std::uint16_t crc = TableCrc(reply.data() + 1, n - 4);
  return reply[n - 3] == (crc & 0xFF) && reply[n - 2] == (crc >> 8);
}

std::vector<std::uint8_t> Request851(const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> out = {0x0F, 0x0F};
  unsigned sum = 0;
  for (std::uint8_t b : body) {
    sum += b;
    Escape(out, b);
  }
  // The check byte can equal a control byte, so it is escaped like data.
  Escape(out, static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
  out.push_back(0x04);
  return out;
}

std::vector<std::uint8_t> Request1310(const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> out = {0x0F};
  for (std::uint8_t b : body) Escape(out, b);
  const std::uint16_t crc = TableCrc(body.data(), body.size());
  Escape(out, static_cast<std::uint8_t>(crc & 0xFF));
  Escape(out, static_cast<std::uint8_t>(crc >> 8));
  out.push_back(0x04);
  return out;
}

}  // namespace tervane::test
