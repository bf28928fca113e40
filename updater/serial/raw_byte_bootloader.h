#pragma once

#include <cstdint>
#include <string>

namespace tervane {

class SerialLink;

// Command bytes of the raw-byte (1094) bootloader. It has no framing and no checksum: a command
// byte, perhaps a 24-bit address low byte first and data, then a reply of fixed length.
inline constexpr std::uint8_t kRawCmdConfigEntry = 0x01;  // followed by CD CD
inline constexpr std::uint8_t kRawCmdReadRow = 0x02;
inline constexpr std::uint8_t kRawCmdWriteRow = 0x03;
inline constexpr std::uint8_t kRawCmdConfigPrefix = 0x07;  // once, in front of the first entry
inline constexpr std::uint8_t kRawCmdReset = 0x08;
inline constexpr std::uint8_t kRawCmdReadDeviceId = 0x09;
inline constexpr std::uint8_t kRawConfigValue = 0xCD;
inline constexpr std::uint8_t kRawAck = 0x01;

inline constexpr std::uint32_t kRawDeviceIdReplyBytes = 8;
inline constexpr std::uint32_t kRawDeviceIdTimeoutMs = 500;
// The unit reads a whole row from flash before it answers.
inline constexpr std::uint32_t kRawRowReadDelayMs = 200;
inline constexpr std::uint32_t kRawRowReadTimeoutMs = 1000;
inline constexpr std::uint32_t kRawRowRetryDelayMs = 100;
// A row goes out as its command and three parts of 32 bytes, with a pause before each part,
// and a longer one for the unit to write the row before it acknowledges.
inline constexpr std::uint32_t kRawRowPartBytes = 32;
inline constexpr std::uint32_t kRawRowPartDelayMs = 50;
inline constexpr std::uint32_t kRawRowWriteDelayMs = 100;
inline constexpr std::uint32_t kRawAckTimeoutMs = 500;
inline constexpr std::uint32_t kRawConfigEntryDelayMs = 40;
inline constexpr std::uint8_t kRawConfigEntries = 7;
inline constexpr std::uint32_t kRawResetDelayMs = 100;
// A row's command write that keeps failing is tried again on this many later ticks before
// programming gives up; without a bound a dead port would keep the update running for ever.
inline constexpr std::uint8_t kRawRowCommandRetries = 10;
// Programming moves the progress bar from 20 towards 80.
inline constexpr std::uint16_t kRawProgramProgressBase = 20;
inline constexpr std::uint16_t kRawProgramProgressTop = 80;

// Where programming stands: the next row to program and the failed command writes of it.
struct RawRowCursor {
  std::uint32_t row = 0;
  std::uint8_t commandFailures = 0;
};

// For a unit that was left in its bootloader by a host that vanished: that host may have been
// cut off in the middle of a row (a row goes out in parts), and the bootloader, which has no
// framing, then takes the next bytes as the rest of that row. Sends one row's worth of
// device-ID requests: whatever such a row still waits for is filled (the row is one of the
// image's, written again later), and a unit that waited for nothing answers each. The answers
// are drained for up to kRawResyncDrainMs and purged. Nothing when the link is not in use.
inline constexpr std::uint32_t kRawResyncDrainMs = 1000;
void ResyncRawBootloader(SerialLink& link);

// Asks for the device ID (09) on the link's port: 1 with `deviceId` from an 8-byte reply
// (low byte first), 0 when the link is not in use or no full reply came within 500 ms.
int ReadRawDeviceId(SerialLink& link, std::uint16_t& deviceId);

enum RawFirstRowOutcome {
  kRawFirstRowTaken,         // row 0 of the link's row image now starts with the unit's own
  kRawFirstRowFailed,        // the request did not go out or the reply was short
  kRawFirstRowLinkInactive,  // the COM link is not in use
};
// Reads row 0 of the unit (02 00 00 00) and puts its first two instructions into the link's
// row image in place of the image's, then packs the row image. Row 0 keeps its empty flag: a
// unit whose image leaves row 0 alone is not written there.
RawFirstRowOutcome ReadFirstRow(SerialLink& link);

// One tick of programming: the next non-empty row of the link's row image, written and
// acknowledged. Returns 0 while rows remain and 1 when the phase has finished; the link's
// phase-OK count then tells success (non-zero) or failure (0, with its code logged). The
// phase-init flag set before the first call starts from row 0.
int ProgramRows(SerialLink& link, RawRowCursor& cursor);

// CM entry number `entry` (from 0): 07 01 CD CD for the first, 01 CD CD for the others. 1 when
// the unit acknowledged it within 500 ms.
int SendConfigEntry(SerialLink& link, std::uint8_t entry);

// Clears the input and tells the unit to restart (08); it does not answer.
void ResetRawUnit(SerialLink& link);

// Progress bar position while the row at program address `address` is written: 20 plus
// address / (endAddress / 60), at most 80. An end address below 60 counts as 60.
std::uint16_t RawRowProgress(std::uint32_t address, std::uint32_t endAddress);

// "Processing Address: %06X".
std::string RawRowAddressText(std::uint32_t address);

}  // namespace tervane
