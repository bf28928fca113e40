#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/hid_bus.h"
#include "updater/hid/hid_boot_device.h"

namespace tervane {

class FirmwareImage;

// Requests of the HID bootloader, byte 1 of a report. Bytes a request does not use are 0, and
// numbers are little-endian.
enum HidRequest : std::uint8_t {
  kHidRequestQuery = 0x02,
  kHidRequestErase = 0x04,
  kHidRequestWriteBlock = 0x05,
  kHidRequestWriteEnd = 0x06,
  kHidRequestReadBlock = 0x07,
  kHidRequestRestart = 0x08,
};

// Data bytes one write or read block carries: 58 with one byte per device address, 56 with two
// (a whole number of addresses).
std::size_t HidBlockBytes(std::uint8_t bytesPerAddress);

// A request with nothing after its code (query, write end, restart).
platform::HidReport HidPlainRequest(HidRequest request);

// The erase request for an image ending at device address `endAddress`: byte 2 is the number of
// 1024-address pages up to the end, low 8 bits.
platform::HidReport HidEraseRequest(std::uint32_t endAddress);

// A write or read block for device address `address`: the address in bytes 2 to 5, the count
// in byte 6 and the bytes themselves in the report's last data.size() bytes (for a read block,
// the bytes expected back). At most 58 bytes.
platform::HidReport HidBlockRequest(HidRequest request, std::uint32_t address,
                                    std::span<const std::uint8_t> data);

// A little-endian 32-bit number at report byte `at`, read or written.
std::uint32_t HidLittle32(const platform::HidReport& report, std::size_t at);
void PutHidLittle32(platform::HidReport& report, std::size_t at, std::uint32_t value);

// The first byte of a block's data in a report of `count` data bytes.
constexpr std::size_t HidBlockDataAt(std::size_t count) {
  return platform::kHidReportSize - count;
}

// The query reply's memory table: from byte 4, up to six entries of type, address and size;
// a type of 0xFF ends the table, and entries not given stay empty.
void ParseHidRegions(const platform::HidReport& reply,
                     std::array<MemoryRegion, kHidRegionCount>& regions);
// Byte 3 of the query reply.
inline std::uint8_t HidReplyBytesPerAddress(const platform::HidReport& reply) {
  return reply[3];
}

// Whether the device range [start, end] lies inside `region` (both ends included).
bool HidRangeInRegion(const MemoryRegion& region, std::uint32_t start, std::uint32_t end);

// Bytes of the memory image for the device range [start, end]; 0 when the range is empty.
std::uint64_t HidMemoryImageBytes(std::uint32_t start, std::uint32_t end,
                                  std::uint8_t bytesPerAddress);

// Builds the memory image of [start, end] from the image's remaining records: 0xFF where no
// data record writes, each data record at device address (full address, halved with two bytes
// per address) when it lies wholly inside; other records are skipped. False on a record that
// does not read (checksum error, malformed line).
bool BuildHidMemoryImage(FirmwareImage& image, std::uint32_t start, std::uint32_t end,
                         std::uint8_t bytesPerAddress, std::vector<std::uint8_t>& memoryImage);

}  // namespace tervane
