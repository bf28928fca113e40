/*
 * Turns Intel HEX text into a map of address to byte, so tests can compare a dump with the
 * expected firmware as a whole.
 */
#include "tests/e2e/support/memory_dump.h"

#include <gtest/gtest.h>

#include <vector>

#include "tools/image/intel_hex.h"

namespace tervane::test {

std::map<std::uint32_t, std::uint8_t> MemoryOf(const std::string& hex) {
  std::vector<image_tool::IntelHexRecord> records;
  std::string error;
  EXPECT_TRUE(image_tool::ParseIntelHex(hex, records, error)) << error;
  std::map<std::uint32_t, std::uint8_t> bytes;
  std::uint32_t upper = 0;
  for (const auto& record : records) {
    if (record.type == 4 && record.data.size() == 2) {
      // The bytes 00 01 give 0x10000, which stays added to later data records until the next such
      // record.
      upper = (record.data[0] << 24u) | (record.data[1] << 16u);
    } else if (record.type == 0) {
      for (std::size_t i = 0; i < record.data.size(); ++i) {
        bytes[upper + record.address + static_cast<std::uint32_t>(i)] = record.data[i];
      }
    }
  }
  return bytes;
}

}  // namespace tervane::test
