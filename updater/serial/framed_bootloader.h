#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/clock.h"
#include "updater/core/phase_state.h"
#include "updater/serial/frame_codec.h"
#include "updater/serial/serial_port.h"

namespace tervane {

class SerialLink;

// The bootloader gets this long after a frame before the updater looks for its reply.
inline constexpr std::uint32_t kFrameReplyDelayMs = 40;
// How long the updater waits for the first byte of a reply, and again for each further part
// of it. The slowest legitimate reply is to an erase of four 1024-byte blocks (about 100 ms
// on a real unit), so a second leaves a wide margin without hanging on a silent unit.
inline constexpr std::uint32_t kFrameReplyByteTimeoutMs = 1000;
// Bytes collected at once after the first byte of a chunk.
inline constexpr std::uint32_t kFrameChunkRest = 255;

// Sends one escaped frame in a single write and collects one reply frame into `reply`
// (unescaped, STX bytes and ETX kept). 1 when the frame went out in full, a reply ended in an
// unescaped ETX and it passes the protocol's check (1310 CRC, or the 851 checksum for every
// other protocol number); 0 otherwise, also for a reply that would overflow the buffer.
int ExchangeFrame(CSerialPort& port, platform::Clock& clock, std::uint16_t protocol,
                  std::span<const std::uint8_t> frame, FrameReply& reply);
// The same on the link's port, for the protocol of its image header.
int ExchangeFrame(SerialLink& link, std::span<const std::uint8_t> frame,
                  FrameReply& reply);

// Reply fields of the fixed requests; false when the reply is too short to hold them.
// Version: 851/8512 show byte 5 "." byte 4, 1310 byte 3 "." byte 4.
bool ReadBootloaderVersion(std::uint16_t protocol, const FrameReply& reply, std::int8_t& major,
                           std::int8_t& minor);
// Device ID bytes: 851/8512 reply bytes 7 and 8, 1310 bytes 1 and 2.
bool ReadDeviceIdBytes(std::uint16_t protocol, const FrameReply& reply, std::uint8_t& lo,
                       std::uint8_t& hi);
inline std::uint16_t DeviceNumber(std::uint8_t lo, std::uint8_t hi) {
  return static_cast<std::uint16_t>(hi * 8 + (lo >> 5));
}
inline std::uint8_t DeviceRevision(std::uint8_t hi) {
  return static_cast<std::uint8_t>(hi & 0x1F);
}

// The three long phases, one exchange per call. Each returns 0 while its phase goes on and 1
// when it has finished; the link's phase-OK count then tells success (non-zero) or failure.
// The sequencer sets the phase-OK count and the phase-init flag before the first call.
int EraseStep(SerialLink& link);
int ProgramStep(SerialLink& link);
int VerifyStep(SerialLink& link);

// Phase helpers, shared with the other serial loaders.
// Position base + value / (end / parts) of a phase's span of the progress bar, capped at `top`.
std::uint16_t PhaseProgress(std::uint64_t value, std::uint32_t endAddress, std::uint32_t parts,
                            std::uint16_t base, std::uint16_t top);
// Moves the progress bar to the phase's value when it changed.
void ShowProgress(SerialLink& link);
// One more failure of the phase, while its phase-OK count lasts.
void CountFailure(PhaseState& phase);

// Write block size of the image's protocol: the 1310 device table's, 8 for the others.
std::uint32_t WriteBlockSize(SerialLink& link);

// Whether the reboot command begins with "pp": such units count write blocks of 2 bytes and
// are not read back.
bool IsPpUnit(SerialLink& link);

// "Processing Address: %05X" (erase) and "Processing Address: %01X%04X" (program, verify).
std::string EraseAddressText(std::uint32_t address);
std::string RecordAddressText(std::uint8_t upper, std::uint16_t address);

}  // namespace tervane
