/*
 * Encodes and decodes the reports exchanged with the HID bootloader, and flattens the firmware
 * file's data records into one byte image. HidUpdatePath reads the query reply first, because its
 * bytes-per-address value sets the image's size and offsets and the block length. Nothing is kept
 * here between calls, but building the image consumes the caller's remaining records.
 */
#include "updater/hid/hid_reports.h"

#include <algorithm>

#include "updater/core/firmware_image.h"

namespace tervane {
namespace {

using platform::HidReport;

constexpr std::size_t kRegionsAt = 4;
// One type byte, a four-byte address and a four-byte size.
constexpr std::size_t kRegionEntryBytes = 9;
constexpr std::size_t kMaxBlockBytes = 58;

}  // namespace

std::uint32_t HidLittle32(const HidReport& report, std::size_t at) {
  return report[at] | (static_cast<std::uint32_t>(report[at + 1]) << 8) |
         (static_cast<std::uint32_t>(report[at + 2]) << 16) |
         (static_cast<std::uint32_t>(report[at + 3]) << 24);
}

void PutHidLittle32(HidReport& report, std::size_t at, std::uint32_t value) {
  for (std::size_t k = 0; k < 4; ++k) report[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
}

std::size_t HidBlockBytes(std::uint8_t bytesPerAddress) {
  return bytesPerAddress == 2 ? 56 : kMaxBlockBytes;
}

HidReport HidPlainRequest(HidRequest request) {
  HidReport report{};
  report[1] = request;
  return report;
}

HidReport HidEraseRequest(std::uint32_t endAddress) {
  HidReport report = HidPlainRequest(kHidRequestErase);
  // An end address of 0x1FFF gives 0x2000 >> 10, so 8 pages.
  report[2] = static_cast<std::uint8_t>((endAddress + 1) >> 10);
  return report;
}

HidReport HidBlockRequest(HidRequest request, std::uint32_t address,
                          std::span<const std::uint8_t> data) {
  HidReport report = HidPlainRequest(request);
  // Longer data is cut to 58 bytes, and the count in byte 6 is the cut one.
  const std::size_t count = std::min(data.size(), kMaxBlockBytes);
  PutHidLittle32(report, 2, address);
  report[6] = static_cast<std::uint8_t>(count);
  std::copy_n(data.begin(), count,
              report.begin() + static_cast<std::ptrdiff_t>(HidBlockDataAt(count)));
  return report;
}

void ParseHidRegions(const HidReport& reply, std::array<MemoryRegion, kHidRegionCount>& regions) {
  // Clears what an earlier query left, since the loop may stop before the last entry.
  regions.fill(MemoryRegion{});
  for (std::size_t i = 0; i < kHidRegionCount; ++i) {
    const std::size_t at = kRegionsAt + i * kRegionEntryBytes;
    if (reply[at] == MemoryRegion::kEmpty) break;
    regions[i] = {reply[at], HidLittle32(reply, at + 1), HidLittle32(reply, at + 5)};
  }
}

bool HidRangeInRegion(const MemoryRegion& region, std::uint32_t start, std::uint32_t end) {
  // In 64 bits: a region at the top of the address space must not wrap round to accept.
  return start >= region.address &&
         std::uint64_t{end} <= std::uint64_t{region.address} + region.size;
}

std::uint64_t HidMemoryImageBytes(std::uint32_t start, std::uint32_t end,
                                  std::uint8_t bytesPerAddress) {
  if (end < start) return 0;
  // Widened before adding 1, so the full 32-bit range does not wrap to 0. For 0x1000 to 0x1FFF
  // with two bytes per address this gives 8192.
  return (std::uint64_t{end} - start + 1) * bytesPerAddress;
}

bool BuildHidMemoryImage(FirmwareImage& image, std::uint32_t start, std::uint32_t end,
                         std::uint8_t bytesPerAddress, std::vector<std::uint8_t>& memoryImage) {
  const std::uint64_t length = HidMemoryImageBytes(start, end, bytesPerAddress);
  // Allocates the whole range at once, so QueryAndBuild checks the length against its limit first.
  memoryImage.assign(static_cast<std::size_t>(length), 0xFF);
  image.record().extendedAddress = 0;
  for (;;) {
    if (image.ReadNextRecord() == 0) return false;
    const HexRecord& record = image.record();
    if (record.type == kRecordEndOfFile) return true;
    if (record.type != kRecordData) continue;
    std::uint32_t address = record.FullAddress();
    if (bytesPerAddress == 2) address /= 2;
    // Must precede the unsigned subtraction below, which would wrap for a lower address.
    if (address < start) continue;
    // With two bytes per address and start 0x800, file address 0x2000 becomes 0x1000 and lands at
    // offset 0x1000.
    const std::uint64_t offset = std::uint64_t{address - start} * bytesPerAddress;
    // A record ending exactly at the image's end still fits.
    if (offset + record.count > length) continue;
    std::copy_n(image.data().begin(), record.count,
                memoryImage.begin() + static_cast<std::ptrdiff_t>(offset));
  }
}

}  // namespace tervane
