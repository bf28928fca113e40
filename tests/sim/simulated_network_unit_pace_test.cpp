// The simulated network unit's bootloader is no faster than the unit it stands for: it works on
// each data request for its data time before it acknowledges it, one request at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/simulated_network_unit.h"

namespace tervane::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Records the instant each datagram reaches the network and the type of reply it carries.
class RecordingLink final : public platform::VirtualNetworkPeer::Link {
 public:
  struct Sent {
    std::uint64_t atMs;
    std::uint8_t type;
    bool operator==(const Sent&) const = default;
  };
  void SendDatagram(std::uint16_t, const std::string&, std::uint16_t, Bytes bytes,
                    std::uint32_t delayMs) override {
    sent.push_back({nowMs + delayMs, bytes.size() > 6 ? bytes[6] : std::uint8_t{0xFF}});
  }
  void SendStream(int, Bytes, std::uint32_t) override {}
  void CloseStream(int, std::uint32_t) override {}

  std::uint64_t nowMs = 0;
  std::vector<Sent> sent;
};

// A bootloader request of `type` to unit 0x1234 on the group's port, with `data` after it.
platform::VirtualDatagram Request(std::uint8_t type, std::uint16_t sequence, Bytes data = {}) {
  platform::VirtualDatagram datagram;
  datagram.fromAddress = "127.0.0.1";
  datagram.fromPort = 40000;
  datagram.toAddress = SimulatedNetworkUnit::kGroup;
  datagram.toPort = SimulatedNetworkUnit::kUnitPort;
  datagram.bytes = {0x5A,
                    0xA5,
                    0x12,
                    0x34,
                    static_cast<std::uint8_t>(sequence >> 8),
                    static_cast<std::uint8_t>(sequence),
                    type};
  datagram.bytes.insert(datagram.bytes.end(), data.begin(), data.end());
  return datagram;
}

TEST(SimulatedNetworkUnitPace, EachDataRequestIsAcknowledgedAfterItsDataTimeOneAtATime) {
  struct Case {
    const char* what;
    std::uint32_t dataMs;
    std::vector<std::uint64_t> requestsMs;  // when each data request arrives
    std::vector<std::uint64_t> acksMs;      // when each acknowledgement leaves
  };
  const Case cases[] = {
      {"the default, requests spaced out", 1, {100, 110, 120}, {101, 111, 121}},
      {"the default, requests in a burst", 1, {100, 100, 100}, {101, 102, 103}},
      {"a slow flash, requests as acknowledged", 5, {100, 105, 110}, {105, 110, 115}},
      {"a slow flash, a burst waits its turn", 5, {100, 101, 102}, {105, 110, 115}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedNetworkUnitConfig config;
    config.startInBootloader = true;
    config.dataMs = c.dataMs;
    SimulatedNetworkUnit unit(config);
    RecordingLink link;
    unit.SetLink(&link);
    unit.OnDatagram(Request(3, 1), 0);  // capture
    ASSERT_EQ(link.sent.size(), 1u);
    link.sent.clear();
    std::uint16_t sequence = 2;
    std::vector<std::uint64_t> acks;
    for (std::uint64_t at : c.requestsMs) {
      link.nowMs = at;
      unit.OnDatagram(Request(4, sequence++, Bytes(24, 0xA5)), at);
    }
    for (const RecordingLink::Sent& sent : link.sent) {
      EXPECT_EQ(sent.type, 4);
      acks.push_back(sent.atMs);
    }
    EXPECT_EQ(acks, c.acksMs);
    EXPECT_EQ(unit.receivedFile(), Bytes(24 * c.requestsMs.size(), 0xA5));
  }
}

}  // namespace
}  // namespace tervane::sim
