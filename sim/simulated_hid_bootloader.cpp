/*
 * Plays the unit side of a HID bootloader in simulated time: the caller passes in every instant,
 * and no clock is read here. OnReport works out when a report is taken, logs it in received_,
 * drops it if an erase is running, and otherwise changes memory_ or has a reply built. Reply
 * numbers the replies, applies the reply faults and spaces the arrivals. Once the unit has left
 * the bus it ignores reports until ReturnToBus.
 */
#include "sim/simulated_hid_bootloader.h"

#include <algorithm>
#include <span>
#include <utility>

#include "updater/hid/hid_reports.h"

namespace tervane::sim {

namespace {

using platform::HidReport;
using platform::kHidReportSize;

// The list fills bytes 4 to 57 of the query reply, six entries of nine bytes: the type, then
// address and size as 32-bit little-endian values.
constexpr std::size_t kRegionsAt = 4;
constexpr std::size_t kRegionBytes = 9;
constexpr std::size_t kMaxRegions = 6;
constexpr std::uint8_t kEndOfRegions = 0xFF;

}  // namespace

SimulatedHidBootloader::SimulatedHidBootloader(SimulatedHidBootloaderConfig config)
    : config_(std::move(config)) {}

// eraseDoneAtMs_ stays set after the erase, so the comparison ends the busy time: an erase taken
// at 100 with eraseMs 1500 is busy through 1599 and listens at 1600.
bool SimulatedHidBootloader::BusyAt(std::uint64_t nowMs) const {
  if (!eraseDoneAtMs_) return false;
  return faults_.eraseNeverEnds || nowMs < *eraseDoneAtMs_;
}

void SimulatedHidBootloader::OnReport(const HidReport& report, std::uint64_t writtenMs) {
  if (left_) return;
  // Everything below happens at the instant the report is taken.
  const std::uint64_t nowMs = TakesReportAtMs(writtenMs);
  // Moves on even for a report that is then lost to a running erase, since it used its frame all
  // the same.
  nextTakeMs_ = nowMs + kUsbFrameMs;
  const std::uint8_t command = report[1];
  Received taken{command, 0, 0, BusyAt(nowMs)};
  if (command == kHidWriteBlock || command == kHidReadBlock) {
    taken.address = HidLittle32(report, 2);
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
      Reply(QueryReply(), writtenMs, nowMs);
      break;
    case kHidErase: {
      // The whole of every listed region, whatever the page byte says: the updater always
      // erases before it writes, and a partial erase would leave stale bytes to read back.
      const std::size_t count = std::min(config_.regions.size(), kMaxRegions);
      for (std::size_t i = 0; i < count; ++i) {
        const HidMemoryRegion& region = config_.regions[i];
        // Regions are in device addresses and the memory in bytes: with 2 bytes per address,
        // region address 0x1000 starts at byte 0x2000.
        memory_.Erase(region.address * bytesPerAddress, region.size * bytesPerAddress);
      }
      // The memory is already blank here; only the deafness lasts for eraseMs.
      eraseDoneAtMs_ = nowMs + config_.eraseMs;
      programComplete_ = false;
      break;
    }
    case kHidWriteBlock: {
      // A count beyond what fits after the header would read the header as data.
      if (taken.count > kMaxBlock) break;
      const std::size_t at = tervane::HidBlockDataAt(taken.count);
      memory_.Program(taken.address * bytesPerAddress,
                      std::span<const std::uint8_t>(report.data() + at, taken.count));
      // The max keeps the one-frame gap when blockMs is 0; with blockMs 5, a block taken at 10
      // holds the next report until 15.
      nextTakeMs_ = std::max(nextTakeMs_, nowMs + config_.blockMs);
      ++writeBlocks_;
      // The count is at least 1 here, so a fault value of 0 never matches. The block is already in
      // memory when the unit leaves.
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
      std::copy(bytes.begin(), bytes.end(), reply.begin() + tervane::HidBlockDataAt(taken.count));
      if (faults_.readBackFlipAddress) {
        // Only the reply is altered, never memory_, so a dump still shows the true byte. The
        // 64-bit product cannot wrap round into the block being read.
        const std::uint64_t flip =
            static_cast<std::uint64_t>(*faults_.readBackFlipAddress) * bytesPerAddress;
        if (flip >= first && flip < first + taken.count) {
          reply[tervane::HidBlockDataAt(taken.count) + (flip - first)] ^= 0x01;
        }
      }
      Reply(reply, writtenMs, nowMs);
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
    PutHidLittle32(reply, at + 1, config_.regions[i].address);
    PutHidLittle32(reply, at + 5, config_.regions[i].size);
  }
  return reply;
}

void SimulatedHidBootloader::Reply(const HidReport& reply, std::uint64_t writtenMs,
                                   std::uint64_t takenMs) {
  // Counts replies that are then withheld too, so the fault numbers refer to replies meant, not
  // sent.
  const int number = ++replies_;
  if (!sender_ || (faults_.silentAfterReplies > 0 && number > faults_.silentAfterReplies)) return;
  HidReport sent = reply;
  if (faults_.flipReplyByte == number) sent[sent.size() / 2] ^= 0x01;
  const int copies = faults_.duplicateReply == number ? 2 : 1;
  for (int i = 0; i < copies; ++i) {
    // One report a frame towards the host: a copy comes a frame after the first.
    std::uint64_t arrivesMs = takenMs + config_.replyDelayMs + faults_.slowReplyMs;
    if (replied_) arrivesMs = std::max(arrivesMs, lastReplyMs_ + kUsbFrameMs);
    replied_ = true;
    lastReplyMs_ = arrivesMs;
    // The sender gets a delay from the write, not from the taking: written at 8, taken at 10 and
    // arriving at 11 gives 3.
    sender_(sent, static_cast<std::uint32_t>(arrivesMs - writtenMs));
  }
}

// Memory, counters and the received log carry over; only the absence and the erase are cleared.
void SimulatedHidBootloader::ReturnToBus() {
  left_ = false;
  eraseDoneAtMs_.reset();
}

void SimulatedHidBootloader::LeaveBus(Leave why, std::uint64_t nowMs) {
  // Set before the handler runs, so a ReturnToBus called from inside it is not overwritten.
  left_ = true;
  if (leave_) leave_(why, nowMs);
}

}  // namespace tervane::sim
