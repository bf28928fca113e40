/*
 * Talks to a bootloader that takes bare command bytes over the link's COM port: resynchronising,
 * identifying the unit, taking over its first row, writing rows, sending CM entries and restarting
 * it. With no framing to tell a stale byte from a reply, most exchanges depend on purges, fixed
 * pauses and exact reply lengths. The link's row image is shared: ReadFirstRow patches and packs
 * it, so it must run before ProgramRows sends row 0. ProgramRows handles one row per call, keeping
 * its place in the caller's cursor and its verdict in the link's phase state.
 */
#include "updater/serial/raw_byte_bootloader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <string_view>

#include "updater/core/firmware_image.h"
#include "updater/core/message_catalogue.h"
#include "updater/core/row_image.h"
#include "updater/serial/framed_bootloader.h"
#include "updater/serial/serial_link.h"

namespace tervane {

namespace {

// Program addresses per row: 32 instructions, two addresses each.
constexpr std::uint32_t kRowAddressSpan = 64;

// WriteBlock also returns 1 when the time-out cut the write short, so the count is compared too: 3
// bytes of a 4-byte command give 0 here.
int WriteAll(CSerialPort& port, const std::uint8_t* data, std::uint32_t length) {
  std::uint32_t written = 0;
  return port.WriteBlock(data, length, written) == 1 && written == length ? 1 : 0;
}

// The one-byte acknowledgement of a row or a CM entry.
bool Acknowledged(CSerialPort& port) {
  std::uint8_t ack = 0;
  std::uint32_t got = 0;
  return port.ReadWithTimeout(&ack, 1, got, kRawAckTimeoutMs) == 1 && got == 1 && ack == kRawAck;
}

// The 1 means "phase finished", not success, so ProgramRows can return it directly; phaseOk = 0
// carries the failure.
int FailRows(SerialLink& link, LogCode code) {
  link.Catalogue().LogMessage(code);
  link.Phase().phaseOk = 0;
  return 1;
}

}  // namespace

void ResyncRawBootloader(SerialLink& link) {
  CSerialPort& port = link.Port();
  if (!port.IsConfigured()) return;
  std::array<std::uint8_t, kRowPackedBytes> filler{};
  // The request is a single byte, so it stays whole wherever an unfinished row ends: if the row
  // still lacks 32 bytes, the first 32 fill it and the other 64 are read as requests.
  filler.fill(kRawCmdReadDeviceId);
  std::uint32_t written = 0;
  port.WriteBlock(filler.data(), kRowPackedBytes, written);
  // Every request answered: 96 replies of 8 bytes, about 0.4 s on the line.
  std::array<std::uint8_t, kRowPackedBytes * kRawDeviceIdReplyBytes> answers{};
  std::uint32_t got = 0;
  // If fewer bytes come, the read lasts the full drain time, so late answers arrive before the
  // purge.
  port.ReadWithTimeout(answers.data(), static_cast<std::uint32_t>(answers.size()), got,
                       kRawResyncDrainMs);
  port.Purge(platform::kPurgeAll);
}

int ReadRawDeviceId(SerialLink& link, std::uint16_t& deviceId) {
  CSerialPort& port = link.Port();
  port.Purge(platform::kPurgeAll);
  if (!port.IsConfigured()) return 0;
  if (port.WriteByte(kRawCmdReadDeviceId) != 1) return 0;
  std::array<std::uint8_t, kRawDeviceIdReplyBytes> reply{};
  std::uint32_t got = 0;
  port.ReadWithTimeout(reply.data(), kRawDeviceIdReplyBytes, got, kRawDeviceIdTimeoutMs);
  // The count decides, because ReadWithTimeout returns 1 for a partial reply as well. On failure
  // deviceId is left untouched.
  if (got != kRawDeviceIdReplyBytes) return 0;
  // Only the first two of the eight bytes are used: 34 12 gives 0x34 + 256 * 0x12 = 0x1234.
  deviceId = static_cast<std::uint16_t>(reply[0] + 256 * reply[1]);
  return 1;
}

RawFirstRowOutcome ReadFirstRow(SerialLink& link) {
  CSerialPort& port = link.Port();
  port.Purge(platform::kPurgeRxClear);
  if (!port.IsConfigured()) return kRawFirstRowLinkInactive;
  const std::uint8_t request[] = {kRawCmdReadRow, 0x00, 0x00, 0x00};
  std::uint32_t written = 0;
  if (port.WriteBlock(request, sizeof request, written) != 1) return kRawFirstRowFailed;
  link.clock().Sleep(kRawRowReadDelayMs);
  std::array<std::uint8_t, kRowPackedBytes> reply{};
  std::uint32_t got = 0;
  port.ReadWithTimeout(reply.data(), kRowPackedBytes, got, kRawRowReadTimeoutMs);
  if (got != kRowPackedBytes) return kRawFirstRowFailed;

  // The unit sends each instruction's bytes in the reverse of the order a row write takes
  // them; as words of the row image they read back in write order once packed.
  char text[17];
  // Reply bytes 01 02 03 04 05 06 become "0302010006050400", which the loop stores as words 0302,
  // 0100, 0605 and 0400 at indexes 0, 2, 4 and 6. The buffer holds these 16 digits and the
  // terminator.
  std::snprintf(text, sizeof text, "%02x%02x%02x00%02x%02x%02x00", reply[2], reply[1], reply[0],
                reply[5], reply[4], reply[3]);
  RowImage& rows = link.Rows();
  const std::string_view words(text, 16);
  for (std::uint32_t k = 0; k < 4; ++k) SetRowWord(2 * k, rows, words.substr(4 * k, 4));
  PackRowImage(rows);
  return kRawFirstRowTaken;
}

// With an end address of 6000, each 100 addresses move the bar one step, so address 3000 shows 20
// + 30 = 50.
std::uint16_t RawRowProgress(std::uint32_t address, std::uint32_t endAddress) {
  return PhaseProgress(address, endAddress, 60, kRawProgramProgressBase, kRawProgramProgressTop);
}

std::string RawRowAddressText(std::uint32_t address) {
  char text[40];
  std::snprintf(text, sizeof text, "Processing Address: %06X", static_cast<unsigned>(address));
  return text;
}

int ProgramRows(SerialLink& link, RawRowCursor& cursor) {
  PhaseState& phase = link.Phase();
  CSerialPort& port = link.Port();
  // The flag is cleared on the first tick, so later ticks keep the cursor. phaseOk starts at 1 and
  // stays so unless FailRows clears it.
  if (phase.phaseInit) {
    phase.phaseInit = false;
    phase.phaseOk = 1;
    cursor = RawRowCursor{};
    phase.progressAddress = 0;
    phase.lastProgressShown = 0;
  }
  if (cursor.row >= kRowCount) return 1;
  const std::array<std::uint8_t, kRowPackedBytes>* packed =
      NextUsedRow(cursor.row, link.Rows());
  // No used row is left, which is a normal end: phaseOk keeps its value, so trailing empty rows do
  // not count as a failure.
  if (packed == nullptr) return 1;
  if (!port.IsConfigured()) return FailRows(link, LogCode::kSendWritePmCommandFailed);

  // Row 5 starts at 5 * 64 = 320 = 0x140, so the command goes out as 03 40 01 00.
  const std::uint32_t address = cursor.row * kRowAddressSpan;
  const std::uint8_t command[] = {kRawCmdWriteRow, static_cast<std::uint8_t>(address),
                                  static_cast<std::uint8_t>(address >> 8),
                                  static_cast<std::uint8_t>(address >> 16)};
  // A command cut short would have the unit take row bytes for its address.
  if (!WriteAll(port, command, sizeof command)) {
    // The count is compared before it is raised: ten failures in a row return 0, and the eleventh
    // ends the phase.
    if (cursor.commandFailures++ < kRawRowCommandRetries) return 0;  // the same row next tick
    return FailRows(link, LogCode::kSendWritePmCommandFailed);
  }
  cursor.commandFailures = 0;

  platform::Clock& clock = link.clock();
  std::uint32_t written = 0;
  clock.Sleep(kRawRowPartDelayMs);
  port.WriteBlock(packed->data(), kRawRowPartBytes, written);
  clock.Sleep(kRawRowPartDelayMs);
  port.WriteBlock(packed->data() + kRawRowPartBytes, kRawRowPartBytes, written);
  clock.Sleep(kRawRowPartDelayMs);
  if (port.WriteBlock(packed->data() + 2 * kRawRowPartBytes, kRawRowPartBytes, written) != 1) {
    return FailRows(link, LogCode::kSendWritePmDataFailed);
  }

  clock.Sleep(kRawRowWriteDelayMs);
  int finished = 0;
  // The row advances only on an acknowledgement. Unlike a failed command write, a missing
  // acknowledgement ends the phase without another try.
  if (Acknowledged(port)) {
    ++cursor.row;
    if (cursor.row >= kRowCount) finished = 1;
  } else {
    finished = FailRows(link, LogCode::kNoAckFromUnit);
  }

  // The address was taken before the cursor moved, so the display names the row just sent, even
  // when it was not acknowledged.
  phase.progressAddress = address;
  phase.progressValue = RawRowProgress(address, link.Image().header().endAddress);
  link.SetAddressText(RawRowAddressText(address));
  ShowProgress(link);
  return finished;
}

int SendConfigEntry(SerialLink& link, std::uint8_t entry) {
  static constexpr std::uint8_t kFirst[] = {kRawCmdConfigPrefix, kRawCmdConfigEntry,
                                            kRawConfigValue, kRawConfigValue};
  std::span<const std::uint8_t> bytes(kFirst);
  // Later entries reuse the same array without its first byte, the prefix.
  if (entry != 0) bytes = bytes.subspan(1);
  CSerialPort& port = link.Port();
  std::uint32_t written = 0;
  port.WriteBlock(bytes.data(), static_cast<std::uint32_t>(bytes.size()), written);
  link.clock().Sleep(kRawConfigEntryDelayMs);
  return Acknowledged(port) ? 1 : 0;
}

void ResetRawUnit(SerialLink& link) {
  CSerialPort& port = link.Port();
  port.Purge(platform::kPurgeRxClear);
  port.WriteByte(kRawCmdReset);
  // No reply marks the end of the restart, so a fixed pause takes its place.
  link.clock().Sleep(kRawResetDelayMs);
}

}  // namespace tervane
