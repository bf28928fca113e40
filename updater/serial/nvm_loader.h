#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tervane {

class SerialLink;

// The control pod's command interpreter, reached over the link's port.
inline constexpr std::size_t kPodReplyMax = 127;  // bytes a reply keeps
inline constexpr std::size_t kPodChunkSize = 128;
inline constexpr std::int32_t kPodSubModel1SectorSize = 65536;
inline constexpr std::uint8_t kPodXon = 0x11;
inline constexpr std::uint8_t kPodXoff = 0x13;

// Read time-outs of the exchanges, in milliseconds.
inline constexpr std::uint32_t kPodPromptReadMs = 1000;
inline constexpr std::uint32_t kPodEraseReadMs = 10000;
inline constexpr std::uint32_t kPodChunkReadMs = 2;
inline constexpr std::uint32_t kPodCrcReadMs = 15000;
inline constexpr std::uint32_t kPodLoadReadMs = 10000;
// Pauses: before the version request and after the attach, after the last chunk (the pod
// writes it), and before asking for the CRC.
inline constexpr std::uint32_t kPodSettleMs = 100;
inline constexpr std::uint32_t kPodLastChunkMs = 2000;
inline constexpr std::uint32_t kPodBeforeCrcMs = 2000;

// The attach gives up after four silent seconds (each silence costs 250 of 1000), and after
// this many replies that are not the prompt: a pod that keeps talking without ever showing
// ">" is not at its command prompt.
inline constexpr int kPodAttachSilenceLimit = 1000;
inline constexpr int kPodAttachSilenceCost = 250;
inline constexpr int kPodAttachReplyLimit = 20;
// A pod that holds the transfer back with XOFF for this long, without letting a byte through,
// has stopped: the transfer fails rather than wait on it for ever.
inline constexpr std::uint32_t kPodXoffStallLimitMs = 10000;
// A load from NVM that has not shown the prompt this long after "*LOAD" has failed, however
// many ":loading" replies come.
inline constexpr std::uint32_t kPodLoadLimitMs = 60000;

// What the loader knows of the pod and how far the update has come. The update keeps
// it for the life of an update; each phase sets up its own part on its first call.
struct NvmLoaderState {
  std::int32_t subModel = 0;  // 0 unknown, 1 DSPA, 2 DSPA5, 3 DSPA5-PLUS
  std::array<std::int32_t, 3> version = {0, 0, 0};
  std::int32_t fileSize = 0;  // bytes in the data file
  long freeBytes = 0;         // free NVM bytes the pod reports
  std::int32_t sectorSize = 0;

  // Erase.
  std::int32_t sectorCount = 0;
  std::int32_t sectorIndex = 0;
  bool sendErase = true;        // the next call sends the erase command for the sector index
  bool eraseConfirmed = false;  // the pod answered "saw FF" to the end of the erase

  // Transfer.
  std::int32_t bytesRemaining = 0;
  std::int32_t bytesSent = 0;
  bool firstChunk = true;
  // The chunk on its way: XOFF may hold it back over several ticks, and the next tick goes on
  // from the first byte not yet written.
  std::array<std::uint8_t, kPodChunkSize> chunk = {};
  std::size_t chunkLength = 0;  // 0: no chunk on its way
  std::size_t chunkWritten = 0;
  std::optional<std::uint64_t> heldSinceMs;  // since when no byte could go out
};

// Link helpers, on the link's port.
// Drops what the pod sent and nobody read yet; 0 when the port is not in use.
int PurgePodInput(SerialLink& link);
// One byte per write; 1 when every byte went out, 0 at the first that did not (a failed
// write, or one the driver kept back).
int SendPodBytes(SerialLink& link, const std::uint8_t* bytes, std::size_t count);
int SendPodText(SerialLink& link, std::string_view text);

// The data file, opened afresh (binary, read) as the link's pod data file by the image's name
// field, relative to the current folder; an NVM file still open is closed first.
bool ReopenNvmFile(SerialLink& link);
// Collects a reply byte by byte: at most kPodReplyMax bytes are kept (one more ends the read);
// with `crEnds` a kept CR ends it, otherwise (and for a pod that sends no CR) it ends when no
// byte is there once `timeoutMs` have passed since the call. 1 when a byte came.
int ReadPodReply(SerialLink& link, std::string& reply, std::uint32_t timeoutMs,
                 bool crEnds);

// The loader, one operation per sequencer step. Each returns 1 for success, 0 for failure.
// Breaks into the pod's command prompt.
int AttachPod(SerialLink& link);
// Asks "vers" for the sub-model and version.
int ReadPodVersion(SerialLink& link);
// Asks "xma" for the free bytes and (sub-models 2 and 3) the sector size; sub-model 1 erases
// sectors of 64 KiB.
int ReadPodMemorySize(SerialLink& link);

// The two long phases, one call per tick: 0 while the phase goes on, 1 when it has finished;
// the link's phase-OK count then tells success (non-zero) or failure. The sequencer sets the
// phase-OK count and the phase-init flag before the first call.
int EraseSectors(SerialLink& link);
int TransferImage(SerialLink& link);

// Compares the pod's CRC of what it stored with the data file's, writes the valid code and
// (sub-models 2 and 3) has the pod load its processor from NVM. Blocks for seconds.
int ValidateAndLoad(SerialLink& link);

// The sub-model a "vers" reply names: "DSPA5-PLUS" 3, "DSPA5" 2, "DSPA" 1, else 0.
int PodSubModelOf(std::string_view reply);
// "0x" and hexadecimal digits at the start of `text`, as "0x%X" reads them; digits beyond
// eight keep only their low bits.
bool ReadPodHexValue(std::string_view text, std::uint32_t& value);

// The erase command for sector `index`: "xme 0x<address> 0x<code>\r" (sub-model 1, by the
// sector's start address) or "xmc 0x<code> <index>\r" (sub-models 2, 3).
std::string PodEraseCommand(int subModel, std::int32_t index, std::int32_t sectorSize);

// The CRC a pod of the link's sub-model computes over the data file as downloaded (its first
// two bytes as 0xFF 0xFF), read from the open NVM file's start. False when the file does not
// read.
bool DataFileCrc(SerialLink& link, std::uint16_t& crc);

}  // namespace tervane
