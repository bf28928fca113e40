/*
 * Builds the row table that programming sends from. Rows start blank, SetRowWord fills in words,
 * PackRowImage turns them into send bytes and NextUsedRow walks the non-empty rows. Packing must
 * follow the last stored word, because SetRowWord leaves packed untouched.
 */
#include "updater/core/row_image.h"

#include "updater/core/hex_text.h"

namespace tervane {

void InitRowImage(RowImage& rows) {
  for (std::uint32_t r = 0; r < kRowCount; ++r) {
    Row& row = rows.rows[r];
    row.address = r * 64;
    row.number = r;
    row.empty = 1;
    row.reserved = 0;
    row.words.fill(0xFFFF);
    row.packed.fill(0xFF);
  }
}

void PackRowImage(RowImage& rows) {
  for (Row& row : rows.rows) {
    if (row.empty != 0) continue;
    for (std::size_t k = 0; k < kRowPackedBytes / 3; ++k) {
      // Words 0x1234 and 0x5600 become the bytes 12 34 56.
      row.packed[3 * k] = static_cast<std::uint8_t>(row.words[2 * k] >> 8);
      row.packed[3 * k + 1] = static_cast<std::uint8_t>(row.words[2 * k] & 0xFF);
      row.packed[3 * k + 2] = static_cast<std::uint8_t>(row.words[2 * k + 1] >> 8);
    }
  }
}

const std::array<std::uint8_t, kRowPackedBytes>* NextUsedRow(std::uint32_t& row,
                                                             const RowImage& rows) {
  while (row < kRowCount && rows.rows[row].empty != 0) ++row;
  if (row >= kRowCount) {
    row = kRowCount;
    return nullptr;
  }
  // The row index stays on the returned row, so a caller must advance it before asking for the
  // next.
  return &rows.rows[row].packed;
}

bool SetRowWord(std::uint32_t p, RowImage& rows, std::string_view text) {
  const std::uint32_t r = p / 128;
  if (r >= kRowCount) return false;
  std::uint32_t word = 0;
  std::size_t digits = 0;
  for (; digits < 4 && digits < text.size(); ++digits) {
    const int d = HexDigit(text[digits]);
    // Stops at the first other character: "12G4" gives 0x12.
    if (d < 0) break;
    word = word * 16 + static_cast<std::uint32_t>(d);
  }
  if (digits == 0) return false;
  // Position 130 is row 1, word 1 (65 % 64).
  rows.rows[r].words[(p / 2) % kRowWords] = static_cast<std::uint16_t>(word);
  return true;
}

}  // namespace tervane
