/*
 * Walks parsed HEX records in file order, keeping the current base address, and stops at the first
 * data record that has no place in the row image. Ranges are half-open byte addresses, so an end
 * is the first byte past the range.
 */
#include "tools/image/row_records.h"

#include <cstdint>
#include <cstdio>

#include "updater/core/row_image.h"

namespace tervane::image_tool {
namespace {

// Byte addresses: two record bytes for each program address.
constexpr std::uint32_t kBootloaderFirst = 0x100 * 2;
constexpr std::uint32_t kBootloaderEnd = 0x700 * 2;
constexpr std::uint32_t kRowsEnd = kRowCount * kRowWords * 2;

std::string At(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%06X", address);
  return text;
}

}  // namespace

bool CheckRowImageRecords(const std::vector<IntelHexRecord>& records, std::string& error) {
  std::uint32_t base = 0;
  for (const IntelHexRecord& record : records) {
    if (record.type == 1) break;
    if (record.type == 2 || record.type == 4) {
      const std::uint32_t value =
          record.data.size() == 2 ? record.data[0] * 256u + record.data[1] : 0;
      // A type 2 value is a segment, a type 4 value the upper 16 bits: 0x1000 gives base 0x10000
      // or 0x10000000.
      base = record.type == 2 ? value * 16u : value << 16;
      continue;
    }
    if (record.type != 0 || record.data.empty()) continue;
    const std::uint32_t first = base + record.address;
    const std::uint32_t end = first + static_cast<std::uint32_t>(record.data.size());
    if (first % 2 != 0 || record.data.size() % 2 != 0) {
      error = "data at " + At(first) + ": protocol 1094 takes whole 16-bit words at even addresses";
      return false;
    }
    // Also catches a record that starts below the range and reaches into it: 32 bytes at 0x1F0 end
    // at 0x210, and the message then names 0x200, the first refused byte.
    if (first < kBootloaderEnd && end > kBootloaderFirst) {
      error = "data at " + At(first < kBootloaderFirst ? kBootloaderFirst : first) +
              " lies in the bootloader's own memory (" + At(kBootloaderFirst) + " to " +
              At(kBootloaderEnd - 1) + "), which the updater refuses";
      return false;
    }
    if (end > kRowsEnd) {
      error = "data at " + At(first < kRowsEnd ? kRowsEnd : first) +
              " lies beyond the 512 program rows (below " + At(kRowsEnd) +
              ") that protocol 1094 writes; leave it out of the HEX file";
      return false;
    }
  }
  return true;
}

}  // namespace tervane::image_tool
