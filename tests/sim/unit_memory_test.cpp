#include "sim/unit_memory.h"

#include <gtest/gtest.h>

#include <vector>

#include "tools/image/intel_hex.h"

namespace tervane::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(UnitMemoryTest, ProgrammingOnlyClearsBitsUntilErased) {
  UnitMemory memory;
  memory.SetOldFirmware(0x800, 0x8FF, 0x5A);
  EXPECT_EQ(memory.At(0x7FF), 0xFF);
  EXPECT_EQ(memory.At(0x800), 0x5A);
  EXPECT_EQ(memory.At(0x8FF), 0x5A);
  EXPECT_EQ(memory.At(0x900), 0xFF);

  // Over old firmware the image does not come through: 0x5A & 0xA5 = 0x00.
  memory.Program(0x800, Bytes{0xA5, 0xFF});
  EXPECT_EQ(memory.Read(0x800, 2), (Bytes{0x00, 0x5A}));
  EXPECT_TRUE(memory.Written(0x800));

  memory.Erase(0x800, 0x40);
  EXPECT_EQ(memory.Read(0x800, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_FALSE(memory.Written(0x800));
  EXPECT_EQ(memory.At(0x840), 0x5A);
  memory.Program(0x800, Bytes{0xA5, 0x3C});
  EXPECT_EQ(memory.Read(0x800, 2), (Bytes{0xA5, 0x3C}));
  EXPECT_EQ(memory.WrittenCount(), 2u);
  EXPECT_EQ(memory.WrittenBytes(),
            (std::map<std::uint32_t, std::uint8_t>{{0x800, 0xA5}, {0x801, 0x3C}}));
}

TEST(UnitMemoryTest, IntelHexHoldsExactlyTheWrittenBytes) {
  UnitMemory memory;
  // Runs across a 16-byte line, a gap, and data above 64 KiB.
  Bytes run(20);
  for (std::size_t i = 0; i < run.size(); ++i) run[i] = static_cast<std::uint8_t>(i + 1);
  memory.Program(0x0FFC, run);
  memory.Program(0x2000, Bytes{0xAA});
  memory.Program(0x1FFFE, Bytes{0x01, 0x02, 0x03});
  memory.Erase(0x3000, 0x100);  // erased but unwritten: not part of the dump

  const std::string hex = memory.ToIntelHex();
  // The run starts 4 bytes before a line: its first record stops at the line.
  EXPECT_EQ(hex.substr(0, hex.find('\n') + 1), ":040FFC0001020304E7\r\n");
  std::vector<image_tool::IntelHexRecord> records;
  std::string error;
  ASSERT_TRUE(image_tool::ParseIntelHex(hex, records, error)) << error;

  std::map<std::uint32_t, std::uint8_t> read;
  std::uint32_t upper = 0;
  bool sawEnd = false;
  for (const auto& record : records) {
    if (record.type == 4) upper = (record.data[0] << 24) | (record.data[1] << 16);
    if (record.type == 1) sawEnd = true;
    if (record.type != 0) continue;
    EXPECT_LE(record.data.size(), 16u);
    // No record crosses a 16-byte line.
    EXPECT_EQ(record.address / 16, (record.address + record.data.size() - 1) / 16);
    for (std::size_t i = 0; i < record.data.size(); ++i) {
      read[upper + record.address + static_cast<std::uint32_t>(i)] = record.data[i];
    }
  }
  EXPECT_TRUE(sawEnd);
  EXPECT_EQ(read, memory.WrittenBytes());
  EXPECT_EQ(records.back().type, 1);
}

TEST(UnitMemoryTest, EmptyMemoryDumpsOnlyTheEndRecord) {
  EXPECT_EQ(UnitMemory().ToIntelHex(), ":00000001FF\r\n");
}

}  // namespace
}  // namespace tervane::sim
