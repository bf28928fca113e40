// The unit application's text replies. The bytes are: a reply line that goes straight through
// AcceptProbeReply, AcceptEnableReply and ApplyUnitAddress (on the update window, its image
// header as the image file gave it), then a line-ending choice and the unit's answers to
// SendCommandLine (the probe command) and to SendUploadLine (a command body from the input,
// answered "Rxd", "Busy" or anything) over a VirtualSerialPorts port in virtual time. Each
// request the updater sends (what it writes before its next wait) is answered with the next
// answer taken off the input: a control byte c (0xFF or the end of the input: silence), landing
// (c & 0x7F) * 10 ms later, in two parts 30 ms apart when bit 7 is set; then a length byte and
// that many bytes. The window, its port and the clock are built once and kept between inputs.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/reply_peer.h"
#include "platform/virtual/virtual_event_loop.h"
#include "platform/virtual/virtual_serial.h"
#include "sim/unit_codec.h"
#include "updater/serial/unit_handshake.h"
#include "updater/window/update_window.h"

namespace {

using tervane::fuzz::FuzzBytes;

void Check(bool condition) {
  if (!condition) std::abort();
}

FuzzBytes* currentInput = nullptr;

void Answer(const std::vector<std::uint8_t>&,
            const tervane::platform::VirtualSerialPeer::Sender& send) {
  if (!currentInput || currentInput->empty()) return;
  const std::uint8_t control = currentInput->Byte();
  if (control == 0xFF) return;
  std::vector<std::uint8_t> answer = currentInput->Bytes(160);
  const std::uint32_t delayMs = (control & 0x7Fu) * 10u;
  tervane::fuzz::SendAnswer(send, std::move(answer), delayMs, (control & 0x80) != 0);
}

// The window with a 1310 image's header (commands addressed to unit 00, error reply "?") and
// its port open on COM3, where the input answers.
struct Fixture {
  Fixture() {
    tervane::image_tool::PackOptions options;
    options.protocol = 1310;
    options.deviceId = 674;
    options.name = "PIC24FJ64";
    options.startAddress = 0x800;
    options.endAddress = 0xFFF;
    options.endCode = 0xD;
    options.probe = tervane::sim::WithLineChecksum(":00GAR");
    options.enable = tervane::sim::WithLineChecksum(":00PWD=123456");
    options.reboot = tervane::sim::WithLineChecksum(":00RST");
    options.errorReply = "?";
    const std::string path = folder.Path("app.eec");
    tervane::fuzz::PackFixtureImage(path, options, {{0x800, 0x12}});
    ports.AddPort(3, &unit);
    if (!window.image.Open(path) || !window.image.ReadImageHeader()) std::abort();
    header = window.image.header();
    if (window.serialPort.OpenPort("COM3") != 1 || window.serialPort.ConfigureLink() != 1 ||
        window.serialPort.SetLinkTimeouts() != 1) {
      std::abort();
    }
  }

  // Lands whatever is still on its way, unanswered, and empties the port.
  void Settle() {
    currentInput = nullptr;
    clock.AdvanceTo(clock.NowMs() + 10000);
    window.serialPort.Purge(tervane::platform::kPurgeAll);
  }

  tervane::fuzz::FixtureFolder folder;
  tervane::platform::VirtualClock clock;
  tervane::platform::VirtualEventLoop loop{clock};
  tervane::platform::VirtualSerialPorts ports{clock};
  tervane::fuzz::RequestSerialPeer unit{clock, Answer};
  tervane::fuzz::QuietWindowView view;
  tervane::fuzz::QuietPortDialogView portDialog;
  tervane::CNvFirmwareUpdaterDlg window{view, portDialog, loop, ports};
  tervane::ImageHeader header;
};

void CheckUnitAddress(tervane::CNvFirmwareUpdaterDlg& window, const tervane::ImageHeader& original,
                      const std::string& reply) {
  tervane::ImageHeader& header = window.image.header();
  header = original;
  window.unitAddress[0] = window.unitAddress[1] = '0';
  const bool accepted = tervane::AcceptProbeReply(reply, header);
  tervane::AcceptEnableReply(reply, header);
  const int learned = tervane::ApplyUnitAddress(window, reply);
  Check(learned == (accepted && reply.size() >= 9 ? 1 : 0));
  if (!learned) {
    Check(header.rebootCommand == original.rebootCommand);
    return;
  }
  Check(window.unitAddress[0] == reply[7] && window.unitAddress[1] == reply[8]);
  // A re-addressed command keeps its length and carries a checksum the unit accepts.
  Check(header.rebootCommand.size() == original.rebootCommand.size());
  for (const std::string& command : {header.rebootCommand, header.enableCommand}) {
    Check(tervane::sim::LineChecksum(command.substr(0, command.size() - 2)) ==
          command.substr(command.size() - 2));
  }
  // The reboot command is re-addressed only when its characters 7 and 8 differ from the
  // address; then it carries the address in characters 1 and 2.
  if (header.rebootCommand != original.rebootCommand) {
    Check(header.rebootCommand[1] == reply[7] && header.rebootCommand[2] == reply[8]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture& fixture = *new Fixture;
  tervane::CNvFirmwareUpdaterDlg& window = fixture.window;
  FuzzBytes input(data, size);

  CheckUnitAddress(window, fixture.header, input.Text(120));
  window.image.header() = fixture.header;
  window.unitAddress[0] = window.unitAddress[1] = '0';

  currentInput = &input;
  const bool crLf = input.Bool();
  std::string reply;
  const std::uint64_t start = fixture.clock.NowMs();
  Check(tervane::SendCommandLine(window.serialPort, fixture.clock, crLf ? "\r\n" : "\r",
                                 fixture.header.probeCommand, reply) == 1);
  // Five tries to send, the pause, and the reply's window, with a little for the last read.
  Check(fixture.clock.NowMs() - start <= 5 * tervane::kCommandSendLimitMs +
                                             tervane::kCommandReplyPauseMs +
                                             tervane::kCommandReplyWindowMs + 2);
  Check(reply.size() <= tervane::kMaxCommandReply);
  Check(reply.empty() || reply[0] != '\0');
  // The reply ends at its line end: nothing of a later line is kept.
  for (std::size_t i = 0; i + 1 < reply.size(); ++i) {
    Check(reply[i] != '\n' && (crLf || reply[i] != '\r'));
  }

  const int uploaded = tervane::SendUploadLine(window, input.Text(60));
  Check(uploaded == tervane::kUploadLineTaken || uploaded == tervane::kUploadLineRefused ||
        uploaded == tervane::kUploadLineBusy);
  fixture.Settle();
  return 0;
}
