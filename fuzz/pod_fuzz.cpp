// The control pod (protocols 100 and 150), a whole conversation. The bytes are: a choice of the
// image's protocol, then the unit's side of the update: the updater's window runs its serial
// update sequencer (probe, enable, reboot, then the NVM loader: attach, "vers", "xma", erase,
// transfer, CRC check, valid code, load) on a VirtualSerialPorts port in virtual time, and each
// request the updater sends (what it writes before its next wait) is answered with the next
// answer taken off the input; see PodAnswer for its form. The update must end within its
// bounded virtual time, and "Update Complete!" must never be logged unless the pod's answer to
// the CRC request named the CRC of the data file as the pod computes it, the whole data file
// went out after the download command, and the valid code went out last.

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/reply_peer.h"
#include "platform/virtual/virtual_event_loop.h"
#include "platform/virtual/virtual_serial.h"
#include "sim/unit_codec.h"
#include "updater/core/command_line.h"
#include "updater/serial/nvm_valid_codes.h"
#include "updater/window/serial_update_sequencer.h"
#include "updater/window/update_window.h"

namespace {

using tervane::fuzz::FuzzBytes;
using Step = tervane::SerialUpdateSequencer::Step;

constexpr std::size_t kDataFileSize = 300;  // three chunks
constexpr std::uint64_t kRunLimitMs = 60 * 60 * 1000;

void Check(bool condition) {
  if (!condition) std::abort();
}

// As the image tool writes it: the valid code of sub-models 1 and 2, low byte first, then data
// (without CR, so that no data byte reads as the end of a line).
std::vector<std::uint8_t> DataFile() {
  std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(tervane::kNvmValidCodeFirst),
                                     static_cast<std::uint8_t>(tervane::kNvmValidCodeFirst >> 8)};
  for (std::size_t i = 2; i < kDataFileSize; ++i) {
    const auto byte = static_cast<std::uint8_t>(i * 13 + 5);
    bytes.push_back(byte == '\r' ? 0x0E : byte);
  }
  return bytes;
}

// The pod's CRCs, bit by bit: reflected, from 0xFFFF, no final XOR; sub-model 1 by 0x8408, the
// DSPA5 pods by 0xA001. Over the file as downloaded: its first two bytes as 0xFF.
std::uint16_t PodCrc(int subModel) {
  std::vector<std::uint8_t> bytes = DataFile();
  bytes[0] = bytes[1] = 0xFF;
  const std::uint16_t polynomial = subModel == 1 ? 0x8408 : 0xA001;
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ polynomial)
                      : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  return crc;
}

std::string Hex4(std::uint16_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X\r", value);
  return text;
}

// The data file, found by the name in the image header: an absolute path short enough for it
// (19 characters), one per process.
class DataFileFixture {
 public:
  DataFileFixture() : name_("/tmp/tv" + std::to_string(getpid()) + ".nvm") {
    std::FILE* file = std::fopen(name_.c_str(), "wb");
    const std::vector<std::uint8_t> bytes = DataFile();
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
    std::fclose(file);
  }
  ~DataFileFixture() { std::remove(name_.c_str()); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

const std::string kProbe = tervane::sim::WithLineChecksum(":00GAR");
const std::string kEnable = tervane::sim::WithLineChecksum(":00ENA");
const std::string kReboot = tervane::sim::WithLineChecksum(":00RST");

// The images of both protocols.
const std::string& ImagePath(int protocol) {
  static DataFileFixture dataFile;
  static tervane::fuzz::FixtureFolder folder;
  auto make = [](int number) {
    tervane::image_tool::PackOptions options;
    options.protocol = static_cast<std::uint32_t>(number);
    options.name = dataFile.name();
    options.endCode = 0xD;
    options.probe = kProbe;
    options.enable = kEnable;
    options.reboot = kReboot;
    options.errorReply = "?";
    const std::string path = folder.Path("pod" + std::to_string(number) + ".eec");
    tervane::fuzz::PackFixtureImage(path, options, {});
    return path;
  };
  static const std::string image100 = make(100);
  static const std::string image150 = make(150);
  return protocol == 100 ? image100 : image150;
}

// An answer of the pod (or of its unit's application): a control byte c (0xFF or the end of
// the input: silence); it lands (c & 0x3F) * 20 ms later, in two parts 30 ms apart when bit 6
// is set. With bit 7 clear the answer is raw bytes (a length byte, that many bytes); with it
// set it is one of the texts below, picked by the next byte.
class PodAnswers {
 public:
  explicit PodAnswers(FuzzBytes& input) : input_(input) {}

  void Answer(const std::vector<std::uint8_t>& request,
              const tervane::platform::VirtualSerialPeer::Sender& send) {
    const std::string text(request.begin(), request.end());
    if (text.starts_with("xme ") || text.starts_with("xmc ")) ++eraseRequests_;
    const bool crcRequest = text.starts_with("*CEXT 0x");
    if (input_.empty()) return;
    const std::uint8_t control = input_.Byte();
    if (control == 0xFF) return;
    std::vector<std::uint8_t> answer;
    if (control & 0x80) {
      const std::string picked = Pick(input_.Byte());
      answer.assign(picked.begin(), picked.end());
    } else {
      answer = input_.Bytes(160);
    }
    if (crcRequest) crcAnswers_.emplace_back(answer.begin(), answer.end());
    const std::uint32_t delayMs = (control & 0x3Fu) * 20u;
    tervane::fuzz::SendAnswer(send, std::move(answer), delayMs, (control & 0x40) != 0);
  }

  const std::vector<std::string>& crcAnswers() const { return crcAnswers_; }

 private:
  std::string Pick(std::uint8_t which) const {
    switch (which % 13) {
      case 0:
        return ">";
      case 1:
        return tervane::sim::WithLineChecksum(":00GAR=00") + "\r";
      case 2:
        return tervane::sim::WithLineChecksum(":00ENA=OK") + "\r";
      case 3:
        return ":1.4.2 DSPA VexoCP\r";
      case 4:
        return "VexoCP DSPA5 V2.1.0\r";
      case 5:
        return "65536 4096\r";
      case 6:
        return "erase done, sector " + std::to_string(eraseRequests_ - 1) + "\r";
      case 7:
        return "saw FF\r";
      case 8:
        return Hex4(PodCrc(1));
      case 9:
        return Hex4(PodCrc(2));
      case 10:
        return ":loading\r";
      case 11:
        return "!refused\r";
      default:
        return "?\r";
    }
  }

  FuzzBytes& input_;
  int eraseRequests_ = 0;
  std::vector<std::string> crcAnswers_;
};

bool Ended(const tervane::CNvFirmwareUpdaterDlg& window,
           const tervane::fuzz::QuietWindowView& view) {
  if (window.running) {
    return window.UpdateStep == Step::kEnd || window.UpdateStep == Step::kEndAfterRestart;
  }
  return window.UpdateStep == Step::kUploadDone || !view.startEnabled();
}

// The CRC a pod's answer names: "0x" and hexadecimal digits, of which the low 16 bits count.
std::optional<std::uint16_t> NamedCrc(const std::string& answer) {
  if (answer.size() < 3 || answer[0] != '0' || (answer[1] != 'x' && answer[1] != 'X')) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  std::size_t at = 2;
  for (; at < answer.size() && std::isxdigit(static_cast<unsigned char>(answer[at])); ++at) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(answer[at])));
    value = (value << 4) | static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  if (at == 2) return std::nullopt;
  return static_cast<std::uint16_t>(value & 0xFFFF);
}

// Whether `heard` holds `part` at or after `from`; the position after it, or npos.
std::size_t Find(const std::vector<std::uint8_t>& heard, const std::string& part,
                 std::size_t from = 0) {
  const std::string text(heard.begin(), heard.end());
  const std::size_t at = text.find(part, from);
  return at == std::string::npos ? at : at + part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzBytes input(data, size);
  const int protocol = input.Bool() ? 150 : 100;
  const std::string& image = ImagePath(protocol);

  tervane::platform::VirtualClock clock;
  tervane::platform::VirtualEventLoop loop(clock);
  tervane::platform::VirtualSerialPorts ports(clock);
  tervane::fuzz::QuietWindowView view;
  tervane::fuzz::QuietPortDialogView portDialog;
  PodAnswers answers(input);
  std::vector<std::uint8_t> heard;
  tervane::fuzz::RequestSerialPeer pod(
      clock, [&](const std::vector<std::uint8_t>& request,
                 const tervane::platform::VirtualSerialPeer::Sender& send) {
        heard.insert(heard.end(), request.begin(), request.end());
        answers.Answer(request, send);
      });
  ports.AddPort(3, &pod);
  {
    tervane::CNvFirmwareUpdaterDlg window(view, portDialog, loop, ports);
    const char* argv[] = {"TervaneUpdate", "COM3", image.c_str()};
    window.ApplyLaunch(tervane::ParseCommandLine(3, argv));
    window.OnInitDialog();
    Check(loop.RunUntil([&] { return Ended(window, view); }, kRunLimitMs));
    loop.RunFor(tervane::CNvFirmwareUpdaterDlg::kStepPeriodMs);

    if (window.catalogue.LogText().find("Update Complete!") != std::string::npos) {
      // The pod confirmed the CRC of what it stored.
      const int subModel = window.nvm.subModel;
      Check(subModel == 1 || subModel == 2);
      bool confirmed = false;
      for (const std::string& answer : answers.crcAnswers()) {
        const std::optional<std::uint16_t> named = NamedCrc(answer);
        confirmed |= named && *named == PodCrc(subModel);
      }
      Check(confirmed);
      // The data file went out whole after its download command (its valid code as 0xFF
      // 0xFF), and the valid code after the CRC request.
      std::vector<std::uint8_t> file = DataFile();
      const std::uint8_t validCode[2] = {file[0], file[1]};
      file[0] = file[1] = 0xFF;
      const std::size_t dataAt =
          Find(heard, "bdld 4 0 " + std::to_string(kDataFileSize) + " 2000\r");
      Check(dataAt != std::string::npos);
      Check(heard.size() >= dataAt + file.size() &&
            std::equal(file.begin(), file.end(),
                       heard.begin() + static_cast<std::ptrdiff_t>(dataAt)));
      const std::size_t codeAt = Find(heard, "bdld 4 0 2 2000\r", Find(heard, "*CEXT 0x"));
      Check(codeAt != std::string::npos && heard.size() >= codeAt + 2 &&
            heard[codeAt] == validCode[0] && heard[codeAt + 1] == validCode[1]);
    }
  }
  ports.AttachPeer(3, nullptr);
  return 0;
}
