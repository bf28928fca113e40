/*
 * Models flash as a sparse map of the cells that were erased or programmed, laid over an optional
 * range of old firmware. At decides which layer answers, and both Program and Read go through it,
 * so the old bytes take part in programming as well as in reading. The written flag separates
 * programmed cells from erased ones for the counts and exports.
 */
#include "sim/unit_memory.h"

#include <cstdio>

namespace tervane::sim {

// Both ends belong to the range, and first > last means no old firmware. Cells already erased or
// programmed still take precedence.
void UnitMemory::SetOldFirmware(std::uint32_t first, std::uint32_t last, std::uint8_t value) {
  hasOld_ = first <= last;
  oldFirst_ = first;
  oldLast_ = last;
  oldValue_ = value;
}

void UnitMemory::Erase(std::uint32_t address, std::uint32_t length) {
  // The 64-bit counter keeps a range at the top from wrapping: 0xFFFFFFF0 with length 0x20 erases
  // 16 bytes and stops.
  for (std::uint64_t a = address; a < std::uint64_t{address} + length && a <= 0xFFFFFFFFu; ++a) {
    // An erased cell is stored, not removed, because without an entry At would show the old
    // firmware again.
    cells_[static_cast<std::uint32_t>(a)] = Cell{};
  }
}

void UnitMemory::Program(std::uint32_t address, std::span<const std::uint8_t> data) {
  std::uint32_t a = address;
  for (std::uint8_t b : data) {
    const std::uint8_t old = At(a);
    // Old 0x3C programmed with 0xF0 becomes 0x30. The cell counts as written even when its value
    // stays 0xFF.
    cells_[a] = Cell{static_cast<std::uint8_t>(old & b), true};
    ++a;
  }
}

std::uint8_t UnitMemory::At(std::uint32_t address) const {
  auto found = cells_.find(address);
  if (found != cells_.end()) return found->second.value;
  if (hasOld_ && address >= oldFirst_ && address <= oldLast_) return oldValue_;
  return kErased;
}

std::vector<std::uint8_t> UnitMemory::Read(std::uint32_t address, std::uint32_t length) const {
  std::vector<std::uint8_t> out;
  out.reserve(length);
  for (std::uint32_t i = 0; i < length; ++i) out.push_back(At(address + i));
  return out;
}

bool UnitMemory::Written(std::uint32_t address) const {
  auto found = cells_.find(address);
  return found != cells_.end() && found->second.written;
}

std::size_t UnitMemory::WrittenCount() const {
  std::size_t count = 0;
  // Erased cells are in the map too, so its size would be too high a count.
  for (const auto& [address, cell] : cells_) count += cell.written ? 1 : 0;
  return count;
}

std::map<std::uint32_t, std::uint8_t> UnitMemory::WrittenBytes() const {
  std::map<std::uint32_t, std::uint8_t> out;
  for (const auto& [address, cell] : cells_) {
    if (cell.written) out.emplace(address, cell.value);
  }
  return out;
}

namespace {

// The checksum makes all the record's bytes add up to 0 modulo 256: type 4 with data 08 00 sums to
// 0x0E and ends in F2.
std::string HexRecordLine(std::uint8_t type, std::uint16_t address,
                          const std::vector<std::uint8_t>& data) {
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  std::string line;
  char part[16];
  std::snprintf(part, sizeof part, ":%02X%04X%02X", static_cast<unsigned>(data.size()),
                static_cast<unsigned>(address), static_cast<unsigned>(type));
  line += part;
  for (std::uint8_t b : data) {
    std::snprintf(part, sizeof part, "%02X", static_cast<unsigned>(b));
    line += part;
    sum += b;
  }
  std::snprintf(part, sizeof part, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
  line += part;
  return line;
}

}  // namespace

std::string UnitMemory::ToIntelHex() const {
  std::string out;
  // Starting at 0 means data below 0x10000 gets no type 04 record.
  std::uint32_t upper = 0;
  std::vector<std::uint8_t> data;
  std::uint32_t start = 0;
  auto flush = [&] {
    if (data.empty()) return;
    if ((start >> 16) != upper) {
      upper = start >> 16;
      out += HexRecordLine(
          4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper & 0xFF)});
    }
    out += HexRecordLine(0, static_cast<std::uint16_t>(start & 0xFFFF), data);
    data.clear();
  };
  for (const auto& [address, cell] : cells_) {
    if (!cell.written) continue;
    // Relies on the map's ascending order. Bytes 0x1E to 0x21 become two records, split at 0x20;
    // as no record crosses a 16-byte line, none crosses a 64 KiB boundary either.
    const bool continues =
        !data.empty() && address == start + data.size() && (address & ~0xFu) == (start & ~0xFu);
    if (!continues) {
      flush();
      start = address;
    }
    data.push_back(cell.value);
  }
  // Writes the last run, which no later byte would push out.
  flush();
  out += ":00000001FF\r\n";
  return out;
}

}  // namespace tervane::sim
