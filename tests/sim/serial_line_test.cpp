// The line to a simulated serial unit keeps 19,200 baud: a frame written at once reaches the
// unit byte by byte, its last byte no sooner than the line can carry it, and a unit behind the
// line answers a request no sooner than the request's and the reply's bytes take on it.
#include "sim/serial_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/simulated_unit.h"
#include "sim/unit_codec.h"

namespace tervane::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SerialLineIn, BytesArriveOneAfterTheOtherAtTheLinesPace) {
  SerialLineIn line;
  const Bytes frame(96, 0x55);  // 96 bytes: 960 bits, 50 ms at 19,200 baud
  line.Write(frame.data(), frame.size(), 1000);
  EXPECT_EQ(line.NextArrivalMs(), std::optional<std::uint64_t>(1001));  // 0.52 ms, rounded up
  EXPECT_TRUE(line.Arrived(1000).empty());
  EXPECT_EQ(line.Arrived(1001).size(), 1u);
  EXPECT_EQ(line.Arrived(1025).size(), 47u);  // 48 bytes by 25 ms
  // Bytes written while the line is busy queue behind the others.
  line.Write(frame.data(), 2, 1010);
  EXPECT_EQ(line.Arrived(1049).size(), 46u);
  EXPECT_EQ(line.NextArrivalMs(), std::optional<std::uint64_t>(1050));
  EXPECT_EQ(line.Arrived(1050).size(), 2u);  // the frame's last byte lands at 50 ms exactly
  EXPECT_EQ(line.Arrived(1052).size(), 2u);
  EXPECT_TRUE(line.empty());
  // An idle line starts the next byte when it is written, not when the last one ended.
  line.Write(frame.data(), 1, 5000);
  EXPECT_EQ(line.NextArrivalMs(), std::optional<std::uint64_t>(5001));
}

// A 1310 bootloader behind the line: a read request written in one go is answered only after
// its own bytes and the reply's have crossed the line.
TEST(SerialLineIn, AUnitBehindItAnswersNoSoonerThanTheLineAllows) {
  SimulatedUnitConfig config;
  config.startInBootloader = true;
  SimulatedUnit unit(config);
  std::optional<std::uint64_t> replyAtMs;
  std::size_t replyBytes = 0;
  std::uint64_t nowMs = 0;
  unit.SetSender([&](Bytes bytes, std::uint32_t delayMs) {
    replyAtMs = nowMs + delayMs;
    replyBytes = bytes.size();
  });
  // Read 64 bytes from 0x1000 (command 0x01: address, count), framed with its CRC.
  const Bytes body = {0x01, 0x00, 0x10, 0x00, 0x00, 0x40, 0x00};
  Bytes frame = {kStx};
  AppendEscaped(frame, body);
  const std::uint16_t crc = Crc16Xmodem(body);
  const std::uint8_t crcBytes[2] = {static_cast<std::uint8_t>(crc & 0xFF),
                                    static_cast<std::uint8_t>(crc >> 8)};
  AppendEscaped(frame, crcBytes);
  frame.push_back(kEtx);

  SerialLineIn line;
  line.Write(frame.data(), frame.size(), 0);
  while (const std::optional<std::uint64_t> due = line.NextArrivalMs()) {
    nowMs = *due;
    const Bytes arrived = line.Arrived(nowMs);
    unit.OnBytes(arrived.data(), arrived.size(), nowMs);
  }
  ASSERT_TRUE(replyAtMs.has_value());
  ASSERT_EQ(unit.receivedFrames().size(), 1u);
  // 10 bits a byte at 19,200 bit/s, each way.
  const double floorMs = (frame.size() + replyBytes) * 10 * 1000.0 / 19200;
  EXPECT_GE(static_cast<double>(*replyAtMs), floorMs);
  EXPECT_GE(*replyAtMs, LineTimeMs(frame.size()) + LineTimeMs(replyBytes) - 1);
}

}  // namespace
}  // namespace tervane::sim
