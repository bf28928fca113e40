#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace tervane {

// The raw-byte (1094) bootloader takes program memory a row at a time: 32 instructions of 24
// bits, each two program addresses wide, so a row covers 64 program addresses.
inline constexpr std::uint32_t kRowCount = 512;
inline constexpr std::size_t kRowWords = 64;
inline constexpr std::size_t kRowPackedBytes = 96;

struct Row {
  std::uint32_t address = 0;  // number * 64
  std::uint32_t number = 0;
  std::uint8_t empty = 1;  // 1 until a data word is stored in the row
  std::uint32_t reserved = 0;
  // Two record bytes per word, first byte high; 0xFFFF where the image gives nothing.
  std::array<std::uint16_t, kRowWords> words{};
  // The 32 instructions as sent, 3 bytes each; 0xFF until packed.
  std::array<std::uint8_t, kRowPackedBytes> packed{};
};

struct RowImage {
  std::array<Row, kRowCount> rows{};
};

// 120 KiB: allocate it on the heap, where the sequencer keeps it for the update.
inline std::unique_ptr<RowImage> MakeRowImage() {
  return std::make_unique<RowImage>();
}

void InitRowImage(RowImage& rows);

// Packs the words of every non-empty row into its instructions; the fourth byte of each group of
// four record bytes is the phantom byte of the 24-bit instruction and is dropped.
void PackRowImage(RowImage& rows);

// Moves `row` to the first non-empty row at or after it and returns that row's packed bytes;
// nullptr (with `row` at kRowCount) when no such row is left.
const std::array<std::uint8_t, kRowPackedBytes>* NextUsedRow(std::uint32_t& row,
                                                             const RowImage& rows);

// Stores the word written as up to four hexadecimal characters at the start of `text` at byte
// position `p` (even) of the rows' word areas, 128 bytes a row. False when `text` holds no
// hexadecimal digit or `p` lies beyond the last row; nothing is stored then.
bool SetRowWord(std::uint32_t p, RowImage& rows, std::string_view text);

}  // namespace tervane
