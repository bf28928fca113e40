#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/simulated_unit.h"

namespace tervane::test {

// A unit driven by hand: what the test sends goes in at the instant it names, what the unit
// sends is collected with its delay.
class UnitBench {
 public:
  explicit UnitBench(sim::SimulatedUnitConfig config = {});

  sim::SimulatedUnit& unit() { return unit_; }

  struct Reply {
    std::vector<std::uint8_t> bytes;
    std::uint32_t delayMs = 0;
    std::string Text() const { return std::string(bytes.begin(), bytes.end()); }
  };

  // Sends and returns the replies that this sending caused.
  std::vector<Reply> Send(const std::vector<std::uint8_t>& bytes, std::uint64_t atMs = 0);
  std::vector<Reply> SendText(const std::string& text, std::uint64_t atMs = 0);
  // One reply expected: its text, or "" when there was none.
  std::string AskText(const std::string& text, std::uint64_t atMs = 0);

 private:
  sim::SimulatedUnit unit_;
  std::vector<Reply> replies_;
};

// The updater's view of a reply frame, written from its rules and not from the unit's code:
// the bytes with DLE escapes taken out (STX and ETX kept), up to the first unescaped ETX.
// `ended` tells whether that ETX came.
std::vector<std::uint8_t> UnescapeReply(const std::vector<std::uint8_t>& wire, bool& ended);
// 851/8512: bytes 0 and 1 STX, byte L-2 the two's complement of the sum of bytes 2..L-3.
bool ReplyPasses851(const std::vector<std::uint8_t>& reply);
// 1310: byte 0 STX, CRC-16/XMODEM (table form) over bytes 1..L-4 in bytes L-3 (low), L-2.
bool ReplyPasses1310(const std::vector<std::uint8_t>& reply);

// Request frames built the way the updater builds them, from its rules.
std::vector<std::uint8_t> Request851(const std::vector<std::uint8_t>& body);
std::vector<std::uint8_t> Request1310(const std::vector<std::uint8_t>& body);

}  // namespace tervane::test
