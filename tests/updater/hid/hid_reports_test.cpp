// The HID bootloader's requests and the query reply's memory table, byte for byte.
#include "updater/hid/hid_reports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tervane {
namespace {

using platform::HidReport;

TEST(HidReportsTest, BlockRequestCarriesItsDataInTheLastBytes) {
  const std::vector<std::uint8_t> data = {0xAB, 0xCD};
  const HidReport report = HidBlockRequest(kHidRequestWriteBlock, 0x0012103A, data);
  HidReport expected{};
  expected[1] = 0x05;
  expected[2] = 0x3A;
  expected[3] = 0x10;
  expected[4] = 0x12;
  expected[5] = 0x00;
  expected[6] = 2;
  expected[63] = 0xAB;
  expected[64] = 0xCD;
  EXPECT_EQ(report, expected);

  const std::vector<std::uint8_t> full(58, 0x11);
  const HidReport read = HidBlockRequest(kHidRequestReadBlock, 0x1000, full);
  EXPECT_EQ(read[1], 0x07);
  EXPECT_EQ(read[6], 58);
  EXPECT_EQ(read[7], 0x11);  // 58 bytes fill the report right after the count
  EXPECT_EQ(HidBlockBytes(1), 58u);
  EXPECT_EQ(HidBlockBytes(2), 56u);
}

TEST(HidReportsTest, EraseRequestCountsKilobytePagesUpToTheEnd) {
  EXPECT_EQ(HidEraseRequest(0x0FFFF)[2], 0x40);
  EXPECT_EQ(HidEraseRequest(0x1073)[2], 0x04);
  EXPECT_EQ(HidEraseRequest(0x3FFFF)[2], 0x00);  // low 8 bits of 0x100
  const HidReport erase = HidEraseRequest(0x0FFFF);
  EXPECT_EQ(erase[1], 0x04);
  EXPECT_EQ(std::count(erase.begin(), erase.end(), 0), 63);
}

TEST(HidReportsTest, RegionTableEndsAtTypeFFOrAfterSixEntries) {
  HidReport reply{};
  reply[3] = 2;
  // Entry 0: type 1 at 0x00001000, 0x0001F000 addresses; entry 1 ends the table.
  const std::uint8_t entry0[] = {0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0xF0, 0x01, 0x00};
  std::copy(std::begin(entry0), std::end(entry0), reply.begin() + 4);
  reply[13] = 0xFF;
  reply[14] = 0x77;  // past the end marker: not read
  std::array<MemoryRegion, kHidRegionCount> regions;
  regions[3] = {0x02, 5, 5};  // from an earlier query: cleared
  ParseHidRegions(reply, regions);
  EXPECT_EQ(HidReplyBytesPerAddress(reply), 2);
  EXPECT_EQ(regions[0].type, 0x01);
  EXPECT_EQ(regions[0].address, 0x1000u);
  EXPECT_EQ(regions[0].size, 0x1F000u);
  for (std::size_t i = 1; i < kHidRegionCount; ++i) {
    EXPECT_EQ(regions[i].type, 0xFF);
    EXPECT_EQ(regions[i].address, 0u);
    EXPECT_EQ(regions[i].size, 0u);
  }

  HidReport six{};
  for (std::size_t i = 0; i < 7; ++i) six[4 + 9 * i] = static_cast<std::uint8_t>(i + 1);
  ParseHidRegions(six, regions);
  EXPECT_EQ(regions[5].type, 6);
}

TEST(HidReportsTest, RangeCheckIncludesBothEndsAndDoesNotWrap) {
  const MemoryRegion region{0x01, 0x1000, 0x73};
  EXPECT_TRUE(HidRangeInRegion(region, 0x1000, 0x1073));
  EXPECT_FALSE(HidRangeInRegion(region, 0x1000, 0x1074));
  EXPECT_FALSE(HidRangeInRegion(region, 0x0FFF, 0x1000));
  // A region reaching past the top of the address space holds what lies below the top.
  EXPECT_TRUE(HidRangeInRegion({0x01, 0xFFFFFF00, 0x200}, 0xFFFFFF00, 0xFFFFFFFF));
  EXPECT_EQ(HidMemoryImageBytes(0x1000, 0x1073, 2), 0xE8u);
  EXPECT_EQ(HidMemoryImageBytes(0x1000, 0x0FFF, 1), 0u);
}

}  // namespace
}  // namespace tervane
