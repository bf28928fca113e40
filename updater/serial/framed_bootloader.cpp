#include "updater/serial/framed_bootloader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "updater/core/firmware_image.h"
#include "updater/core/message_catalogue.h"
#include "updater/serial/serial_link.h"

namespace tervane {

int ExchangeFrame(CSerialPort& port, platform::Clock& clock, std::uint16_t protocol,
                  std::span<const std::uint8_t> frame, FrameReply& reply) {
  reply.length = 0;
  // Bytes that came before the request answer an earlier one (a reply that came late, or
  // twice): taken for this one's, an acknowledgement would confirm a write never made.
  port.Purge(platform::kPurgeRxClear);
  std::uint32_t written = 0;
  if (!port.WriteBlock(frame.data(), static_cast<std::uint32_t>(frame.size()), written)) return 0;
  const bool writtenInFull = written == frame.size();
  clock.Sleep(kFrameReplyDelayMs);

  // A frame cut short still gets its answer collected, so the next exchange does not read it.
  ReplyUnescaper unescaper(reply);
  std::array<std::uint8_t, 1 + kFrameChunkRest> chunk{};
  for (;;) {
    std::uint32_t got = 0;
    if (!port.ReadWithTimeout(chunk.data(), 1, got, kFrameReplyByteTimeoutMs)) return 0;
    std::uint32_t rest = 0;
    port.ReadWithTimeout(chunk.data() + 1, kFrameChunkRest, rest, 0);
    switch (unescaper.Feed(std::span<const std::uint8_t>(chunk.data(), 1 + rest))) {
      case ReplyUnescaper::Result::kComplete:
        return writtenInFull && CheckReply(protocol, reply) ? 1 : 0;
      case ReplyUnescaper::Result::kOverflow:
        return 0;
      case ReplyUnescaper::Result::kMore:
        break;
    }
  }
}

int ExchangeFrame(SerialLink& link, std::span<const std::uint8_t> frame,
                  FrameReply& reply) {
  return ExchangeFrame(link.Port(), link.clock(), link.Image().header().BootLoaderProtocol,
                       frame, reply);
}

bool ReadBootloaderVersion(std::uint16_t protocol, const FrameReply& reply, std::int8_t& major,
                           std::int8_t& minor) {
  const std::size_t majorAt = protocol == kProtocolFramed1310 ? 3 : 5;
  std::uint8_t hi = 0, lo = 0;
  if (!reply.At(majorAt, hi) || !reply.At(4, lo)) return false;
  major = static_cast<std::int8_t>(hi);
  minor = static_cast<std::int8_t>(lo);
  return true;
}

bool ReadDeviceIdBytes(std::uint16_t protocol, const FrameReply& reply, std::uint8_t& lo,
                       std::uint8_t& hi) {
  const std::size_t loAt = protocol == kProtocolFramed1310 ? 1 : 7;
  return reply.At(loAt, lo) && reply.At(loAt + 1, hi);
}

std::uint32_t WriteBlockSize(SerialLink& link) {
  const ImageHeader& header = link.Image().header();
  return header.BootLoaderProtocol == kProtocolFramed1310 ? header.writeBlockSize : 8;
}

bool IsPpUnit(SerialLink& link) {
  return link.Image().header().rebootCommand.starts_with("pp");
}

std::string EraseAddressText(std::uint32_t address) {
  char text[40];
  std::snprintf(text, sizeof text, "Processing Address: %05X", static_cast<unsigned>(address));
  return text;
}

std::string RecordAddressText(std::uint8_t upper, std::uint16_t address) {
  char text[40];
  std::snprintf(text, sizeof text, "Processing Address: %01X%04X", static_cast<unsigned>(upper),
                static_cast<unsigned>(address));
  return text;
}

namespace {

// Image records carry 16 data bytes; a write request joins whole records.
constexpr std::size_t kRecordBytes = 16;
// What an erased flash byte reads as.
constexpr std::uint8_t kErasedByte = 0xFF;

constexpr std::uint16_t kEraseTop = 25;
constexpr std::uint16_t kProgramBase = 25;
constexpr std::uint16_t kProgramTop = 75;
constexpr std::uint16_t kVerifyBase = 75;
constexpr std::uint16_t kVerifyShownTop = 97;
constexpr std::uint32_t kVerifyReadLength = 64;
constexpr std::uint32_t kRowSize851 = 64;

}  // namespace

std::uint16_t PhaseProgress(std::uint64_t value, std::uint32_t endAddress, std::uint32_t parts,
                            std::uint16_t base, std::uint16_t top) {
  // An end below `parts` would otherwise divide by zero.
  const std::uint64_t divisor = std::max<std::uint64_t>(1, endAddress / parts);
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(base + value / divisor, top));
}

void ShowProgress(SerialLink& link) {
  PhaseState& phase = link.Phase();
  if (phase.progressValue != phase.lastProgressShown) {
    link.SetProgress(phase.progressValue);
    phase.lastProgressShown = phase.progressValue;
  }
}

void CountFailure(PhaseState& phase) {
  if (phase.phaseOk > 0) --phase.phaseOk;
}

namespace {

// An erase that used up its three tolerated failures and then reached its end did erase
// everything: its count must not read as a failed phase.
int FinishErase(PhaseState& phase) {
  if (phase.phaseOk == 0) phase.phaseOk = 1;
  return 1;
}

// A failed erase request is sent again on the next tick while the phase's budget of failures
// lasts; 1 when the phase has failed.
int RetryErase(PhaseState& phase) {
  if (phase.phaseOk == 0) return 1;
  --phase.phaseOk;
  return 0;
}

// Shows the erase progress and cursor; passes `finished` on.
int ShowEraseState(SerialLink& link, int finished) {
  ShowProgress(link);
  link.SetAddressText(EraseAddressText(link.Phase().currentAddress));
  return finished;
}

std::uint8_t Byte(std::uint32_t value, int index) {
  return static_cast<std::uint8_t>(value >> (8 * index));
}

int EraseStep851(SerialLink& link) {
  PhaseState& phase = link.Phase();
  const ImageHeader& header = link.Image().header();
  if (phase.phaseInit) {
    phase.phaseInit = false;
    phase.lastProgressShown = 0;
  }

  const std::uint32_t address = phase.currentAddress;
  const std::uint8_t body[] = {kCmdEraseFlash, 0x01, Byte(address, 0), Byte(address, 1),
                               Byte(address, 2)};
  FrameReply reply;
  int finished = 0;
  if (ExchangeFrame(link, BuildFrame851(body), reply)) {
    // The row that starts at or past the end address is erased too, then the phase ends.
    if (phase.currentAddress < header.endAddress) {
      phase.currentAddress += kRowSize851;
      phase.progressValue =
          PhaseProgress(phase.currentAddress, header.endAddress, 25, 0, kEraseTop);
    } else {
      finished = FinishErase(phase);
    }
  } else {
    finished = RetryErase(phase);
  }
  return ShowEraseState(link, finished);
}

int EraseStep1310(SerialLink& link) {
  PhaseState& phase = link.Phase();
  const ImageHeader& header = link.Image().header();
  const std::uint32_t blockSize = header.eraseBlockSize;
  if (blockSize == 0) {
    // A device missing from the block table: there is no block to erase by.
    phase.phaseInit = false;
    phase.phaseOk = 0;
    return 1;
  }
  const std::uint32_t stride = 4 * blockSize;
  if (phase.phaseInit) {
    phase.phaseInit = false;
    phase.lastProgressShown = 0;
    // The start of the last erase block; an image smaller than one block has only block 0.
    phase.currentAddress =
        header.endAddress + 1 >= blockSize ? header.endAddress - blockSize + 1 : 0;
  }

  const std::uint32_t address = phase.currentAddress;
  // Only the low byte of the remainder is looked at, as the units' own tools do.
  std::uint8_t count = ((blockSize + address) % stride & 0xFF) == 0 ? 4 : 1;
  // Four blocks go downward from the address: never reach below the block that holds the
  // image's start, where the unit's own bootloader may live.
  const std::uint32_t lowestBlock = header.startAddress - header.startAddress % blockSize;
  if (count == 4 && address < lowestBlock + 3 * blockSize) count = 1;
  const std::uint8_t body[] = {
      kCmdEraseFlash, Byte(address, 0), Byte(address, 1), Byte(address, 2), 0x00, count};
  FrameReply reply;
  int finished = 0;
  if (ExchangeFrame(link, BuildFrame1310(body), reply)) {
    const std::uint32_t drop = count == 4 ? stride : blockSize;
    if (address <= header.startAddress) {
      finished = FinishErase(phase);
    } else if (count == 4 && address + blockSize <= header.startAddress + stride) {
      finished = FinishErase(phase);
      phase.currentAddress = 0;
    } else if (address < drop) {
      // Nothing lies below address 0: stepping down would wrap to the top of the address space.
      finished = FinishErase(phase);
      phase.currentAddress = 0;
    } else {
      phase.currentAddress -= drop;
    }
    const std::uint64_t erased =
        header.endAddress >= phase.currentAddress ? header.endAddress - phase.currentAddress : 0;
    phase.progressValue = PhaseProgress(erased, header.endAddress, 25, 0, kEraseTop);
  } else {
    finished = RetryErase(phase);
  }
  return ShowEraseState(link, finished);
}

// Reopens the image and reads its header so that the records follow. False (phase failed)
// when that does not work.
bool RestartImage(SerialLink& link) {
  PhaseState& phase = link.Phase();
  link.Image().record().extendedAddress = 0;
  phase.lastProgressShown = 0;
  phase.phaseInit = false;
  if (link.Image().Open(link.ImageFileName()) && link.Image().ReadImageHeader()) return true;
  phase.phaseOk = 0;
  return false;
}

int FinishFilePhase(SerialLink& link) {
  link.Image().Close();
  ShowProgress(link);
  return 1;
}

int FailOnFileRead(SerialLink& link) {
  link.Catalogue().LogMessage(LogCode::kFileReadError);
  link.Phase().phaseOk = 0;
  return FinishFilePhase(link);
}

std::uint32_t ProgressAddress(std::uint8_t upper, std::uint16_t address) {
  return upper != 0 ? address + 65536u : address;
}

}  // namespace

int EraseStep(SerialLink& link) {
  if (link.Image().header().BootLoaderProtocol == kProtocolFramed1310) {
    return EraseStep1310(link);
  }
  return EraseStep851(link);
}

int ProgramStep(SerialLink& link) {
  PhaseState& phase = link.Phase();
  FirmwareImage& image = link.Image();
  if (phase.phaseInit && !RestartImage(link)) return FinishFilePhase(link);

  const ImageHeader& header = image.header();
  const bool is1310 = header.BootLoaderProtocol == kProtocolFramed1310;
  const std::uint32_t writeBlock = WriteBlockSize(link);
  if (writeBlock == 0) {
    phase.phaseOk = 0;  // a device missing from the block table
    return FinishFilePhase(link);
  }

  // Larger write blocks take several records in one request: the records that carry on
  // without a gap, so that every byte lands at its own address.
  const std::size_t unitBytes = is1310 ? writeBlock : (IsPpUnit(link) ? 2 : 8);
  if (!image.ReadProgramBlock(std::max<std::size_t>(writeBlock, kRecordBytes))) {
    return FailOnFileRead(link);
  }
  const HexRecord& record = image.record();
  if (record.type == kRecordEndOfFile) return FinishFilePhase(link);
  if (record.type == kRecordExtendedAddress) return 0;
  if (record.type != kRecordData) {
    CountFailure(phase);
    return FinishFilePhase(link);
  }
  if (record.address < header.startAddress && record.extendedAddress == 0) return 0;

  const std::uint16_t address = record.address;
  const std::uint8_t upper = record.extendedAddress;
  auto& data = image.data();
  // The unit writes whole blocks only: a block the image fills in part (its last one, or one
  // before a gap) is made whole with the erased value, which leaves those bytes as they were.
  std::size_t length = image.dataLength();
  const std::size_t padded = (length + unitBytes - 1) / unitBytes * unitBytes;
  if (padded > data.size()) {
    CountFailure(phase);
    return FinishFilePhase(link);
  }
  std::fill(data.begin() + static_cast<std::ptrdiff_t>(length),
            data.begin() + static_cast<std::ptrdiff_t>(padded), kErasedByte);
  length = padded;

  std::vector<std::uint8_t> body;
  if (is1310) {
    body = {kCmdWriteFlash1310,
            Byte(address, 0),
            Byte(address, 1),
            upper,
            0x00,
            static_cast<std::uint8_t>(length / writeBlock)};
  } else {
    body = {kCmdWriteFlash851, static_cast<std::uint8_t>(length / unitBytes), Byte(address, 0),
            Byte(address, 1), upper};
  }
  body.insert(body.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));

  FrameReply reply;
  if (!ExchangeFrame(link, BuildFrame(header.BootLoaderProtocol, body), reply)) {
    CountFailure(phase);
    return FinishFilePhase(link);
  }
  phase.progressAddress = ProgressAddress(upper, address);
  phase.progressValue =
      PhaseProgress(phase.progressAddress, header.endAddress, 50, kProgramBase, kProgramTop);
  link.SetAddressText(RecordAddressText(upper, address));
  ShowProgress(link);
  return 0;
}

int VerifyStep(SerialLink& link) {
  PhaseState& phase = link.Phase();
  FirmwareImage& image = link.Image();
  if (phase.phaseInit && !RestartImage(link)) return FinishFilePhase(link);

  const ImageHeader& header = image.header();
  const bool is1310 = header.BootLoaderProtocol == kProtocolFramed1310;
  // A block with a bad record is skipped; the next call goes on with the lines after it.
  if (!image.ReadVerifyBlock()) return 0;
  const HexRecord& record = image.record();
  if (record.type == kRecordEndOfFile) {
    if (phase.progressValue > kVerifyBase && record.address != 0) phase.progressValue = 100;
    return FinishFilePhase(link);
  }
  if (record.type != kRecordData) return 0;

  const std::uint16_t address = record.address;
  const std::uint8_t upper = record.extendedAddress;
  std::vector<std::uint8_t> body;
  if (is1310) {
    body = {kCmdReadFlash,
            Byte(address, 0),
            Byte(address, 1),
            upper,
            0x00,
            static_cast<std::uint8_t>(kVerifyReadLength),
            0x00};
  } else {
    body = {kCmdReadFlash, static_cast<std::uint8_t>(kVerifyReadLength), Byte(address, 0),
            Byte(address, 1), upper};
  }
  FrameReply reply;
  if (!ExchangeFrame(link, BuildFrame(header.BootLoaderProtocol, body), reply)) {
    CountFailure(phase);
    return FinishFilePhase(link);
  }

  // Only the bytes this block carries are compared; the rest of the buffer belongs to an
  // earlier block. The reply must hold them before its check bytes and ETX.
  const std::size_t compared = std::min<std::size_t>(image.dataLength(), kVerifyReadLength);
  const std::size_t dataAt = is1310 ? 1 : 7;
  const std::size_t trailer = is1310 ? 3 : 2;
  const bool matches =
      dataAt + compared + trailer <= reply.length &&
      std::equal(image.data().begin(), image.data().begin() + static_cast<std::ptrdiff_t>(compared),
                 reply.bytes.begin() + static_cast<std::ptrdiff_t>(dataAt));
  if (!matches) {
    phase.phaseOk = 0;
    return FinishFilePhase(link);
  }

  phase.progressAddress = ProgressAddress(upper, address);
  phase.progressValue =
      PhaseProgress(phase.progressAddress, header.endAddress, 25, kVerifyBase, kVerifyShownTop);
  link.SetAddressText(RecordAddressText(upper, address));
  ShowProgress(link);
  return 0;
}

}  // namespace tervane
