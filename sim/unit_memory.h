#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace tervane::sim {

// A unit's program memory, byte-addressed and sparse. Flash rules hold: erasing fills with
// 0xFF, programming can only clear bits (the stored byte becomes old AND new), so an image
// written over unerased old firmware reads back wrong, as it would on the chip.
//
// Bytes never erased nor programmed read as the old firmware's byte inside the range given to
// SetOldFirmware, else as 0xFF.
class UnitMemory {
 public:
  static constexpr std::uint8_t kErased = 0xFF;

  void SetOldFirmware(std::uint32_t first, std::uint32_t last, std::uint8_t value);

  void Erase(std::uint32_t address, std::uint32_t length);
  void Program(std::uint32_t address, std::span<const std::uint8_t> data);
  std::uint8_t At(std::uint32_t address) const;
  std::vector<std::uint8_t> Read(std::uint32_t address, std::uint32_t length) const;

  // Whether the byte was programmed since it was last erased.
  bool Written(std::uint32_t address) const;
  std::size_t WrittenCount() const;
  // The programmed bytes by address, for tests to compare with an image.
  std::map<std::uint32_t, std::uint8_t> WrittenBytes() const;

  // The programmed bytes as Intel HEX: data records of at most 16 bytes that never cross a
  // 16-byte line, an extended linear address record (type 04) whenever the upper 16 address
  // bits change, and the end-of-file record. Lines end in CR LF.
  std::string ToIntelHex() const;

 private:
  struct Cell {
    std::uint8_t value = kErased;
    bool written = false;
  };

  std::map<std::uint32_t, Cell> cells_;
  bool hasOld_ = false;
  std::uint32_t oldFirst_ = 0;
  std::uint32_t oldLast_ = 0;
  std::uint8_t oldValue_ = kErased;
};

}  // namespace tervane::sim
