// Replies of the framed bootloaders (851, 8512, 1310). The bytes are: a protocol choice, a seed
// that cuts the rest into chunks and spaces them in time, then the bytes the unit sends back.
// They go through the updater's own decoder three ways and must agree: a ReplyUnescaper fed the
// whole stream, one fed the chunks, and ExchangeFrame collecting the chunks from a virtual COM
// port in virtual time. A complete reply goes through CheckReply (checked against the unit's
// own codec in sim/unit_codec) and the readers of the version and device ID fields. Last, the
// same chunks answer the read-back request of VerifyStep on the update window (built once, an
// image of the protocol with 64 bytes at 0x800): the block is taken only when the reply carries
// the image's bytes.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/reply_peer.h"
#include "fuzz/support/silent_views.h"
#include "platform/virtual/virtual_clock.h"
#include "platform/virtual/virtual_event_loop.h"
#include "platform/virtual/virtual_serial.h"
#include "sim/unit_codec.h"
#include "updater/core/firmware_image.h"
#include "updater/serial/frame_codec.h"
#include "updater/serial/framed_bootloader.h"
#include "updater/serial/serial_port.h"
#include "updater/window/update_window.h"

namespace {

using tervane::FrameReply;
using tervane::ReplyUnescaper;

constexpr std::uint16_t kProtocols[] = {tervane::kProtocolFramed851, tervane::kProtocolFramed8512,
                                        tervane::kProtocolFramed1310};

// A small deterministic generator of chunk sizes and gaps.
struct Chunker {
  std::uint32_t state;
  std::uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

struct Decoded {
  ReplyUnescaper::Result result = ReplyUnescaper::Result::kMore;
  FrameReply reply;
};

void Check(bool condition) {
  if (!condition) std::abort();
}

bool SameReply(const FrameReply& a, const FrameReply& b) {
  return a.length == b.length &&
         std::equal(a.bytes.begin(), a.bytes.begin() + static_cast<std::ptrdiff_t>(a.length),
                    b.bytes.begin());
}

// What the unit's codec says of a complete reply.
bool UnitAgrees(std::uint16_t protocol, const FrameReply& reply) {
  const std::size_t n = reply.length;
  if (n < 4) return false;
  const std::uint8_t* b = reply.bytes.data();
  if (protocol == tervane::kProtocolFramed1310) {
    if (b[0] != tervane::sim::kStx) return false;
    const std::uint16_t crc = tervane::sim::Crc16Xmodem(std::span(b + 1, n - 4));
    return b[n - 3] == (crc & 0xFF) && b[n - 2] == (crc >> 8);
  }
  if (b[0] != tervane::sim::kStx || b[1] != tervane::sim::kStx) return false;
  return tervane::sim::SumComplement(std::span(b + 2, n - 4)) == b[n - 2];
}

// A reply that passes the check, framed again by the unit's codec, decodes to itself.
void CheckRoundTrip(std::uint16_t protocol, const FrameReply& reply) {
  const bool is1310 = protocol == tervane::kProtocolFramed1310;
  const std::size_t bodyAt = is1310 ? 1 : 2;
  const std::size_t trailer = is1310 ? 3 : 2;
  if (reply.length < bodyAt + trailer) return;
  const std::span<const std::uint8_t> body(reply.bytes.data() + bodyAt,
                                           reply.length - bodyAt - trailer);
  const std::vector<std::uint8_t> framed =
      is1310 ? tervane::sim::Frame1310(body) : tervane::sim::Frame851(body);
  FrameReply again;
  ReplyUnescaper unescaper(again);
  Check(unescaper.Feed(framed) == ReplyUnescaper::Result::kComplete);
  Check(SameReply(again, reply));
  Check(tervane::CheckReply(protocol, again));
}

void CheckFields(std::uint16_t protocol, const FrameReply& reply) {
  const bool is1310 = protocol == tervane::kProtocolFramed1310;
  std::int8_t major = 0, minor = 0;
  const std::size_t majorAt = is1310 ? 3 : 5;
  const bool haveVersion = tervane::ReadBootloaderVersion(protocol, reply, major, minor);
  Check(haveVersion == (reply.length > majorAt && reply.length > 4));
  if (haveVersion) {
    Check(static_cast<std::uint8_t>(major) == reply.bytes[majorAt]);
    Check(static_cast<std::uint8_t>(minor) == reply.bytes[4]);
  }
  std::uint8_t lo = 0, hi = 0;
  const std::size_t loAt = is1310 ? 1 : 7;
  const bool haveId = tervane::ReadDeviceIdBytes(protocol, reply, lo, hi);
  Check(haveId == (reply.length > loAt + 1));
  if (haveId) Check(lo == reply.bytes[loAt] && hi == reply.bytes[loAt + 1]);
}

std::uint8_t FirmwareByte(std::size_t i) {
  return static_cast<std::uint8_t>(i * 37 + 11);
}

// The update window with its port open on COM3 and an image of each protocol: 64 bytes of
// firmware at 0x800, read back as one block.
struct VerifyFixture {
  static constexpr std::uint32_t kStart = 0x800;
  static constexpr std::size_t kBytes = 64;

  VerifyFixture() {
    for (std::uint16_t protocol : kProtocols) {
      tervane::image_tool::PackOptions options;
      options.protocol = protocol;
      options.deviceId = 674;
      options.name = "PIC24FJ64";
      options.startAddress = kStart;
      options.endAddress = 0xFFF;
      options.endCode = 0xD;
      options.probe = ":00GAR";
      options.enable = ":00ENA";
      options.reboot = ":00RST";
      options.errorReply = "?";
      std::vector<std::pair<std::uint32_t, std::uint8_t>> firmware;
      for (std::size_t i = 0; i < kBytes; ++i) {
        firmware.emplace_back(kStart + static_cast<std::uint32_t>(i), FirmwareByte(i));
      }
      images.push_back(folder.Path("verify" + std::to_string(protocol) + ".eec"));
      tervane::fuzz::PackFixtureImage(images.back(), options, firmware);
    }
    ports.AddPort(3);
    if (window.serialPort.OpenPort("COM3") != 1 || window.serialPort.ConfigureLink() != 1 ||
        window.serialPort.SetLinkTimeouts() != 1) {
      std::abort();
    }
  }

  tervane::fuzz::FixtureFolder folder;
  std::vector<std::string> images;
  tervane::platform::VirtualClock clock;
  tervane::platform::VirtualEventLoop loop{clock};
  tervane::platform::VirtualSerialPorts ports{clock};
  tervane::fuzz::QuietWindowView view;
  tervane::fuzz::QuietPortDialogView portDialog;
  tervane::CNvFirmwareUpdaterDlg window{view, portDialog, loop, ports};
};

// The first read-back block of the image of `protocol`, answered by the chunks.
void CheckReadBack(std::size_t protocolIndex,
                   const std::vector<std::span<const std::uint8_t>>& chunks,
                   const std::vector<std::uint32_t>& gaps, const Decoded& whole) {
  static VerifyFixture& fixture = *new VerifyFixture;
  tervane::CNvFirmwareUpdaterDlg& window = fixture.window;
  const std::uint16_t protocol = kProtocols[protocolIndex];
  window.imageFileName = fixture.images[protocolIndex];
  window.phase = tervane::PhaseState{};
  window.phase.phaseInit = true;
  window.phase.phaseOk = 1;
  std::uint32_t landAt = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    landAt += gaps[i];
    fixture.ports.SendFromUnit(3, std::vector<std::uint8_t>(chunks[i].begin(), chunks[i].end()),
                               landAt);
  }
  const int finished = tervane::VerifyStep(window);
  if (finished == 0 && window.phase.phaseOk != 0) {
    // The block was taken: the reply passed its check and carries the image's bytes.
    const bool is1310 = protocol == tervane::kProtocolFramed1310;
    const std::size_t dataAt = is1310 ? 1 : 7;
    Check(whole.result == ReplyUnescaper::Result::kComplete);
    Check(tervane::CheckReply(protocol, whole.reply));
    Check(whole.reply.length >= dataAt + VerifyFixture::kBytes + (is1310 ? 3 : 2));
    for (std::size_t i = 0; i < VerifyFixture::kBytes; ++i) {
      Check(whole.reply.bytes[dataAt + i] == FirmwareByte(i));
    }
  }
  window.image.Close();
  // Whatever is still on its way lands and is dropped before the next input.
  fixture.clock.AdvanceTo(fixture.clock.NowMs() + landAt + 5000);
  window.serialPort.Purge(tervane::platform::kPurgeAll);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tervane::fuzz::FuzzBytes input(data, size);
  const std::size_t protocolIndex = input.Choice(3);
  const std::uint16_t protocol = kProtocols[protocolIndex];
  Chunker chunker{input.Word() | 0x10000u};
  const std::span<const std::uint8_t> stream = input.Rest();

  // The whole stream at once.
  Decoded whole;
  {
    ReplyUnescaper unescaper(whole.reply);
    whole.result = unescaper.Feed(stream);
  }
  // The same in chunks: a DLE at the end of a chunk escapes the next chunk's first byte.
  std::vector<std::span<const std::uint8_t>> chunks;
  std::vector<std::uint32_t> gaps;
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t length = std::min<std::size_t>(1 + chunker.Next() % 24, stream.size() - at);
    chunks.push_back(stream.subspan(at, length));
    // Mostly short gaps; now and then one past the updater's wait for the next part.
    const std::uint32_t pick = chunker.Next() % 16;
    gaps.push_back(pick == 0 ? 1200 : pick * 5);
    at += length;
  }
  Decoded chunked;
  {
    ReplyUnescaper unescaper(chunked.reply);
    for (const auto& chunk : chunks) {
      chunked.result = unescaper.Feed(chunk);
      if (chunked.result != ReplyUnescaper::Result::kMore) break;
    }
  }
  Check(chunked.result == whole.result);
  Check(SameReply(chunked.reply, whole.reply));
  Check(whole.reply.length <= tervane::kMaxFrameReply);

  if (whole.result == ReplyUnescaper::Result::kComplete) {
    Check(whole.reply.length >= 1 &&
          whole.reply.bytes[whole.reply.length - 1] == tervane::kFrameEtx);
    for (std::uint16_t each : kProtocols) {
      const bool ok = tervane::CheckReply(each, whole.reply);
      Check(ok == UnitAgrees(each, whole.reply));
      if (ok) CheckRoundTrip(each, whole.reply);
    }
  }
  CheckFields(protocol, whole.reply);

  // The exchange over a port: the request goes out, the chunks land at their instants.
  tervane::platform::VirtualClock clock;
  tervane::platform::VirtualSerialPorts ports(clock);
  static tervane::fuzz::SilentMessageView view;
  ports.AddPort(3);
  tervane::CSerialPort port(ports, clock, view);
  Check(port.OpenPort("COM3") == 1 && port.ConfigureLink() == 1 && port.SetLinkTimeouts() == 1);
  std::uint32_t landAt = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    landAt += gaps[i];
    ports.SendFromUnit(3, std::vector<std::uint8_t>(chunks[i].begin(), chunks[i].end()), landAt);
  }
  FrameReply reply;
  const int exchanged =
      tervane::ExchangeFrame(port, clock, protocol, tervane::VersionRequest(protocol), reply);
  // Each wait is bounded: the exchange ends within the last landing plus one wait.
  Check(clock.NowMs() <=
        landAt + tervane::kFrameReplyDelayMs + 2 * tervane::kFrameReplyByteTimeoutMs);
  if (exchanged == 1) {
    // Success only for a whole reply that passes the check, and it is the reply decoded.
    Check(whole.result == ReplyUnescaper::Result::kComplete);
    Check(tervane::CheckReply(protocol, whole.reply));
    Check(SameReply(reply, whole.reply));
  } else if (whole.result == ReplyUnescaper::Result::kComplete &&
             tervane::CheckReply(protocol, whole.reply)) {
    // A good reply is refused only when a part of it came after the updater stopped waiting.
    bool lateChunk = false;
    for (std::size_t i = 0; i < gaps.size(); ++i) lateChunk |= gaps[i] > 1000;
    Check(lateChunk);
  }

  CheckReadBack(protocolIndex, chunks, gaps, whole);
  return 0;
}
