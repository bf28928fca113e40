// Replies of the raw-byte (1094) bootloader, a whole conversation. The bytes are the unit's
// side of the update: the updater's window runs its serial update sequencer (probe, enable,
// reboot, then the raw steps: device ID, row 0 read, row writes, the seven CM entries, reset)
// on a VirtualSerialPorts port in virtual time, and each request the updater sends (what it
// writes before its next wait: a command line, a command, one part of a row) is answered with
// the next answer taken off the input: a control byte c (0xFF or the end of the input:
// silence), landing (c & 0x3F) * 20 ms later, in two parts 30 ms apart when bit 6 is set; with
// bit 7 clear the answer is raw bytes (a length byte, that many bytes), with it set one of the
// unit's own replies picked by the next byte (acknowledgement, device ID, row 0, another ID,
// the application's replies). The update must end within its bounded virtual time, and it must
// never reach the unit's reset as a success unless the unit was the image's device, every row
// of the image was written, and enough acknowledgements came for the rows and the CM entries.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/reply_peer.h"
#include "platform/virtual/virtual_event_loop.h"
#include "platform/virtual/virtual_serial.h"
#include "sim/unit_codec.h"
#include "updater/core/command_line.h"
#include "updater/serial/raw_byte_bootloader.h"
#include "updater/window/serial_update_sequencer.h"
#include "updater/window/update_window.h"

namespace {

using tervane::fuzz::FuzzBytes;
using Step = tervane::SerialUpdateSequencer::Step;

constexpr std::uint16_t kDeviceId = 0x2345;
constexpr std::uint32_t kRowBytes = 128;  // in the image's byte addresses
constexpr std::uint32_t kFirstRow = 28;
constexpr std::uint32_t kLastRow = 29;
constexpr std::uint64_t kRunLimitMs = 60 * 60 * 1000;

void Check(bool condition) {
  if (!condition) std::abort();
}

const std::string kProbe = tervane::sim::WithLineChecksum(":00GAR");
const std::string kEnable = tervane::sim::WithLineChecksum(":00ENA");
const std::string kReboot = tervane::sim::WithLineChecksum(":00RST");

// Rows 28 and 29 (the first after the bootloader's own) as a 1094 image holds them: byte
// address 2 x program address, four bytes an instruction, the fourth the phantom byte 0x00.
const std::string& ImagePath() {
  static tervane::fuzz::FixtureFolder folder;
  static const std::string path = [] {
    std::vector<std::pair<std::uint32_t, std::uint8_t>> firmware;
    for (std::uint32_t r = kFirstRow; r <= kLastRow; ++r) {
      for (std::uint32_t k = 0; k < 32; ++k) {
        const std::uint32_t at = r * kRowBytes + 4 * k;
        for (std::uint32_t j = 0; j < 3; ++j) {
          firmware.emplace_back(at + j, static_cast<std::uint8_t>(r * 7 + k * 13 + j * 101 + 1));
        }
        firmware.emplace_back(at + 3, 0x00);
      }
    }
    tervane::image_tool::PackOptions options;
    options.protocol = tervane::kProtocolRawRows;
    options.deviceId = kDeviceId;
    options.name = "PIC24RAW";
    options.startAddress = 0;
    options.endAddress = 0x7FFF;
    options.endCode = 0xD;
    options.probe = kProbe;
    options.enable = kEnable;
    options.reboot = kReboot;
    options.errorReply = "?";
    const std::string image = folder.Path("raw.eec");
    tervane::fuzz::PackFixtureImage(image, options, firmware);
    return image;
  }();
  return path;
}

class RawAnswers {
 public:
  explicit RawAnswers(FuzzBytes& input) : input_(input) {}

  void Answer(const std::vector<std::uint8_t>& request,
              const tervane::platform::VirtualSerialPeer::Sender& send) {
    if (request.size() == 4 && request[0] == tervane::kRawCmdWriteRow) {
      rowsWritten_.insert(request[1] | request[2] << 8 | request[3] << 16);
    }
    if (input_.empty()) return;
    const std::uint8_t control = input_.Byte();
    if (control == 0xFF) return;
    std::vector<std::uint8_t> answer = (control & 0x80) ? Pick(input_.Byte()) : input_.Bytes(120);
    acks_ += static_cast<std::size_t>(std::count(answer.begin(), answer.end(), tervane::kRawAck));
    const std::uint32_t delayMs = (control & 0x3Fu) * 20u;
    tervane::fuzz::SendAnswer(send, std::move(answer), delayMs, (control & 0x40) != 0);
  }

  const std::set<std::uint32_t>& rowsWritten() const { return rowsWritten_; }
  std::size_t acks() const { return acks_; }

 private:
  static std::vector<std::uint8_t> Text(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }
  static std::vector<std::uint8_t> Pick(std::uint8_t which) {
    switch (which % 6) {
      case 0:
        return {tervane::kRawAck};
      case 1:
        return {kDeviceId & 0xFF, kDeviceId >> 8, 0, 0, 0, 0, 0, 0};
      case 2: {
        std::vector<std::uint8_t> row(96);
        for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(i * 5 + 3);
        return row;
      }
      case 3:
        return {0x46, 0x23, 0, 0, 0, 0, 0, 0};
      case 4:
        return Text(tervane::sim::WithLineChecksum(":00GAR=00") + "\r");
      default:
        return Text(tervane::sim::WithLineChecksum(":00ENA=OK") + "\r");
    }
  }

  FuzzBytes& input_;
  std::set<std::uint32_t> rowsWritten_;
  std::size_t acks_ = 0;
};

bool Ended(const tervane::CNvFirmwareUpdaterDlg& window,
           const tervane::fuzz::QuietWindowView& view) {
  if (window.running) {
    return window.UpdateStep == Step::kEnd || window.UpdateStep == Step::kEndAfterRestart;
  }
  return window.UpdateStep == Step::kUploadDone || !view.startEnabled();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& image = ImagePath();
  FuzzBytes input(data, size);

  tervane::platform::VirtualClock clock;
  tervane::platform::VirtualEventLoop loop(clock);
  tervane::platform::VirtualSerialPorts ports(clock);
  tervane::fuzz::QuietWindowView view;
  tervane::fuzz::QuietPortDialogView portDialog;
  RawAnswers answers(input);
  tervane::fuzz::RequestSerialPeer unit(
      clock, [&](const std::vector<std::uint8_t>& request,
                 const tervane::platform::VirtualSerialPeer::Sender& send) {
        answers.Answer(request, send);
      });
  ports.AddPort(3, &unit);
  {
    tervane::CNvFirmwareUpdaterDlg window(view, portDialog, loop, ports);
    const char* argv[] = {"TervaneUpdate", "COM3", image.c_str()};
    window.ApplyLaunch(tervane::ParseCommandLine(3, argv));
    window.OnInitDialog();
    Check(loop.RunUntil([&] { return Ended(window, view); }, kRunLimitMs));

    // The reset that follows a programmed unit: "Programming Complete!", then the reset's
    // "Rebooting System!" as the last line and the bar at 100.
    const std::string& log = window.catalogue.LogText();
    const std::size_t programmed = log.find("Programming Complete!");
    if (programmed != std::string::npos && window.Progress() == 100 &&
        log.ends_with("Rebooting System!\r\n")) {
      Check(window.image.header().deviceId == kDeviceId);
      for (std::uint32_t r = kFirstRow; r <= kLastRow; ++r) {
        Check(answers.rowsWritten().count(r * 64) == 1);
      }
      Check(answers.acks() >= answers.rowsWritten().size() + tervane::kRawConfigEntries);
    }
    loop.RunFor(tervane::CNvFirmwareUpdaterDlg::kStepPeriodMs);
  }
  ports.AttachPeer(3, nullptr);
  return 0;
}
