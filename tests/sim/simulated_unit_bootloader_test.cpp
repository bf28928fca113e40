/*
 * Checks the simulated unit's bootloader through the bytes it sends and the state it keeps, for
 * wire protocols 851 and 1310. The usual path is BootConfig for the settings, a UnitBench around
 * the unit, a frame spelled out or built by Request851 or Request1310, and Exchange to unescape
 * and check the reply. Tests then read fixed offsets in the reply or look into the unit's memory,
 * since an acknowledged command may have changed nothing. Order matters within a test: old
 * firmware must be erased before a write can land, and fault counts carry from one request to the
 * next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "sim/simulated_unit.h"
#include "support/unit_wire.h"

namespace tervane::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::Request1310;
using test::Request851;
using test::UnitBench;

// Block sizes are set here for protocols other than 1310; a 1310 test runs on the defaults of
// SimulatedUnitConfig unless it sets a size itself.
SimulatedUnitConfig BootConfig(std::uint16_t protocol) {
  SimulatedUnitConfig config;
  config.protocol = protocol;
  config.startInBootloader = true;
  config.deviceId = 674;
  config.revision = 3;
  config.versionMajor = 2;
  config.versionMinor = 5;
  if (protocol != 1310) {
    config.writeBlockSize = 8;
    config.eraseBlockSize = 64;
  }
  // Old firmware reads as 0x00 in these tests and blank flash as 0xFF, so an erase shows as a
  // change from one to the other.
  config.oldFirmwareFirst = 0x800;
  config.oldFirmwareLast = 0x7FFF;
  return config;
}

// Sends a request and returns the one reply as the updater reads it, after checking that it
// passes the updater's frame check for the protocol. Empty when there was no reply.
Bytes Exchange(UnitBench& bench, const Bytes& request, std::uint64_t atMs = 0) {
  auto replies = bench.Send(request, atMs);
  if (replies.empty()) return {};
  EXPECT_EQ(replies.size(), 1u);
  bool ended = false;
  Bytes reply = test::UnescapeReply(replies[0].bytes, ended);
  EXPECT_TRUE(ended);
  // UnescapeReply stops at the first unescaped 0x04, so this size check also fails when the unit
  // sends bytes after the end of its frame. For example 0F 05 04 04 has one escape and must shrink
  // from 4 bytes to 3.
  EXPECT_EQ(
      reply.size(), replies[0].bytes.size() - [&] {
        // Every DLE on the line was an escape.
        std::size_t escapes = 0;
        bool pending = false;
        for (std::uint8_t b : replies[0].bytes) {
          // An 0x05 straight after an escape is data, so the pair 05 05 counts as one escape.
          if (b == 0x05 && !pending) {
            ++escapes;
            pending = true;
          } else {
            pending = false;
          }
        }
        return escapes;
      }());
  const bool passes = bench.unit().config().protocol == 1310 ? test::ReplyPasses1310(reply)
                                                             : test::ReplyPasses851(reply);
  EXPECT_TRUE(passes);
  return reply;
}

// The ID word holds an 11-bit number above a 5-bit revision. Number 674 with revision 3 is hi 0x54
// and lo 0x43: 84 * 8 + 2 = 674, and the low five bits give 3.
int DeviceNumber(std::uint8_t lo, std::uint8_t hi) {
  return hi * 8 + (lo >> 5);
}

TEST(UnitBootloaderTest, VersionAndDeviceIdSitWhereTheUpdaterReadsThem) {
  {
    UnitBench bench(BootConfig(851));
    // The fixed requests as the updater sends them.
    Bytes version = Exchange(bench, {0x0F, 0x0F, 0x00, 0x02, 0xFE, 0x04});
    ASSERT_GE(version.size(), 6u);
    EXPECT_EQ(version[5], 2);  // major
    EXPECT_EQ(version[4], 5);  // minor
    // Command 1 reads 2 bytes at 0x3FFFFE, address low byte first. The body sums to 0x23F, so the
    // check byte is 0x100 - 0x3F = 0xC1. The data starts at index 7, behind two start bytes and
    // five header bytes.
    Bytes id = Exchange(bench, {0x0F, 0x0F, 0x01, 0x02, 0xFE, 0xFF, 0x3F, 0xC1, 0x04});
    ASSERT_GE(id.size(), 9u);
    EXPECT_EQ(DeviceNumber(id[7], id[8]), 674);
    EXPECT_EQ(id[7] & 0x1F, 3);
  }
  {
    UnitBench bench(BootConfig(1310));
    // Both 0x0F bytes are framing here. The body is the single byte 0x00, whose CRC from a zero
    // start is 0x0000.
    Bytes version = Exchange(bench, {0x0F, 0x0F, 0x00, 0x00, 0x00, 0x04});
    ASSERT_GE(version.size(), 5u);
    // Major comes before minor here, the reverse of the 851 reply.
    EXPECT_EQ(version[3], 2);
    EXPECT_EQ(version[4], 5);
    Bytes id = Exchange(bench, {0x0F, 0x01, 0xFE, 0xFF, 0x3F, 0x00, 0x02, 0x00, 0xB4, 0x6D, 0x04});
    ASSERT_GE(id.size(), 3u);
    // A 1310 read reply has no header before its data, so the ID word follows the start byte
    // directly.
    EXPECT_EQ(DeviceNumber(id[1], id[2]), 674);
  }
}

TEST(UnitBootloaderTest, DeviceIdsOfTheTableThatTwoBytesCanCarry) {
  // 2047 and 0 are the ends of the 11-bit range. The revision stays 3, so the low five bits are
  // not zero and the shift has to drop them.
  for (std::uint16_t number : {674, 654, 665, 652, 529, 251, 48, 161, 88, 633, 2047, 0}) {
    SimulatedUnitConfig config = BootConfig(1310);
    config.deviceId = number;
    UnitBench bench(config);
    Bytes id = Exchange(bench, Request1310({0x01, 0xFE, 0xFF, 0x3F, 0x00, 0x02, 0x00}));
    ASSERT_GE(id.size(), 3u);
    EXPECT_EQ(DeviceNumber(id[1], id[2]), number);
  }
  // 4107 needs its bytes given: the updater's arithmetic cannot reach it, so a unit that
  // claims it shows the number the bytes make.
  SimulatedUnitConfig config = BootConfig(1310);
  // These bytes take the place of the ones made from deviceId 674: 0xFF gives 2040 and 0x60 >> 5
  // gives 3, so 2043 is read.
  config.idBytes = std::array<std::uint8_t, 2>{0x60, 0xFF};
  UnitBench bench(config);
  Bytes id = Exchange(bench, Request1310({0x01, 0xFE, 0xFF, 0x3F, 0x00, 0x02, 0x00}));
  EXPECT_EQ(DeviceNumber(id[1], id[2]), 255 * 8 + 3);
}

TEST(UnitBootloaderTest, Protocol851EraseWriteReadRoundTrip) {
  UnitBench bench(BootConfig(851));
  // Over old firmware a write does not come through.
  Bytes data(16);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0xF0 + i);
  // Command 2, then the count of write blocks, then the address 0x000800 low byte first. Two
  // blocks of 8 match the 16 data bytes.
  Bytes write = {0x02, 2, 0x00, 0x08, 0x00};
  write.insert(write.end(), data.begin(), data.end());
  // The unit replies even though the data does not land, so only the memory check tells the
  // difference.
  EXPECT_FALSE(Exchange(bench, Request851(write)).empty());
  EXPECT_NE(bench.unit().memory().Read(0x800, 16), data);

  // One 64-byte row, then the write lands; read back 64 bytes with the data at 7..70.
  EXPECT_FALSE(Exchange(bench, Request851({0x03, 1, 0x00, 0x08, 0x00})).empty());
  EXPECT_EQ(bench.unit().memory().At(0x83F), 0xFF);
  EXPECT_EQ(bench.unit().memory().At(0x840), 0x00);  // next row untouched
  EXPECT_FALSE(Exchange(bench, Request851(write)).empty());
  EXPECT_EQ(bench.unit().memory().Read(0x800, 16), data);

  Bytes read = Exchange(bench, Request851({0x01, 0x40, 0x00, 0x08, 0x00}));
  // 73 is two start bytes, five header bytes, 64 data bytes, the check byte and the end byte.
  ASSERT_EQ(read.size(), 73u);
  EXPECT_EQ(Bytes(read.begin() + 7, read.begin() + 23), data);
  EXPECT_EQ(Bytes(read.begin() + 23, read.begin() + 71), Bytes(48, 0xFF));

  // The block count must match the data: 16 bytes are 2 blocks of 8, not 8 of 2.
  write[1] = 8;
  EXPECT_TRUE(Exchange(bench, Request851(write)).empty());
}

TEST(UnitBootloaderTest, Protocol851WithTwoByteBlocks) {
  SimulatedUnitConfig config = BootConfig(851);
  config.writeBlockSize = 2;
  UnitBench bench(config);
  // Above the old firmware, where the flash is blank.
  Bytes write = {0x02, 8, 0x00, 0x90, 0x00};
  write.insert(write.end(), 16, 0x42);
  EXPECT_FALSE(Exchange(bench, Request851(write)).empty());
  // The 17th byte must still be blank, which shows that the write stopped at 0x900F.
  EXPECT_EQ(bench.unit().memory().Read(0x9000, 17), [] {
    Bytes expected(16, 0x42);
    expected.push_back(0xFF);
    return expected;
  }());
}

TEST(UnitBootloaderTest, Protocol1310EraseGoesDownwardFromTheAddress) {
  SimulatedUnitConfig config = BootConfig(1310);
  config.eraseBlockSize = 64;
  UnitBench bench(config);
  // Count 4 at 0x7FC0: 0x7FC0, 0x7F80, 0x7F40, 0x7F00; the count byte 4 goes out escaped.
  const Bytes request = Request1310({0x03, 0xC0, 0x7F, 0x00, 0x00, 0x04});
  const Bytes escapedFour = {0x05, 0x04};
  EXPECT_NE(std::search(request.begin(), request.end(), escapedFour.begin(), escapedFour.end()),
            request.end());
  EXPECT_FALSE(Exchange(bench, request).empty());
  const auto& memory = bench.unit().memory();
  // Four 64-byte blocks cover 0x7F00 to 0x7FFF. An erase going upward from 0x7FC0 would leave
  // 0x7F00 at 0x00.
  EXPECT_EQ(memory.At(0x7EFF), 0x00);
  EXPECT_EQ(memory.At(0x7F00), 0xFF);
  EXPECT_EQ(memory.At(0x7FFF), 0xFF);
  // Count 1 erases just its block.
  EXPECT_FALSE(Exchange(bench, Request1310({0x03, 0x40, 0x08, 0x00, 0x00, 0x01})).empty());
  EXPECT_EQ(memory.At(0x83F), 0x00);
  EXPECT_EQ(memory.At(0x840), 0xFF);
  EXPECT_EQ(memory.At(0x87F), 0xFF);
  EXPECT_EQ(memory.At(0x880), 0x00);
}

TEST(UnitBootloaderTest, Protocol1310WriteAndReadWithControlBytesInTheData) {
  SimulatedUnitConfig config = BootConfig(1310);
  config.writeBlockSize = 64;
  UnitBench bench(config);
  // Old firmware fills 0xFC0 to 0xFFF, so this erase has to succeed before the write below can be
  // read back. The address byte 0x0F needs an escape as well.
  ASSERT_FALSE(Exchange(bench, Request1310({0x03, 0xC0, 0x0F, 0x00, 0x00, 0x01})).empty());
  // Data full of the control values, so both directions need their escapes.
  Bytes data(64);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = std::array<std::uint8_t, 4>{0x04, 0x05, 0x0F, static_cast<std::uint8_t>(i)}[i % 4];
  }
  Bytes write = {0x04, 0xC0, 0x0F, 0x00, 0x00, 0x01};
  write.insert(write.end(), data.begin(), data.end());
  EXPECT_FALSE(Exchange(bench, Request1310(write)).empty());
  EXPECT_EQ(bench.unit().memory().Read(0xFC0, 64), data);

  Bytes read = Exchange(bench, Request1310({0x01, 0xC0, 0x0F, 0x00, 0x00, 0x40, 0x00}));
  // 68 is the start byte, 64 data bytes, two CRC bytes and the end byte.
  ASSERT_EQ(read.size(), 68u);
  EXPECT_EQ(Bytes(read.begin() + 1, read.begin() + 65), data);

  // A count that does not match the data is not taken.
  write[5] = 2;
  EXPECT_TRUE(Exchange(bench, Request1310(write)).empty());
}

TEST(UnitBootloaderTest, FramesThatDoNotCheckAreNotAnswered) {
  UnitBench bench851(BootConfig(851));
  EXPECT_TRUE(Exchange(bench851, {0x0F, 0x0F, 0x00, 0x02, 0xFF, 0x04}).empty());
  UnitBench bench1310(BootConfig(1310));
  // The CRC of the body 0x08 is 0x8108, sent low byte first, so the last CRC byte should be 0x81.
  // With it this would be the run command, hence the check that the unit is still in its
  // bootloader. The bad frame is still recorded as received.
  EXPECT_TRUE(Exchange(bench1310, {0x0F, 0x08, 0x08, 0x80, 0x04}).empty());
  EXPECT_EQ(bench1310.unit().receivedFrames().size(), 1u);
  EXPECT_EQ(bench1310.unit().mode(), SimulatedUnit::Mode::kBootloader);
}

TEST(UnitBootloaderTest, RunApplicationAnswersAndRestartsIntoTheApplication) {
  struct Case {
    std::uint16_t protocol;
    Bytes request;
  };
  // In the 851 frame 05 05 is the escaped command 5. The unescaped body sums to 0x184, which gives
  // the check byte 0x7C.
  const Case cases[] = {
      {851, {0x0F, 0x0F, 0x05, 0x05, 0x01, 0xFF, 0x7F, 0x00, 0x00, 0x7C, 0x04}},
      {1310, {0x0F, 0x08, 0x08, 0x81, 0x04}},
  };
  for (const Case& c : cases) {
    for (bool silent : {false, true}) {
      SimulatedUnitConfig config = BootConfig(c.protocol);
      UnitBench bench(config);
      bench.unit().faults().runWithoutReply = silent;
      auto replies = bench.Send(c.request, 100);
      EXPECT_EQ(replies.size(), silent ? 0u : 1u) << c.protocol;
      EXPECT_EQ(bench.unit().mode(), SimulatedUnit::Mode::kApplication);
      EXPECT_EQ(bench.unit().runCount(), 1);
      EXPECT_FALSE(bench.unit().ranAfterProgramming());
      // The restart time counts from the moment the reply goes out, or from the request itself
      // when there is none. The probe must fail one millisecond before that and succeed on it.
      const std::uint64_t back = 100 + (silent ? 0 : replies[0].delayMs) + config.restartMs;
      EXPECT_TRUE(bench.SendText(config.probeCommand + "\r", back - 1).empty());
      EXPECT_EQ(bench.SendText(config.probeCommand + "\r", back).size(), 1u);
    }
  }
}

// Each block builds its own bench, so no fault or count leaks into the next one.
TEST(UnitBootloaderTest, FaultSwitches) {
  const Bytes version = {0x0F, 0x0F, 0x00, 0x00, 0x00, 0x04};
  const Bytes idRequest = Request1310({0x01, 0xFE, 0xFF, 0x3F, 0x00, 0x02, 0x00});
  {
    UnitBench bench(BootConfig(1310));
    bench.unit().faults().silentBootloader = true;
    EXPECT_TRUE(bench.Send(version).empty());
  }
  {
    UnitBench bench(BootConfig(1310));
    bench.unit().faults().corruptReply = 1;
    // Exchange would itself fail on a spoiled frame, so the reply is taken raw. The following
    // request shows that just the first reply was spoiled.
    auto replies = bench.Send(version);
    ASSERT_EQ(replies.size(), 1u);
    bool ended = false;
    EXPECT_FALSE(test::ReplyPasses1310(test::UnescapeReply(replies[0].bytes, ended)));
    EXPECT_FALSE(Exchange(bench, version).empty());
  }
  {
    UnitBench bench(BootConfig(851));
    bench.unit().faults().corruptAllReplies = true;
    for (int i = 0; i < 2; ++i) {
      auto replies = bench.Send({0x0F, 0x0F, 0x00, 0x02, 0xFE, 0x04});
      bool ended = false;
      ASSERT_EQ(replies.size(), 1u);
      EXPECT_FALSE(test::ReplyPasses851(test::UnescapeReply(replies[0].bytes, ended)));
    }
  }
  {
    UnitBench bench(BootConfig(1310));
    bench.unit().faults().reportedDeviceId = 88;
    Bytes id = Exchange(bench, idRequest);
    EXPECT_EQ(DeviceNumber(id[1], id[2]), 88);
  }
  {
    UnitBench bench(BootConfig(1310));
    // A failed command gets no reply and leaves memory as it was; the repeat then works. The
    // repeated erase also blanks the block that the write needs.
    bench.unit().faults().eraseFailures = 1;
    bench.unit().faults().writeFailures = 1;
    const Bytes erase = Request1310({0x03, 0x40, 0x08, 0x00, 0x00, 0x01});
    EXPECT_TRUE(Exchange(bench, erase).empty());
    EXPECT_EQ(bench.unit().memory().At(0x840), 0x00);
    EXPECT_FALSE(Exchange(bench, erase).empty());
    Bytes write = {0x04, 0x40, 0x08, 0x00, 0x00, 0x01};
    write.insert(write.end(), 64, 0x11);
    EXPECT_TRUE(Exchange(bench, Request1310(write)).empty());
    EXPECT_EQ(bench.unit().memory().WrittenCount(), 0u);
    EXPECT_FALSE(Exchange(bench, Request1310(write)).empty());
    EXPECT_EQ(bench.unit().memory().WrittenCount(), 64u);
  }
  {
    UnitBench bench(BootConfig(1310));
    bench.unit().faults().verifyFlipAddress = 0x805;
    Bytes read = Exchange(bench, Request1310({0x01, 0x00, 0x08, 0x00, 0x00, 0x40, 0x00}));
    ASSERT_EQ(read.size(), 68u);
    // Data starts behind the start byte, so 0x805 is at index 1 + 5. Its 0x00 comes back with bit
    // 0 flipped, and its neighbour is unchanged.
    EXPECT_EQ(read[1 + 5], 0x01);
    EXPECT_EQ(read[1 + 4], 0x00);
    EXPECT_EQ(bench.unit().memory().At(0x805), 0x00);  // only the read lies
  }
  {
    UnitBench bench(BootConfig(1310));
    bench.unit().faults().loseReply = 2;
    EXPECT_FALSE(bench.Send(version).empty());
    EXPECT_TRUE(bench.Send(version).empty());
    EXPECT_FALSE(bench.Send(version).empty());
  }
}

TEST(UnitBootloaderTest, ProtectedAreaIsAcknowledgedButKept) {
  SimulatedUnitConfig config = BootConfig(1310);
  config.protectFirst = 0x000;
  config.protectEnd = 0x800;
  // Old firmware has to reach into the protected area, or its cells would be blank already and a
  // wrong erase would not show.
  config.oldFirmwareFirst = 0;
  UnitBench bench(config);
  // Blocks go downward from 0x840, so the count of 4 runs past 0x800 into the protected area.
  // protectEnd is exclusive: 0x800 is erased and 0x7FF is kept.
  EXPECT_FALSE(Exchange(bench, Request1310({0x03, 0x40, 0x08, 0x00, 0x00, 0x04})).empty());
  EXPECT_EQ(bench.unit().memory().At(0x7FF), 0x00);
  EXPECT_EQ(bench.unit().memory().At(0x800), 0xFF);
}

}  // namespace
}  // namespace tervane::sim
