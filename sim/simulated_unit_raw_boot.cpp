// The raw-byte bootloader of a 1094 unit: command bytes without framing, answered with fixed
// length replies or a one-byte acknowledgement.
//
// Program memory is 512 rows of 32 instructions of 24 bits, each instruction two program
// addresses wide. UnitMemory keeps it as the image's Intel HEX lays it out: byte address =
// 2 x program address, four bytes an instruction (its three bytes in row-write order, then a
// phantom byte that reads 0x00), so the --dump output compares with the image's records.
// Erased program memory reads 0xFF; row 0 starts with the unit's own jump into the bootloader
// until a row write replaces it.
#include "sim/simulated_unit.h"

namespace tervane::sim {

namespace {

constexpr std::uint8_t kConfigEntry = 0x01;
constexpr std::uint8_t kReadRow = 0x02;
constexpr std::uint8_t kWriteRow = 0x03;
constexpr std::uint8_t kConfigPrefix = 0x07;
constexpr std::uint8_t kReset = 0x08;
constexpr std::uint8_t kReadDeviceId = 0x09;
constexpr std::uint8_t kConfigValue = 0xCD;
constexpr std::uint8_t kAck = 0x01;
constexpr std::uint8_t kNak = 0x00;

constexpr std::uint32_t kRows = 512;
constexpr std::uint32_t kRowInstructions = 32;
constexpr std::uint32_t kRowBytes = 3 * kRowInstructions;
constexpr std::uint32_t kInstructions = kRows * kRowInstructions;
constexpr std::uint32_t kIdReplyBytes = 8;

// How many bytes a command takes, its command byte included.
std::size_t CommandLength(std::uint8_t command) {
  switch (command) {
    case kReadRow:
      return 4;
    case kWriteRow:
      return 4 + kRowBytes;
    case kConfigEntry:
      return 3;
    default:
      return 1;
  }
}

// Whether a fault set to command number `counter` (from 1; 0 for none) hits `number`.
bool Hits(int counter, int number) {
  return counter > 0 && counter == number;
}

}  // namespace

std::array<std::uint8_t, 3> SimulatedUnit::RawInstruction(std::uint32_t index) const {
  std::array<std::uint8_t, 3> bytes{};
  const std::uint32_t at = 4 * index;
  for (std::uint32_t j = 0; j < 3; ++j) {
    if (index < 2 && !memory_.Written(at + j)) {
      bytes[j] = config_.rawFirstInstructions[3 * index + j];
    } else {
      bytes[j] = memory_.At(at + j);
    }
  }
  return bytes;
}

void SimulatedUnit::OnRawBootloaderByte(std::uint8_t byte, std::uint64_t nowMs) {
  rawCommand_.push_back(byte);
  if (rawCommand_.size() < CommandLength(rawCommand_[0])) return;
  OnRawCommand(nowMs);
  rawCommand_.clear();
}

void SimulatedUnit::OnRawCommand(std::uint64_t nowMs) {
  const std::uint8_t command = rawCommand_[0];
  std::uint32_t address = 0;
  if (command == kReadRow || command == kWriteRow) {
    address = rawCommand_[1] | (static_cast<std::uint32_t>(rawCommand_[2]) << 8) |
              (static_cast<std::uint32_t>(rawCommand_[3]) << 16);
  }
  rawCommands_.push_back({command, address});
  if (faults_.silentBootloader) return;

  switch (command) {
    case kReadDeviceId: {
      std::vector<std::uint8_t> reply(kIdReplyBytes, 0x00);
      if (config_.idBytes && !faults_.reportedDeviceId) {
        reply[0] = (*config_.idBytes)[0];
        reply[1] = (*config_.idBytes)[1];
      } else {
        const std::uint16_t id = faults_.reportedDeviceId.value_or(config_.deviceId);
        reply[0] = static_cast<std::uint8_t>(id & 0xFF);
        reply[1] = static_cast<std::uint8_t>(id >> 8);
      }
      ReplyRaw(std::move(reply));
      return;
    }
    case kReadRow:
      if (faults_.silentRowReads < 0 || TakeFailure(faults_.silentRowReads)) return;
      RawReadRow(address);
      return;
    case kWriteRow: {
      const int number = ++rawRowWrites_;
      if (Hits(faults_.rowNoAck, number)) return;
      // Only whole rows of program memory are written.
      if (Hits(faults_.rowNak, number) || address % 64 != 0 || address / 64 >= kRows) {
        ReplyRaw({kNak});
        return;
      }
      RawWriteRow(address, std::span<const std::uint8_t>(rawCommand_).subspan(4));
      ReplyRaw({kAck});
      return;
    }
    case kConfigPrefix:
      rawConfigMode_ = true;
      return;
    case kConfigEntry:
      // The entries mean nothing to this model beyond their acknowledgement.
      if (!rawConfigMode_ || rawCommand_[1] != kConfigValue || rawCommand_[2] != kConfigValue) {
        return;
      }
      if (Hits(faults_.cmNoAck, ++rawConfigEntries_)) return;
      ReplyRaw({kAck});
      return;
    case kReset:
      rawConfigMode_ = false;
      ++runCount_;
      ranAfterProgramming_ = wroteSinceBoot_;
      Restart(Mode::kApplication, nowMs, config_.restartMs);
      return;
    default:
      return;  // not a command: ignored, as the bootloader does
  }
}

void SimulatedUnit::RawReadRow(std::uint32_t address) {
  // The bootloader sends each instruction's bytes in the reverse of the order it takes them
  // in a row write.
  std::vector<std::uint8_t> reply;
  reply.reserve(kRowBytes);
  const std::uint32_t first = address / 2;
  for (std::uint32_t k = 0; k < kRowInstructions; ++k) {
    std::array<std::uint8_t, 3> bytes = {0xFF, 0xFF, 0xFF};
    if (first + k < kInstructions) bytes = RawInstruction(first + k);
    reply.insert(reply.end(), {bytes[2], bytes[1], bytes[0]});
  }
  ReplyRaw(std::move(reply));
}

void SimulatedUnit::RawWriteRow(std::uint32_t address, std::span<const std::uint8_t> data) {
  // The bootloader erases the row before it writes it: the protocol has no erase of its own.
  const std::uint32_t at = 2 * address;
  memory_.Erase(at, 4 * kRowInstructions);
  for (std::uint32_t k = 0; k < kRowInstructions; ++k) {
    const std::uint8_t instruction[4] = {data[3 * k], data[3 * k + 1], data[3 * k + 2], 0x00};
    memory_.Program(at + 4 * k, instruction);
  }
  wroteSinceBoot_ = true;
}

void SimulatedUnit::ReplyRaw(std::vector<std::uint8_t> bytes) {
  const ReplyFate fate = NextReplyFate();
  if (fate.corrupt && !bytes.empty()) bytes[0] ^= 0x01;
  lastReplyMs_ = config_.bootloaderReplyMs + faults_.slowReplyMs + LineTimeMs(bytes.size());
  SendReply(std::move(bytes), lastReplyMs_, fate);
}

}  // namespace tervane::sim
