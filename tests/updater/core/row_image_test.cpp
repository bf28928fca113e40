/*
 * Exercises the in-memory table of 512 rows: InitRowImage resets it, SetRowWord stores words given
 * as hex text, PackRowImage condenses used rows and NextUsedRow walks over them. A row's empty
 * flag steers the last two, which pass over rows where it is set. Both therefore rely on
 * InitRowImage having run first.
 */
#include "updater/core/row_image.h"

#include <gtest/gtest.h>

namespace tervane {
namespace {

TEST(RowImageTest, InitFillsEveryRow) {
  auto rows = MakeRowImage();
  // Dirties a row so that the reset has to overwrite it; fresh memory could hold the right values
  // by chance.
  rows->rows[7].empty = 0;
  rows->rows[7].words[3] = 0x1234;
  InitRowImage(*rows);
  // 122880 / 512 gives 240 bytes a row, so a new field or padding shows up here.
  EXPECT_EQ(sizeof(Row) * kRowCount, 122880u);
  for (std::uint32_t r : {0u, 7u, 511u}) {
    const Row& row = rows->rows[r];
    EXPECT_EQ(row.address, r * 64);
    EXPECT_EQ(row.number, r);
    EXPECT_EQ(row.empty, 1);
    EXPECT_EQ(row.reserved, 0u);
    for (auto w : row.words) EXPECT_EQ(w, 0xFFFF);
    for (auto b : row.packed) EXPECT_EQ(b, 0xFF);
  }
}

TEST(RowImageTest, PackTakesThreeOfEveryFourBytesOfUsedRowsOnly) {
  auto rows = MakeRowImage();
  InitRowImage(*rows);
  Row& row = rows->rows[2];
  row.empty = 0;
  for (std::size_t k = 0; k < kRowWords; ++k) {
    // High byte k and low byte 0x80 + k let each packed byte name its source: word 62 low is 0x80
    // + 62 = 0xBE.
    row.words[k] = static_cast<std::uint16_t>((k << 8) | (0x80 + k));
  }
  rows->rows[3].words[0] = 0x1234;  // still empty: not packed
  PackRowImage(*rows);
  EXPECT_EQ(row.packed[0], 0x00);   // word 0 high
  EXPECT_EQ(row.packed[1], 0x80);   // word 0 low
  EXPECT_EQ(row.packed[2], 0x01);   // word 1 high; word 1 low is the phantom byte
  EXPECT_EQ(row.packed[3], 0x02);   // word 2 high
  EXPECT_EQ(row.packed[94], 0xBE);  // word 62 low
  EXPECT_EQ(row.packed[95], 0x3F);  // word 63 high
  EXPECT_EQ(rows->rows[3].packed[0], 0xFF);
}

TEST(RowImageTest, NextUsedRowSkipsEmptyRowsAndStopsAt512) {
  auto rows = MakeRowImage();
  InitRowImage(*rows);
  rows->rows[5].empty = 0;
  rows->rows[511].empty = 0;
  std::uint32_t row = 0;
  EXPECT_EQ(NextUsedRow(row, *rows), &rows->rows[5].packed);
  EXPECT_EQ(row, 5u);
  EXPECT_EQ(NextUsedRow(row, *rows), &rows->rows[5].packed);  // at the row itself
  row = 6;
  EXPECT_EQ(NextUsedRow(row, *rows), &rows->rows[511].packed);
  EXPECT_EQ(row, 511u);
  row = 512;
  EXPECT_EQ(NextUsedRow(row, *rows), nullptr);
  rows->rows[511].empty = 1;
  row = 6;
  EXPECT_EQ(NextUsedRow(row, *rows), nullptr);
  EXPECT_EQ(row, 512u);
}

TEST(RowImageTest, SetRowWordPlacesWordsByBytePosition) {
  auto rows = MakeRowImage();
  InitRowImage(*rows);
  // The unit's own first two instructions, as the serial sequence stores them.
  const std::string text = "a1b2c300d4e5f600";
  for (std::uint32_t p = 0; p < 8; p += 2) {
    EXPECT_TRUE(SetRowWord(p, *rows, std::string_view(text).substr(p * 2, 4)));
  }
  EXPECT_EQ(rows->rows[0].words[0], 0xa1b2);
  EXPECT_EQ(rows->rows[0].words[1], 0xc300);
  EXPECT_EQ(rows->rows[0].words[3], 0xf600);
  // Byte 130 falls in row 130 / 128 = 1, and the 2 bytes left over select word 1.
  EXPECT_TRUE(SetRowWord(130, *rows, "0042"));
  EXPECT_EQ(rows->rows[1].words[1], 0x0042);
  EXPECT_FALSE(SetRowWord(0, *rows, "zz"));
  EXPECT_EQ(rows->rows[0].words[0], 0xa1b2);
  EXPECT_FALSE(SetRowWord(512 * 128, *rows, "1234"));  // past the last row: nothing stored
}

}  // namespace
}  // namespace tervane
