// The simulated raw-byte bootloader (1094) where the updates do not reach it: what it refuses,
// how it lays out and reads back program memory, and its faults as tervane-sim names them.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sim/sim_options.h"
#include "sim/simulated_unit.h"
#include "support/unit_wire.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_folder.h"

namespace tervane::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::UnitBench;

SimulatedUnitConfig RawConfig() {
  SimulatedUnitConfig config;
  config.protocol = 1094;
  config.deviceId = 0x2345;
  config.startInBootloader = true;
  return config;
}

// The one reply a command brings, or nothing.
Bytes Ask(UnitBench& bench, const Bytes& command, std::uint64_t atMs = 0) {
  const auto replies = bench.Send(command, atMs);
  EXPECT_LE(replies.size(), 1u);
  // Silence comes back as an empty vector, so tests expect Bytes{} where the unit must not answer.
  // A surplus reply fails the check above, but the first one is still returned.
  return replies.empty() ? Bytes{} : replies[0].bytes;
}

// Puts 03 first, then the address in three bytes, low byte first, then the data as given. Address
// 0x8000 goes out as 03 00 80 00.
Bytes WriteRow(std::uint32_t address, const Bytes& data) {
  Bytes command(4 + data.size());
  command[0] = 0x03;
  for (int k = 0; k < 3; ++k) command[1 + k] = static_cast<std::uint8_t>(address >> (8 * k));
  std::copy(data.begin(), data.end(), command.begin() + 4);
  return command;
}

// One row: 32 instructions of three bytes each. The values count up, so a swapped or shifted byte
// shows; seed 0x10 gives 0x10 to 0x6F.
Bytes RowData(std::uint8_t seed) {
  Bytes data(96);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(seed + i);
  return data;
}

TEST(RawBootUnit, KeepsRowsAsTheImageLaysThemOutAndReadsThemBackHighByteFirst) {
  UnitBench bench(RawConfig());
  const Bytes data = RowData(0x10);
  const auto replies = bench.Send(WriteRow(0x40, data));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].bytes, Bytes{0x01});
  EXPECT_EQ(replies[0].delayMs, bench.unit().config().bootloaderReplyMs + LineTimeMs(1));

  std::map<std::uint32_t, std::uint8_t> expected;
  // Memory is keyed by image address, twice the address in the command, so 0x40 becomes 0x80.
  // Three data bytes fill four places: for k = 1, bytes 3 to 5 go to 0x84 to 0x86 and 0x87 is
  // zero.
  for (std::uint32_t k = 0; k < 32; ++k) {
    for (std::uint32_t j = 0; j < 3; ++j) expected[0x80 + 4 * k + j] = data[3 * k + j];
    expected[0x80 + 4 * k + 3] = 0x00;  // the phantom byte
  }
  EXPECT_EQ(bench.unit().memory().WrittenBytes(), expected);

  const Bytes row1 = Ask(bench, {0x02, 0x40, 0x00, 0x00});
  ASSERT_EQ(row1.size(), 96u);
  // The first instruction was sent as 10 11 12 and comes back as 12 11 10. Phantom bytes are left
  // out, which keeps the reply at 96 bytes.
  EXPECT_EQ(Bytes(row1.begin(), row1.begin() + 6), (Bytes{0x12, 0x11, 0x10, 0x15, 0x14, 0x13}));
  // Row 0 holds the unit's own jump into its bootloader, then erased memory.
  const Bytes row0 = Ask(bench, {0x02, 0x00, 0x00, 0x00});
  ASSERT_EQ(row0.size(), 96u);
  EXPECT_EQ(Bytes(row0.begin(), row0.begin() + 7),
            (Bytes{0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF}));
}

TEST(RawBootUnit, RefusesWhatIsNotAWholeRowOrACmEntryInItsPlace) {
  UnitBench bench(RawConfig());
  // Rows start every 0x40 addresses, so 0x20 falls in the middle of one, and 0x8000 is 512 * 0x40,
  // just after the last row at 0x7FC0. A refusal is the byte 00, not silence.
  EXPECT_EQ(Ask(bench, WriteRow(0x20, RowData(1))), Bytes{0x00}) << "not a row's start";
  EXPECT_EQ(Ask(bench, WriteRow(0x8000, RowData(1))), Bytes{0x00}) << "past row 511";
  EXPECT_EQ(bench.unit().memory().WrittenCount(), 0u);

  // The order of these steps matters. The 07 brings no answer itself, but 01 CD CD is acknowledged
  // only after it; the wrong CE in between does not use it up, and one 07 serves both later
  // entries.
  EXPECT_EQ(Ask(bench, {0x01, 0xCD, 0xCD}), Bytes{}) << "no 07 in front";
  EXPECT_EQ(Ask(bench, {0x07}), Bytes{});
  EXPECT_EQ(Ask(bench, {0x01, 0xCD, 0xCE}), Bytes{});
  EXPECT_EQ(Ask(bench, {0x01, 0xCD, 0xCD}), Bytes{0x01});
  EXPECT_EQ(Ask(bench, {0x01, 0xCD, 0xCD}), Bytes{0x01});

  EXPECT_EQ(Ask(bench, {0x09}), (Bytes{0x45, 0x23, 0, 0, 0, 0, 0, 0}));
  // Refused and unanswered commands are recorded too: two rows, the 07, four commands starting
  // with 01, and the 09.
  EXPECT_EQ(bench.unit().rawCommands().size(), 8u);
}

TEST(RawBootUnit, ResetStartsTheApplicationAfterItsRestartTime) {
  UnitBench bench(RawConfig());
  ASSERT_EQ(Ask(bench, WriteRow(0x0, RowData(7)), 1000), Bytes{0x01});
  EXPECT_EQ(Ask(bench, {0x08}, 2000), Bytes{});
  // The mode changes as soon as the reset is taken, while the restart is still running. The
  // restart ends at exactly 2000 + restartMs, hence the pair of checks one millisecond apart.
  EXPECT_EQ(bench.unit().mode(), SimulatedUnit::Mode::kApplication);
  EXPECT_TRUE(bench.unit().RestartingAt(2000 + bench.unit().config().restartMs - 1));
  EXPECT_FALSE(bench.unit().RestartingAt(2000 + bench.unit().config().restartMs));
  EXPECT_TRUE(bench.unit().ranAfterProgramming());
}

TEST(RawBootOptions, NameTheFaultsAndTakeAnyIdFromAnImage) {
  struct Case {
    const char* fault;
    int rowNak, rowNoAck, cmNoAck, silentRowReads;
  };
  // A bare name counts as 1, except silent-row-read, which is stored as -1. A negative number on
  // the command line is refused, as the bad values below show.
  const Case cases[] = {
      {"row-nak", 1, 0, 0, 0},          {"row-nak=3", 3, 0, 0, 0},
      {"row-no-ack=2", 0, 2, 0, 0},     {"cm-no-ack", 0, 0, 1, 0},
      {"silent-row-read", 0, 0, 0, -1}, {"silent-row-read=4", 0, 0, 0, 4},
  };
  for (const Case& c : cases) {
    SimulatedUnitFaults faults;
    std::string error;
    ASSERT_TRUE(ApplyFault(c.fault, faults, error)) << c.fault << ": " << error;
    EXPECT_EQ(faults.rowNak, c.rowNak) << c.fault;
    EXPECT_EQ(faults.rowNoAck, c.rowNoAck) << c.fault;
    EXPECT_EQ(faults.cmNoAck, c.cmNoAck) << c.fault;
    EXPECT_EQ(faults.silentRowReads, c.silentRowReads) << c.fault;
  }
  for (const char* bad : {"row-nak=0", "cm-no-ack=x", "silent-row-read=-2"}) {
    SimulatedUnitFaults faults;
    std::string error;
    EXPECT_FALSE(ApplyFault(bad, faults, error)) << bad;
  }

  test::TempFolder folder;
  const std::string image = folder.Path("raw.eec");
  test::WriteScrambledFile(image, test::HeaderLines(1094, 0x2345));
  SimOptions options;
  std::string error;
  ASSERT_TRUE(ParseSimOptions({"--image", image}, options, error)) << error;
  EXPECT_EQ(options.config.protocol, 1094);
  EXPECT_EQ(options.config.deviceId, 0x2345);
  EXPECT_NE(SimUsage().find("row-nak[=N]"), std::string::npos);
}

}  // namespace
}  // namespace tervane::sim
