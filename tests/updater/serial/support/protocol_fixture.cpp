/*
 * Builds the firmware images and the simulated bootloader that the protocol tests run against. The
 * fixture either writes a scrambled image file and has the window read its header, or fills the
 * header fields directly, and then opens the scripted COM3. The bootloader model hooks that line's
 * write callback, decodes each request frame, applies it to a memory map and schedules a framed
 * answer. Requests and erases are recorded along the way for tests to inspect.
 */
#include "tests/updater/serial/support/protocol_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "updater/core/firmware_image.h"
#include "updater/core/scramble.h"

namespace tervane::test {

// The last record holds whatever remains: 20 bytes from 0x800 with size 16 give 16 bytes at 0x800
// and 4 at 0x810. Empty input gives no records, and size must be above zero for the loop to
// advance.
std::vector<std::string> DataRecords(unsigned address, const std::vector<std::uint8_t>& bytes,
                                     std::size_t size) {
  std::vector<std::string> records;
  for (std::size_t at = 0; at < bytes.size(); at += size) {
    const std::size_t n = std::min(size, bytes.size() - at);
    records.push_back(
        Record(kRecordData, static_cast<unsigned>(address + at),
               std::vector<std::uint8_t>(bytes.begin() + at, bytes.begin() + at + n)));
  }
  return records;
}

std::vector<std::uint8_t> Pattern(std::size_t count, unsigned seed) {
  std::vector<std::uint8_t> bytes(count);
  // The cast keeps the low eight bits, so with seed 0 byte 37 is 259 - 256 = 3. As 7 is odd,
  // values repeat only after 256 bytes.
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return bytes;
}

namespace {

std::vector<std::string> HeaderLines(const ImageSpec& imageSpec) {
  char start[32], end[32];
  std::snprintf(start, sizeof start, "Offset: %04X", imageSpec.start);
  std::snprintf(end, sizeof end, "End Address: %04X", imageSpec.end);
  return {
      start,
      end,
      "DeviceID: " + std::to_string(imageSpec.deviceId),
      "Processor: PIC18TEST",
      "Reboot Cmd: " + imageSpec.reboot,
      "Probe Query: " + imageSpec.probe,
      "Error Response: " + imageSpec.errorReply,
      "Enable:   " + imageSpec.enable,
      imageSpec.crLf ? "CommandEndCode: D0A" : "CommandEndCode: D",
      "BootLoader Protocol: " + std::to_string(imageSpec.protocol),
  };
}

}  // namespace

ProtocolFixture::ProtocolFixture() : line(ports.Line(3)) {
  window.portList.chosenPort = 3;
}

void ProtocolFixture::UseImage(const ImageSpec& imageSpec, const std::vector<std::string>& records,
                               bool endRecord) {
  std::vector<std::string> lines = HeaderLines(imageSpec);
  lines.insert(lines.end(), records.begin(), records.end());
  if (endRecord) lines.push_back(":00000001FF");
  const std::string path = folder.Path("image.eec");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::string& plain : lines) out << ScrambleLine(plain) << "~\r\n";
  // Closing flushes the buffered text, so the open below sees the whole file.
  out.close();
  window.imageFileName = path;
  ASSERT_TRUE(window.image.Open(path));
  ASSERT_TRUE(window.image.ReadImageHeader());
  window.image.Close();
}

void ProtocolFixture::UseHeader(const ImageSpec& imageSpec) {
  ImageHeader& h = window.image.header();
  h.startAddress = imageSpec.start;
  h.endAddress = imageSpec.end;
  h.deviceId = static_cast<std::uint16_t>(imageSpec.deviceId);
  h.rebootCommand = imageSpec.reboot;
  h.probeCommand = imageSpec.probe;
  h.errorReply = imageSpec.errorReply;
  h.enableCommand = imageSpec.enable;
  h.commandEndCode = imageSpec.crLf ? 0xD0A : 0xD;
  h.commandLineEnding = imageSpec.crLf ? "\r\n" : "\r";
  h.BootLoaderProtocol = static_cast<std::uint16_t>(imageSpec.protocol);
  // Zero first, so a device id absent from the table, or another protocol, does not keep sizes
  // from an earlier call.
  h.writeBlockSize = h.eraseBlockSize = 0;
  if (imageSpec.protocol == kProtocolFramed1310) {
    for (const DeviceBlockSizes& entry : kDeviceTable1310) {
      if (entry.deviceId == imageSpec.deviceId) {
        h.writeBlockSize = entry.writeBlockSize;
        h.eraseBlockSize = entry.eraseBlockSize;
        break;
      }
    }
  } else if (imageSpec.protocol == kProtocolFramed851) {
    h.writeBlockSize = 8;
    h.eraseBlockSize = 64;
  }
}

// Each assertion returns from this function at the first failed step, so later steps never run on
// a port that did not open.
void ProtocolFixture::OpenPort() {
  ASSERT_EQ(window.serialPort.OpenPort("COM3"), 1);
  ASSERT_EQ(window.serialPort.ConfigureLink(), 1);
  ASSERT_EQ(window.serialPort.SetLinkTimeouts(), 1);
}

MiniBootloader::MiniBootloader(ScriptedLine& line, std::uint16_t protocol)
    : line_(line), protocol_(protocol) {
  // The callback keeps `this`, so the model must stay alive and in place while the line can still
  // be written to. It also takes precedence over queued replies.
  line_.onWrite = [this](std::span<const std::uint8_t> wire) { Handle(wire); };
}

namespace {

std::uint32_t Address(std::uint8_t lo, std::uint8_t hi, std::uint8_t upper) {
  // The low byte comes first: 0x00, 0x08, 0x01 give 0x010800.
  return lo | hi << 8 | static_cast<std::uint32_t>(upper) << 16;
}

}  // namespace

void MiniBootloader::Handle(std::span<const std::uint8_t> wire) {
  FrameReply frame;
  ReplyUnescaper unescaper(frame);
  ASSERT_EQ(unescaper.Feed(wire), ReplyUnescaper::Result::kComplete);
  ASSERT_TRUE(CheckReply(protocol_, frame)) << "request with a bad check";
  const bool is1310 = protocol_ == kProtocolFramed1310;
  // Framing around the body differs: a 12-byte frame leaves 8 body bytes under 1310 (1 before, 3
  // after) and 8 under the other layout (2 before, 2 after).
  const std::size_t bodyAt = is1310 ? 1 : 2;
  const std::size_t trailer = is1310 ? 3 : 2;
  std::vector<std::uint8_t> body(frame.bytes.begin() + bodyAt,
                                 frame.bytes.begin() + frame.length - trailer);
  // Recorded before the silence check, so unanswered requests are still visible to tests, although
  // they change neither `flash` nor `erases`.
  requests.push_back({body, std::vector<std::uint8_t>(wire.begin(), wire.end())});
  if (silentReplies > 0) {
    --silentReplies;
    return;
  }

  // Erase and write requests, and unknown commands, are answered with just the command byte.
  std::vector<std::uint8_t> reply = {body[0]};
  switch (body[0]) {
    case kCmdEraseFlash:
      // Erases are only logged; bytes already in `flash` keep their values. The count sits after
      // the address under 1310 and before it otherwise.
      if (is1310) {
        erases.emplace_back(Address(body[1], body[2], body[3]), body[5]);
      } else {
        erases.emplace_back(Address(body[2], body[3], body[4]), body[1]);
      }
      break;
    case kCmdWriteFlash851:
      if (!is1310) {
        const std::uint32_t at = Address(body[2], body[3], body[4]);
        for (std::size_t i = 5; i < body.size(); ++i) flash[at + i - 5] = body[i];
      }
      break;
    case kCmdWriteFlash1310:
      if (is1310) {
        const std::uint32_t at = Address(body[1], body[2], body[3]);
        for (std::size_t i = 6; i < body.size(); ++i) flash[at + i - 6] = body[i];
      }
      break;
    case kCmdReadFlash: {
      std::uint32_t at = 0;
      unsigned count = 0;
      if (is1310) {
        at = Address(body[1], body[2], body[3]);
        count = body[5] | body[6] << 8;
        // A 1310 read reply is data alone, while the other layout repeats the request body ahead
        // of the data.
        reply.clear();
      } else {
        at = Address(body[2], body[3], body[4]);
        count = body[1];
        reply = body;
      }
      // Only the data is shortened; a repeated request body still carries the count originally
      // asked for.
      if (readLimit) count = std::min(count, *readLimit);
      for (unsigned i = 0; i < count; ++i) {
        std::uint8_t byte = At(at + i);
        // Flips the lowest bit in the reply only, so 0xFF reads as 0xFE while the stored byte
        // stays intact.
        if (corruptAt && *corruptAt == at + i) byte ^= 0x01;
        reply.push_back(byte);
      }
      break;
    }
    default:
      break;
  }
  // Framing happens after any corruption, so a changed byte still travels in a frame built around
  // it.
  line_.Deliver(BuildFrame(protocol_, reply), 10);
}

}  // namespace tervane::test
