#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/virtual/virtual_hid.h"
#include "sim/unit_memory.h"

namespace tervane::sim {

// The hardware ID the bootloader enumerates with.
inline constexpr char kHidBootloaderHardwareId[] = "HID\\VID_04D8&PID_003C";

// Request codes, byte 1 of a report.
enum HidBootCommand : std::uint8_t {
  kHidQuery = 0x02,
  kHidErase = 0x04,
  kHidWriteBlock = 0x05,
  kHidWriteEnd = 0x06,
  kHidReadBlock = 0x07,
  kHidRestart = 0x08,
};

// One memory region as the query reply lists it; address and size in device addresses.
struct HidMemoryRegion {
  std::uint8_t type = 0x01;
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  bool operator==(const HidMemoryRegion&) const = default;
};

struct SimulatedHidBootloaderConfig {
  // At most six are reported; more are left out of the reply.
  std::vector<HidMemoryRegion> regions = {{0x01, 0x001000, 0x01F000}};
  // Bytes each device address holds: 1 or 2.
  std::uint8_t bytesPerAddress = 1;
  // The unit takes no reports and answers no query until its erase is done.
  std::uint32_t eraseMs = 1500;
  // Time before a reply reaches the host.
  std::uint32_t replyDelayMs = 1;
  // Time the unit spends programming a write block; it takes no report meanwhile.
  std::uint32_t blockMs = 1;
};

// USB full speed: an interrupt endpoint moves one report a frame, a frame a millisecond, in
// each direction.
inline constexpr std::uint32_t kUsbFrameMs = 1;

struct SimulatedHidBootloaderFaults {
  bool wrongBytesPerAddress = false;  // the query reply says 3 bytes per address
  bool eraseNeverEnds = false;
  // Reads return the first byte of this device address with bit 0 flipped.
  std::optional<std::uint32_t> readBackFlipAddress;
  std::uint32_t slowReplyMs = 0;  // added to every reply's delay
  // The unit leaves the bus right after taking this write block (from 1); 0: never.
  int removeAfterWriteBlocks = 0;
  // Replies (query and read block) count from 1: this one arrives with bit 0 of its middle
  // byte flipped; this one arrives twice; after this many the unit answers nothing more.
  int flipReplyByte = 0;
  int duplicateReply = 0;
  int silentAfterReplies = 0;
};

// A HID bootloader unit behind a virtual HID device. Its memory is a UnitMemory addressed in
// bytes: device address A occupies bytes A × bytesPerAddress onwards, as the updater's memory
// image lays it out, so a dump of it compares with the image's HEX records directly.
//
// Replies: query and read block only. Reply bytes 1 to 6 repeat the request's command, address
// and count (a query reply has byte 2 = 0), so a capture shows what a reply answers.
//
// The unit is no faster than the bus and its flash: it takes at most one report a USB frame,
// none while it programs a block (blockMs), and its replies reach the host at most one a frame.
// A bus that holds a write until TakesReportAtMs() (as a device NAKs its OUT endpoint) hands
// each report over at the instant it is taken; one that hands it over earlier has it taken at
// that instant all the same, and the unit acts then: its replies come that much later.
class SimulatedHidBootloader final : public platform::VirtualHidPeer {
 public:
  // Why the unit leaves the bus; the owner removes the device when told.
  enum class Leave { kRestart, kRemoved };
  using LeaveHandler = std::function<void(Leave why, std::uint64_t nowMs)>;

  // What the unit took, in order: the command byte, the device address of write and read
  // blocks (0 otherwise), the count byte of blocks or the page byte of an erase, and whether
  // it came while the unit was busy erasing (then it was ignored).
  struct Received {
    std::uint8_t command = 0;
    std::uint32_t address = 0;
    std::uint8_t count = 0;
    bool whileBusy = false;
    bool operator==(const Received&) const = default;
  };

  explicit SimulatedHidBootloader(SimulatedHidBootloaderConfig config = {});

  SimulatedHidBootloaderConfig& config() { return config_; }
  SimulatedHidBootloaderFaults& faults() { return faults_; }
  void SetLeaveHandler(LeaveHandler handler) { leave_ = std::move(handler); }

  void SetSender(Sender sender) override { sender_ = std::move(sender); }
  void OnReport(const platform::HidReport& report, std::uint64_t nowMs) override;
  // The instant a report written at `nowMs` is taken: the next USB frame after the last report
  // taken, or the end of the block being programmed, if later.
  std::uint64_t TakesReportAtMs(std::uint64_t nowMs) const { return std::max(nowMs, nextTakeMs_); }

  UnitMemory& memory() { return memory_; }
  const UnitMemory& memory() const { return memory_; }
  const std::vector<Received>& received() const { return received_; }
  bool BusyAt(std::uint64_t nowMs) const;
  int writeBlocks() const { return writeBlocks_; }
  int repliesMeant() const { return replies_; }
  bool programComplete() const { return programComplete_; }
  // Whether the unit has left the bus (restart or removal): it hears nothing from then on.
  bool left() const { return left_; }
  // The unit is back in its bootloader on the bus (after another reboot from its application),
  // with its memory as it was and no erase running.
  void ReturnToBus();

  // The most data bytes one block carries: what fits after the 6 header bytes.
  static constexpr std::uint8_t kMaxBlock = 58;

 private:
  void Reply(const platform::HidReport& reply, std::uint64_t nowMs, std::uint64_t takenMs);
  platform::HidReport QueryReply() const;
  void LeaveBus(Leave why, std::uint64_t nowMs);

  SimulatedHidBootloaderConfig config_;
  SimulatedHidBootloaderFaults faults_;
  Sender sender_;
  LeaveHandler leave_;
  UnitMemory memory_;
  std::vector<Received> received_;
  std::optional<std::uint64_t> eraseDoneAtMs_;  // set while an erase runs or after one ended
  std::uint64_t nextTakeMs_ = 0;                // the first instant the next report can be taken
  std::uint64_t lastReplyMs_ = 0;               // the instant the last reply reached the host
  bool replied_ = false;
  int writeBlocks_ = 0;
  int replies_ = 0;
  bool programComplete_ = false;
  bool left_ = false;
};

}  // namespace tervane::sim
