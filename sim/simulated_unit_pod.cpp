// The control pod of a 100/150 unit: a command interpreter of CR-ended text lines, the prompt
// ">" and an external NVM that it erases by sectors, takes binary downloads into under XON/XOFF,
// checks with a CRC and loads its processor from.
//
// Its NVM is flash: erasing fills a sector with 0xFF, a download can only clear bits, and a new
// pod holds an old image of 0x00 bytes, so a download into an unerased sector shows.
#include <algorithm>
#include <cstdio>

#include "sim/simulated_unit.h"
#include "updater/serial/nvm_valid_codes.h"

namespace tervane::sim {

namespace {

constexpr std::uint8_t kXon = 0x11;
constexpr std::uint8_t kXoff = 0x13;
constexpr std::uint32_t kChunk = 128;
constexpr std::uint32_t kSubModel1Sector = 65536;
constexpr std::uint8_t kOldImageByte = 0x00;
constexpr std::uint32_t kCrcWorkMs = 50;
constexpr std::size_t kMaxPodLine = 200;
// The pod's receive buffer: bytes taken but not yet written into the NVM. What the sender still
// had on its way when the XOFF went out (its UART's and driver's queues, or a pseudo terminal's,
// which a loaded machine fills before the XOFF takes hold) waits there while a chunk is
// written; only a sender that goes on regardless fills it, and what then finds no room is lost.
constexpr std::size_t kPodReceiveBuffer = 256;

// The pod's own CRCs, bit by bit (the updater's use tables): reflected, from 0xFFFF, no final
// XOR. Sub-model 1 takes CRC-16/MCRF4XX, the DSPA5 pods CRC-16/MODBUS.
std::uint16_t PodCrcOf(int subModel, const std::uint8_t* data, std::size_t size) {
  const std::uint16_t polynomial = subModel == 1 ? 0x8408 : 0xA001;
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ polynomial)
                      : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  return crc;
}

std::string VersionReply(int subModel) {
  switch (subModel) {
    case 1:
      return ":1.4.2 DSPA VexoCP";
    case 2:
      return "VexoCP DSPA5 V2.1.0";
    case 3:
      return "VexoCP DSPA5-PLUS V3.0.2";
    default:
      return "VexoCP XR7 V1.0.0";
  }
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
  char text[120];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

}  // namespace

std::vector<std::uint8_t>& SimulatedUnit::PodNvm() {
  if (podNvm_.empty()) podNvm_.assign(config_.podNvmSize, kOldImageByte);
  return podNvm_;
}

std::vector<std::uint8_t> SimulatedUnit::PodNvmImage() const {
  return std::vector<std::uint8_t>(podNvm_.begin(),
                                   podNvm_.begin() + static_cast<std::ptrdiff_t>(podHighWater_));
}

void SimulatedUnit::PodReply(const std::string& text, std::uint32_t workMs) {
  if (faults_.silentBootloader) return;
  ReplyFate fate = NextReplyFate();
  // The pod's replies carry no check: a corrupt one is a damaged one.
  fate.flipped = fate.flipped || fate.corrupt;
  SendReply(std::vector<std::uint8_t>(text.begin(), text.end()),
            config_.bootloaderReplyMs + faults_.slowReplyMs + workMs + LineTimeMs(text.size()),
            fate);
}

void SimulatedUnit::OnPodByte(std::uint8_t byte, std::uint64_t nowMs) {
  if (podDownload_) {
    // A sender that went quiet for longer than the download's time-out has given up on it.
    const std::uint64_t quietSince = std::max(podLastByteMs_, podWriteDoneMs_);
    if (nowMs <= quietSince || nowMs - quietSince <= podDownloadTimeoutMs_) {
      OnPodDownloadByte(byte, nowMs);
      return;
    }
    // The pod's loader is its application: with the download given up it is back at its normal
    // work and answers the application's handshake, so the next run can begin as any other.
    podDownload_.reset();
    podLine_.clear();
    Restart(Mode::kApplication, nowMs, 0);
    OnApplicationByte(byte, nowMs);
    return;
  }
  if (byte == '\n') return;
  if (byte != '\r') {
    podLine_.push_back(static_cast<char>(byte));
    if (podLine_.size() > kMaxPodLine) podLine_.clear();
    return;
  }
  std::string line = std::move(podLine_);
  podLine_.clear();
  receivedLines_.push_back(line);
  OnPodLine(line, nowMs);
}

void SimulatedUnit::OnPodLine(const std::string& line, std::uint64_t nowMs) {
  const std::string command = Trimmed(line);
  const int subModel = config_.podSubModel;
  unsigned long first = 0;
  unsigned long last = 0;
  unsigned code = 0;
  int sector = 0;
  char extra = 0;

  if (command.empty()) {
    // A nudge: the prompt, or how far a load from NVM has come.
    if (podLoading_ && nowMs < podLoadUntilMs_) {
      PodReply(":loading\r");
      return;
    }
    if (podLoading_) {
      podLoading_ = false;
      ++podLoads_;
    }
    PodReply(">");
  } else if (command == "*abt" || command == "Q") {
    // The break-in: whatever ran has stopped; the next empty line shows the prompt.
  } else if (command == "vers") {
    PodReply(VersionReply(subModel) + "\r");
  } else if (command == "xma") {
    const std::uint32_t free = config_.podFreeBytes.value_or(config_.podNvmSize);
    PodReply(subModel == 1 ? Format("%u\r", free) : Format("%u %u\r", free, config_.podSectorSize));
  } else if (subModel == 1 &&
             std::sscanf(command.c_str(), "xme 0x%lx 0x%x%c", &first, &code, &extra) == 2) {
    if (code != kNvmValidCodeFirst || first % kSubModel1Sector != 0) {
      PodReply("!erase refused\r");
      return;
    }
    ErasePodSector(static_cast<std::uint32_t>(first / kSubModel1Sector), kSubModel1Sector);
  } else if (subModel != 1 &&
             std::sscanf(command.c_str(), "xmc 0x%x %d%c", &code, &sector, &extra) == 2) {
    if (code != kNvmValidCodeFirst || sector < 0) {
      PodReply("!erase refused\r");
      return;
    }
    ErasePodSector(static_cast<std::uint32_t>(sector), config_.podSectorSize);
  } else if (command == "*CEXT") {
    // The end of an erase: the pod looks at the start of its NVM.
    const std::uint8_t seen = faults_.podNoSawFf ? 0x00 : PodNvm()[0];
    PodReply(Format("saw %02X\r", seen));
  } else if (std::sscanf(command.c_str(), "*CEXT 0x%lx 0x%lx%c", &first, &last, &extra) == 2) {
    std::vector<std::uint8_t>& nvm = PodNvm();
    if (first > last || last >= nvm.size()) {
      PodReply("!range\r");
      return;
    }
    std::uint16_t crc = PodCrcOf(subModel, nvm.data() + first, last - first + 1);
    if (faults_.podCrcMismatch) crc ^= 0x0001;
    PodReply(Format("0x%04X\r", crc), kCrcWorkMs);
  } else if (command.starts_with("bdld ")) {
    if (!StartPodDownload(command, nowMs)) PodReply("!bdld refused\r");
  } else if (command == "*LOAD" && subModel != 1) {
    podLoading_ = true;
    podLoadUntilMs_ = faults_.podLoadNeverEnds ? UINT64_MAX : nowMs + config_.podLoadMs;
    PodReply(":loading\r");
  } else {
    PodReply("?\r");
  }
}

void SimulatedUnit::ErasePodSector(std::uint32_t sector, std::uint32_t size) {
  std::vector<std::uint8_t>& nvm = PodNvm();
  const std::uint64_t from = std::uint64_t{sector} * size;
  if (size == 0 || from + size > nvm.size()) {
    PodReply("!no such sector\r");
    return;
  }
  std::fill_n(nvm.begin() + static_cast<std::ptrdiff_t>(from), size, 0xFF);
  PodReply(Format("erase done, sector %u\r", sector), config_.podEraseMs);
}

bool SimulatedUnit::StartPodDownload(const std::string& command, std::uint64_t nowMs) {
  unsigned device = 0;
  unsigned long offset = 0;
  unsigned long length = 0;
  unsigned timeoutMs = 0;
  char extra = 0;
  if (std::sscanf(command.c_str(), "bdld %u %lu %lu %u%c", &device, &offset, &length, &timeoutMs,
                  &extra) != 4 ||
      device != 4 || length == 0 || offset + length > PodNvm().size()) {
    return false;
  }
  podDownload_ = PodDownload{static_cast<std::uint32_t>(offset), {}};
  podDownloadLength_ = static_cast<std::uint32_t>(length);
  podDownloadTimeoutMs_ = timeoutMs;
  podLastByteMs_ = nowMs;
  podWrites_.clear();
  podBuffered_ = 0;
  PodReply(Format("ready for %lu bytes\r", length));
  return true;
}

void SimulatedUnit::OnPodDownloadByte(std::uint8_t byte, std::uint64_t nowMs) {
  // Chunks written by now have left the receive buffer.
  while (!podWrites_.empty() && podWrites_.front().doneMs <= nowMs) {
    podBuffered_ -= podWrites_.front().bytes;
    podWrites_.pop_front();
  }
  if (podBuffered_ >= kPodReceiveBuffer && !(senderHeedsXoff_ && senderHeedsXoff_())) {
    ++podBytesDuringXoff_;
    return;
  }
  ++podBuffered_;
  podLastByteMs_ = nowMs;
  PodDownload& download = *podDownload_;
  std::vector<std::uint8_t>& nvm = PodNvm();
  const std::size_t at = download.offset + download.bytes.size();
  nvm[at] &= byte;
  podHighWater_ = std::max(podHighWater_, at + 1);
  download.bytes.push_back(byte);

  const bool complete = download.bytes.size() == podDownloadLength_;
  const bool wholeChunk = download.bytes.size() % kChunk == 0;
  if (!wholeChunk && !complete) return;
  if (faults_.podChunkError != 0 && ++podChunks_ == faults_.podChunkError) {
    // Said at once, so that the sender's short look after the chunk finds it.
    podDownload_.reset();
    if (!faults_.silentBootloader) Send({'!', '\r'}, LineTimeMs(2));
    return;
  }
  // The sender waits while the chunk goes into the NVM. A chunk that came while another was
  // being written goes in beside it: the pod never falls further behind than one write, nor
  // sends its XON or its prompt later than one write after the chunk.
  const std::uint32_t chunkBytes =
      wholeChunk ? kChunk : static_cast<std::uint32_t>(download.bytes.size() % kChunk);
  podWriteDoneMs_ = std::max(podWriteDoneMs_, nowMs + config_.podChunkWriteMs);
  podWrites_.push_back({podWriteDoneMs_, chunkBytes});
  std::uint32_t writeMs = static_cast<std::uint32_t>(podWriteDoneMs_ - nowMs);
  if (wholeChunk && !faults_.silentBootloader) {
    Send({kXoff}, 0);
    Send({kXon}, writeMs);
    ++podXoffs_;
    writeMs += LineTimeMs(1);
  }
  if (complete) {
    podDownloads_.push_back(std::move(download));
    podDownload_.reset();
    PodReply(">", writeMs);
  }
}

}  // namespace tervane::sim
