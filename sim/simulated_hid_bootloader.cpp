#include "sim/simulated_hid_bootloader.h"

#include <algorithm>
#include <span>
#include <utility>

namespace tervane::sim {

namespace {

using platform::HidReport;
using platform::kHidReportSize;

constexpr std::size_t kRegionsAt = 4;
constexpr std::size_t kRegionBytes = 9;
constexpr std::size_t kMaxRegions = 6;
constexpr std::uint8_t kEndOfRegions = 0xFF;

std::uint32_t Little32(const HidReport& report, std::size_t at) {
  return report[at] | (static_cast<std::uint32_t>(report[at + 1]) << 8) |
         (static_cast<std::uint32_t>(report[at + 2]) << 16) |
         (static_cast<std::uint32_t>(report[at + 3]) << 24);
}

void PutLittle32(HidReport& report, std::size_t at, std::uint32_t value) {
  for (std::size_t k = 0; k < 4; ++k) report[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
}

// A block's n data bytes are the last n bytes of the report.
std::size_t BlockDataAt(std::uint8_t count) {
  return kHidReportSize - count;
}

}  // namespace

SimulatedHidBootloader::SimulatedHidBootloader(SimulatedHidBootloaderConfig config)
    : config_(std::move(config)) {}

bool SimulatedHidBootloader::BusyAt(std::uint64_t nowMs) const {
  if (!eraseDoneAtMs_) return false;
  return faults_.eraseNeverEnds || nowMs < *eraseDoneAtMs_;
}

void SimulatedHidBootloader::OnReport(const HidReport& report, std::uint64_t nowMs) {
  if (left_) return;
  const std::uint8_t command = report[1];
  Received taken{command, 0, 0, BusyAt(nowMs)};
  if (command == kHidWriteBlock || command == kHidReadBlock) {
    taken.address = Little32(report, 2);
    taken.count = report[6];
  } else if (command == kHidErase) {
    taken.count = report[2];
  }
  received_.push_back(taken);
  // A unit busy erasing does not listen: whatever comes meanwhile is lost.
  if (taken.whileBusy) return;

  const std::uint32_t bytesPerAddress = config_.bytesPerAddress;
  switch (command) {
    case kHidQuery:
      Reply(QueryReply());
      break;
    case kHidErase: {
      // The whole of every listed region, whatever the page byte says: the updater always
      // erases before it writes, and a partial erase would leave stale bytes to read back.
      const std::size_t count = std::min(config_.regions.size(), kMaxRegions);
      for (std::size_t i = 0; i < count; ++i) {
        const HidMemoryRegion& region = config_.regions[i];
        memory_.Erase(region.address * bytesPerAddress, region.size * bytesPerAddress);
      }
      eraseDoneAtMs_ = nowMs + config_.eraseMs;
      programComplete_ = false;
      break;
    }
    case kHidWriteBlock: {
      // A count beyond what fits after the header would read the header as data.
      if (taken.count > kMaxBlock) break;
      const std::size_t at = BlockDataAt(taken.count);
      memory_.Program(taken.address * bytesPerAddress,
                      std::span<const std::uint8_t>(report.data() + at, taken.count));
      ++writeBlocks_;
      if (writeBlocks_ == faults_.removeAfterWriteBlocks) LeaveBus(Leave::kRemoved, nowMs);
      break;
    }
    case kHidWriteEnd:
      programComplete_ = true;
      break;
    case kHidReadBlock: {
      if (taken.count > kMaxBlock) break;
      HidReport reply{};
      std::copy(report.begin() + 1, report.begin() + 7, reply.begin() + 1);
      const std::uint32_t first = taken.address * bytesPerAddress;
      const std::vector<std::uint8_t> bytes = memory_.Read(first, taken.count);
      std::copy(bytes.begin(), bytes.end(), reply.begin() + BlockDataAt(taken.count));
      if (faults_.readBackFlipAddress) {
        const std::uint64_t flip =
            static_cast<std::uint64_t>(*faults_.readBackFlipAddress) * bytesPerAddress;
        if (flip >= first && flip < first + taken.count) {
          reply[BlockDataAt(taken.count) + (flip - first)] ^= 0x01;
        }
      }
      Reply(reply);
      break;
    }
    case kHidRestart:
      LeaveBus(Leave::kRestart, nowMs);
      break;
    default:
      break;
  }
}

HidReport SimulatedHidBootloader::QueryReply() const {
  HidReport reply{};
  reply[1] = kHidQuery;
  reply[3] = faults_.wrongBytesPerAddress ? 3 : config_.bytesPerAddress;
  // Unlisted entries are all 0xFF: the first of them ends the list.
  std::fill(reply.begin() + kRegionsAt, reply.begin() + kRegionsAt + kMaxRegions * kRegionBytes,
            kEndOfRegions);
  const std::size_t count = std::min(config_.regions.size(), kMaxRegions);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kRegionsAt + i * kRegionBytes;
    reply[at] = config_.regions[i].type;
    PutLittle32(reply, at + 1, config_.regions[i].address);
    PutLittle32(reply, at + 5, config_.regions[i].size);
  }
  return reply;
}

void SimulatedHidBootloader::Reply(const HidReport& reply) {
  if (sender_) sender_(reply, config_.replyDelayMs + faults_.slowReplyMs);
}

void SimulatedHidBootloader::ReturnToBus() {
  left_ = false;
  eraseDoneAtMs_.reset();
}

void SimulatedHidBootloader::LeaveBus(Leave why, std::uint64_t nowMs) {
  left_ = true;
  if (leave_) leave_(why, nowMs);
}

}  // namespace tervane::sim
