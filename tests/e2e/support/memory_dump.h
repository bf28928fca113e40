#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tervane::test {

// Bytes by address from an Intel HEX text, such as tervane-sim's --dump writes.
std::map<std::uint32_t, std::uint8_t> MemoryOf(const std::string& hex);

}  // namespace tervane::test
