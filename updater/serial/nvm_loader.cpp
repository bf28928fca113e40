#include "updater/serial/nvm_loader.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "updater/core/firmware_image.h"
#include "updater/core/hex_text.h"
#include "updater/core/message_catalogue.h"
#include "updater/serial/framed_bootloader.h"
#include "updater/serial/nvm_valid_codes.h"
#include "updater/serial/pod_crc.h"
#include "updater/serial/serial_link.h"

namespace tervane {

namespace {

// The pod's break-in: it ends whatever runs and leaves any menu, so that the prompt follows.
constexpr std::string_view kBreakIn = "\r\r\r*abt\r Q\r\r";
constexpr std::uint16_t kEraseTop = 25;
constexpr std::uint16_t kTransferBase = 25;
constexpr std::uint16_t kTransferTop = 75;

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
  char text[150];  // every pod command fits
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// A decimal number as "%d" or "%ld" reads it: white space, a sign, digits. A number too large
// for `limit` is held at the limit rather than overflow.
bool ReadNumber(std::string_view text, std::size_t& at, long long limit, long long& value) {
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  const std::size_t first = at;
  long long magnitude = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    const int digit = text[at] - '0';
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
  }
  if (at == first) return false;
  value = negative ? -magnitude : magnitude;
  return true;
}

bool ReadInt(std::string_view text, std::size_t& at, std::int32_t& value) {
  long long number = 0;
  if (!ReadNumber(text, at, INT32_MAX, number)) return false;
  value = static_cast<std::int32_t>(std::max<long long>(number, INT32_MIN));
  return true;
}

bool ReadLong(std::string_view text, std::size_t& at, long& value) {
  long long number = 0;
  if (!ReadNumber(text, at, LONG_MAX, number)) return false;
  value = static_cast<long>(number);
  return true;
}

// "%d.%d.%d" from `at`.
bool ReadVersion(std::string_view text, std::size_t at, std::array<std::int32_t, 3>& version) {
  for (std::size_t i = 0; i < version.size(); ++i) {
    if (i > 0 && (at >= text.size() || text[at++] != '.')) return false;
    if (!ReadInt(text, at, version[i])) return false;
  }
  return true;
}

void CloseNvmFile(SerialLink& link) {
  if (link.PodDataFile()) {
    std::fclose(link.PodDataFile());
    link.PodDataFile() = nullptr;
  }
}

}  // namespace

bool ReopenNvmFile(SerialLink& link) {
  CloseNvmFile(link);
  link.PodDataFile() = std::fopen(link.Image().header().name.c_str(), "rb");
  return link.PodDataFile() != nullptr;
}

int PurgePodInput(SerialLink& link) {
  if (!link.Port().IsConfigured()) return 0;
  return link.Port().Purge(platform::kPurgeRxClear);
}

int SendPodBytes(SerialLink& link, const std::uint8_t* bytes, std::size_t count) {
  CSerialPort& port = link.Port();
  for (std::size_t i = 0; i < count; ++i) {
    // A byte the driver kept back would reach the pod as a gap in the command.
    if (!port.WriteByte(bytes[i]) || port.BytesWritten() != 1) return 0;
  }
  return 1;
}

int SendPodText(SerialLink& link, std::string_view text) {
  return SendPodBytes(link, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

int ReadPodReply(SerialLink& link, std::string& reply, std::uint32_t timeoutMs,
                 bool crEnds) {
  reply.clear();
  platform::Clock& clock = link.clock();
  const std::uint64_t start = clock.NowMs();
  for (;;) {
    const std::uint64_t elapsed = clock.NowMs() - start;
    const std::uint32_t left =
        elapsed >= timeoutMs ? 0 : static_cast<std::uint32_t>(timeoutMs - elapsed);
    std::uint8_t byte = 0;
    std::uint32_t got = 0;
    if (!link.Port().ReadWithTimeout(&byte, 1, got, left)) break;
    if (reply.size() == kPodReplyMax) break;
    reply.push_back(static_cast<char>(byte));
    if (crEnds && byte == '\r') break;
  }
  return reply.empty() ? 0 : 1;
}

int AttachPod(SerialLink& link) {
  PurgePodInput(link);
  SendPodText(link, kBreakIn);
  bool attached = false;
  int silence = 0;
  int otherReplies = 0;
  std::string reply;
  while (silence < kPodAttachSilenceLimit) {
    if (ReadPodReply(link, reply, kPodPromptReadMs, false)) {
      if (reply[0] == '>') {
        attached = true;
        break;
      }
      if (++otherReplies >= kPodAttachReplyLimit) break;
    } else {
      SendPodText(link, "\r");
      silence += kPodAttachSilenceCost;
    }
  }
  link.clock().Sleep(kPodSettleMs);
  PurgePodInput(link);
  return attached ? 1 : 0;
}

int PodSubModelOf(std::string_view reply) {
  if (Contains(reply, "DSPA5-PLUS")) return 3;
  if (Contains(reply, "DSPA5")) return 2;
  if (Contains(reply, "DSPA")) return 1;
  return 0;
}

int ReadPodVersion(SerialLink& link) {
  NvmLoaderState& nvm = link.Pod();
  nvm.subModel = 0;
  link.clock().Sleep(kPodSettleMs);
  std::string reply;
  for (int round = 0; round < 3 && nvm.subModel == 0; ++round) {
    SendPodText(link, "vers\r");
    if (ReadPodReply(link, reply, kPodPromptReadMs, false)) nvm.subModel = PodSubModelOf(reply);
  }
  if (nvm.subModel == 0) return 0;
  if (nvm.subModel == 1) {
    return ReadVersion(reply, reply[0] == ':' ? 1 : 0, nvm.version) ? 1 : 0;
  }
  const std::size_t at = reply.find(" V");
  if (at == std::string::npos) return 1;  // a DSPA5 that does not tell its version
  return ReadVersion(reply, at + 2, nvm.version) ? 1 : 0;
}

int ReadPodMemorySize(SerialLink& link) {
  NvmLoaderState& nvm = link.Pod();
  PurgePodInput(link);
  SendPodText(link, "xma\r");
  std::string reply;
  if (!ReadPodReply(link, reply, kPodPromptReadMs, false)) return 0;
  std::size_t at = 0;
  if (!ReadLong(reply, at, nvm.freeBytes)) return 0;
  if (nvm.subModel == 1) {
    nvm.sectorSize = kPodSubModel1SectorSize;
    return 1;
  }
  // The erase counts sectors by this size: a pod that reports none leaves nothing to count by.
  return ReadInt(reply, at, nvm.sectorSize) && nvm.sectorSize > 0 ? 1 : 0;
}

std::string PodEraseCommand(int subModel, std::int32_t index, std::int32_t sectorSize) {
  if (subModel == 1) {
    const unsigned long address =
        static_cast<unsigned long>(index) * static_cast<unsigned long>(sectorSize);
    return Format("xme 0x%lX 0x%04X\r", address, unsigned{kNvmValidCodeFirst});
  }
  return Format("xmc 0x%04X %d\r", unsigned{kNvmValidCodeFirst}, static_cast<int>(index));
}

namespace {

// The end of the erase: the pod checks its memory and answers "saw FF", at once or in a second
// reply. `silent` tells whether the last read brought nothing.
bool ConfirmErase(SerialLink& link, bool& silent) {
  PurgePodInput(link);
  SendPodText(link, "*CEXT\r");
  std::string reply;
  for (int read = 0; read < 2; ++read) {
    silent = !ReadPodReply(link, reply, kPodPromptReadMs, true);
    if (Contains(reply, "saw FF")) return true;
  }
  return false;
}

}  // namespace

int EraseSectors(SerialLink& link) {
  PhaseState& phase = link.Phase();
  NvmLoaderState& nvm = link.Pod();
  if (phase.phaseInit) {
    if (nvm.sectorSize <= 0 || !ReopenNvmFile(link)) {
      phase.phaseOk = 0;
      return 1;
    }
    nvm.sectorCount = nvm.fileSize / nvm.sectorSize + (nvm.fileSize % nvm.sectorSize != 0 ? 1 : 0);
    nvm.sectorIndex = 0;
    nvm.sendErase = true;
    nvm.eraseConfirmed = false;
    phase.lastProgressShown = 0;
    phase.phaseInit = false;
  }
  if (nvm.eraseConfirmed) return 1;

  std::uint32_t shown = static_cast<std::uint32_t>(nvm.sectorIndex);
  bool missing = false;  // an expected reply did not come
  bool silent = false;   // the call's last read brought nothing at all
  if (nvm.sectorIndex < nvm.sectorCount) {
    if (nvm.sendErase) {
      if (nvm.subModel == 1) {
        shown = static_cast<std::uint32_t>(nvm.sectorIndex) *
                static_cast<std::uint32_t>(nvm.sectorSize);
      }
      PurgePodInput(link);
      SendPodText(link, PodEraseCommand(nvm.subModel, nvm.sectorIndex, nvm.sectorSize));
      nvm.sendErase = false;
    }
    std::string reply;
    silent = !ReadPodReply(link, reply, kPodEraseReadMs, true);
    missing = silent;
    // Anything but "done" (a progress line, say) is only read past.
    if (Contains(reply, "done") &&
        Contains(reply, Format("sector %d", static_cast<int>(nvm.sectorIndex)))) {
      ++nvm.sectorIndex;
      nvm.sendErase = true;
      phase.progressValue =
          static_cast<std::uint16_t>(std::int64_t{nvm.sectorIndex} * kEraseTop / nvm.sectorCount);
      if (nvm.sectorIndex == nvm.sectorCount) {
        nvm.eraseConfirmed = ConfirmErase(link, silent);
        missing = !nvm.eraseConfirmed;
      }
    }
  } else {
    // Every sector is erased but the pod has not confirmed it: ask again while failures are
    // allowed, rather than take an unconfirmed erase for a finished one.
    nvm.eraseConfirmed = ConfirmErase(link, silent);
    missing = !nvm.eraseConfirmed;
  }

  int finished = nvm.eraseConfirmed ? 1 : 0;
  if (missing) {
    if (phase.phaseOk == 0) {
      finished = 1;
    } else {
      --phase.phaseOk;
    }
  }
  if (silent) CountFailure(phase);
  // Failures along the way that still ended in a confirmed erase leave nothing unerased.
  if (nvm.eraseConfirmed && phase.phaseOk == 0) phase.phaseOk = 1;

  ShowProgress(link);
  if (nvm.subModel == 1) {
    link.SetAddressText(Format("Erasing Address: %08X", shown));
  } else {
    link.SetAddressText(Format("Erasing Sectors: %04X", static_cast<unsigned>(nvm.sectorIndex)));
  }
  return finished;
}

namespace {

int FinishTransfer(SerialLink& link) {
  CloseNvmFile(link);
  link.Pod().chunkLength = 0;
  ShowProgress(link);
  return 1;
}

enum class ChunkSend { kSent, kHeldBack, kFailed };

// Writes the rest of the chunk on its way, one byte a write. A byte the pod's XOFF holds back
// (the write time-out passes with nothing written) stops the sending until the next tick.
ChunkSend SendChunkRest(SerialLink& link) {
  NvmLoaderState& nvm = link.Pod();
  CSerialPort& port = link.Port();
  while (nvm.chunkWritten < nvm.chunkLength) {
    const std::uint64_t triedAt = link.clock().NowMs();
    if (!port.WriteByte(nvm.chunk[nvm.chunkWritten])) return ChunkSend::kFailed;
    if (port.BytesWritten() != 1) {
      if (!nvm.heldSinceMs) nvm.heldSinceMs = triedAt;
      return ChunkSend::kHeldBack;
    }
    nvm.heldSinceMs.reset();
    ++nvm.chunkWritten;
  }
  return ChunkSend::kSent;
}

// The first call: the file from its start, output flow control on, and the download command.
bool StartTransfer(SerialLink& link) {
  NvmLoaderState& nvm = link.Pod();
  PhaseState& phase = link.Phase();
  phase.lastProgressShown = 0;
  if (!link.PodDataFile()) return false;
  std::rewind(link.PodDataFile());
  phase.phaseInit = false;
  nvm.bytesRemaining = nvm.fileSize;
  nvm.bytesSent = 0;
  nvm.firstChunk = true;
  nvm.chunkLength = 0;
  nvm.chunkWritten = 0;
  nvm.heldSinceMs.reset();
  if (!link.Port().SetFlowControl(kFlowXonXoff, kPodXon, kPodXoff)) return false;
  PurgePodInput(link);
  SendPodText(link, Format("bdld 4 0 %ld 2000\r", static_cast<long>(nvm.fileSize)));
  std::string reply;
  return ReadPodReply(link, reply, kPodPromptReadMs, true) && !Contains(reply, "!");
}

}  // namespace

int TransferImage(SerialLink& link) {
  PhaseState& phase = link.Phase();
  NvmLoaderState& nvm = link.Pod();
  if (phase.phaseInit && !StartTransfer(link)) {
    phase.phaseOk = 0;
    return FinishTransfer(link);
  }

  if (nvm.chunkLength == 0) {
    if (nvm.bytesRemaining <= 0) return FinishTransfer(link);
    const std::size_t n = std::min(static_cast<std::size_t>(nvm.bytesRemaining), kPodChunkSize);
    if (std::fread(nvm.chunk.data(), 1, n, link.PodDataFile()) != n) {
      CountFailure(phase);
      link.Catalogue().LogMessage(LogCode::kFileReadError);
      return FinishTransfer(link);
    }
    // The image stays invalid in the pod until the valid code is written after the CRC check.
    if (nvm.firstChunk) {
      std::fill_n(nvm.chunk.begin(), std::min<std::size_t>(n, 2), 0xFF);
      nvm.firstChunk = false;
    }
    nvm.chunkLength = n;
    nvm.chunkWritten = 0;
  }

  switch (SendChunkRest(link)) {
    case ChunkSend::kHeldBack:
      if (link.clock().NowMs() - *nvm.heldSinceMs < kPodXoffStallLimitMs) return 0;
      phase.phaseOk = 0;
      return FinishTransfer(link);
    case ChunkSend::kFailed:
      CountFailure(phase);
      return FinishTransfer(link);
    case ChunkSend::kSent:
      break;
  }
  // Only picks up an error report that is already waiting.
  std::string reply;
  ReadPodReply(link, reply, kPodChunkReadMs, true);
  if (Contains(reply, "!")) {
    CountFailure(phase);
    return FinishTransfer(link);
  }

  const std::int32_t n = static_cast<std::int32_t>(nvm.chunkLength);
  nvm.chunkLength = 0;
  nvm.bytesSent += n;
  nvm.bytesRemaining -= n;
  // Files under 50 bytes have no fiftieth to divide by; the bar stays within the transfer's span.
  phase.progressValue =
      PhaseProgress(static_cast<std::uint64_t>(nvm.bytesSent),
                    static_cast<std::uint32_t>(nvm.fileSize), 50, kTransferBase, kTransferTop);
  link.SetAddressText(EraseAddressText(static_cast<std::uint32_t>(nvm.bytesSent)));
  ShowProgress(link);
  if (nvm.bytesRemaining > 0) return 0;

  // The pod writes the last chunk before it answers.
  link.clock().Sleep(kPodLastChunkMs);
  ReadPodReply(link, reply, kPodPromptReadMs, true);
  link.Port().SetFlowControl(kFlowNone, 0, 0);
  return FinishTransfer(link);
}

bool ReadPodHexValue(std::string_view text, std::uint32_t& value) {
  if (!text.starts_with("0x") && !text.starts_with("0X")) return false;
  std::size_t at = 2;
  value = 0;
  const std::size_t first = at;
  for (; at < text.size() && HexDigit(text[at]) >= 0; ++at) {
    value = (value << 4) | static_cast<std::uint32_t>(HexDigit(text[at]));
  }
  return at > first;
}

bool DataFileCrc(SerialLink& link, std::uint16_t& crc) {
  std::FILE* file = link.PodDataFile();
  if (!file) return false;
  std::rewind(file);
  crc = kPodCrcInitial;
  std::array<std::uint8_t, kPodChunkSize> chunk{};
  bool first = true;
  for (std::int32_t left = link.Pod().fileSize; left > 0;) {
    const std::size_t n = std::min(static_cast<std::size_t>(left), kPodChunkSize);
    if (std::fread(chunk.data(), 1, n, file) != n) return false;
    if (first) std::fill_n(chunk.begin(), std::min<std::size_t>(n, 2), 0xFF);
    first = false;
    crc = PodCrc(link.Pod().subModel, crc, std::span<const std::uint8_t>(chunk.data(), n));
    left -= static_cast<std::int32_t>(n);
  }
  return true;
}

namespace {

// "*LOAD": the pod reports ":loading" and is nudged with a CR until it shows its prompt.
bool LoadFromNvm(SerialLink& link) {
  platform::Clock& clock = link.clock();
  const std::uint64_t start = clock.NowMs();
  SendPodText(link, "*LOAD\r");
  std::string reply;
  bool got = ReadPodReply(link, reply, kPodPromptReadMs, true);
  for (;;) {
    if (!got) return false;
    if (reply[0] == '>') return true;
    if (clock.NowMs() - start >= kPodLoadLimitMs) return false;
    if (Contains(reply, ":loading")) SendPodText(link, "\r");
    got = ReadPodReply(link, reply, kPodLoadReadMs, true);
  }
}

int CheckAndLoad(SerialLink& link) {
  NvmLoaderState& nvm = link.Pod();
  if (!ReopenNvmFile(link)) {
    link.Catalogue().LogMessage(LogCode::kFileReadError);
    return 0;
  }
  link.Phase().currentAddress = static_cast<std::uint32_t>(nvm.fileSize - 1);
  link.clock().Sleep(kPodBeforeCrcMs);
  PurgePodInput(link);
  SendPodText(link,
              Format("*CEXT 0x%lX 0x%lX\r", 0ul, static_cast<unsigned long>(nvm.fileSize - 1)));
  std::string reply;
  if (!ReadPodReply(link, reply, kPodCrcReadMs, true)) {
    link.Catalogue().LogMessage(LogCode::kPodCrcReadError);
    return 0;
  }
  std::uint32_t podCrc = 0;
  const bool podCrcRead = ReadPodHexValue(reply, podCrc);
  std::uint16_t crc = 0;
  if (!DataFileCrc(link, crc)) {
    link.Catalogue().LogMessage(LogCode::kFileReadError);
    return 0;
  }
  if (!podCrcRead || (podCrc & 0xFFFF) != crc) {
    link.Catalogue().LogMessage(LogCode::kPodCrcMismatch);
    return 0;
  }

  std::uint8_t validCode[2] = {};
  std::rewind(link.PodDataFile());
  const bool written = std::fread(validCode, 1, 2, link.PodDataFile()) == 2 &&
                       SendPodText(link, "bdld 4 0 2 2000\r") &&
                       ReadPodReply(link, reply, kPodPromptReadMs, true) &&
                       SendPodBytes(link, validCode, 2) &&
                       ReadPodReply(link, reply, kPodPromptReadMs, true) && reply[0] == '>';
  if (!written) {
    link.Catalogue().LogMessage(LogCode::kPodValidCodeFailed);
    return 0;
  }
  link.Phase().progressValue = 100;
  ShowProgress(link);
  if (nvm.subModel == 1) return 1;
  if (!LoadFromNvm(link)) {
    link.Catalogue().LogMessage(LogCode::kPodValidCodeFailed);
    return 0;
  }
  return 1;
}

}  // namespace

int ValidateAndLoad(SerialLink& link) {
  const int result = CheckAndLoad(link);
  CloseNvmFile(link);
  return result;
}

}  // namespace tervane
