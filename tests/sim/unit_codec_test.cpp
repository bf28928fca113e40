/*
 * Checks both wire formats of the simulated unit against literal bytes: text command lines with a
 * two-digit checksum, and binary frames with start, escape and end bytes. The frame builders
 * compute the check bytes over the plain body and only then escape body and check bytes.
 * FrameReceiver goes the other way one byte at a time: it removes start bytes and escapes but
 * leaves the check bytes in the frame, without judging them. It keeps its state between calls, so
 * a frame may arrive in pieces.
 */
#include "sim/unit_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tervane::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(LineChecksumTest, KnownLinesAndRoundTrip) {
  // The colon is left out of the sum: 0x30 + 0x31 + 0x41 + 0x42 = 0xE4, and 0x100 - 0xE4 = 0x1C.
  EXPECT_EQ(WithLineChecksum(":01AB"), ":01AB1C");
  EXPECT_EQ(WithLineChecksum(":00AB"), ":00AB1D");
  // A sum that is already 0 modulo 256 gives "00", not "100".
  EXPECT_EQ(LineChecksum(":\x80\x80"), "00");

  CommandLineParts parts;
  ASSERT_TRUE(SplitCommandLine(":01AB1C", parts));
  EXPECT_EQ(parts.address, "01");
  EXPECT_EQ(parts.body, "AB");
  EXPECT_TRUE(parts.checksumOk);
  // A wrong checksum still splits and is reported only through checksumOk, so callers must look at
  // both results.
  ASSERT_TRUE(SplitCommandLine(":01AB1D", parts));
  EXPECT_FALSE(parts.checksumOk);
  // Lowercase hexadecimal still reads.
  ASSERT_TRUE(SplitCommandLine(WithLineChecksum(":01PWD=42"), parts));
  EXPECT_TRUE(parts.checksumOk);
  EXPECT_EQ(parts.body, "PWD=42");
  // These fail to split at all: nothing there, no room for a checksum, no leading colon, or a
  // checksum that is not hexadecimal.
  for (const char* notALine : {"", ":01", "01AB1C", ":01ABZZ", "pp\rXYZ"}) {
    EXPECT_FALSE(SplitCommandLine(notALine, parts)) << notALine;
  }
}

TEST(FrameCheckTest, SumComplementAndCrcOfKnownBodies) {
  // The bytes add up to 0x23F; the low byte 0x3F and 0xC1 together make 0x100.
  EXPECT_EQ(SumComplement(Bytes{0x01, 0x02, 0xFE, 0xFF, 0x3F}), 0xC1);
  EXPECT_EQ(SumComplement(Bytes{0x00, 0x02}), 0xFE);
  EXPECT_EQ(SumComplement(Bytes{}), 0x00);
  EXPECT_EQ(Crc16Xmodem(Bytes{0x08}), 0x8108);
  EXPECT_EQ(Crc16Xmodem(Bytes{0x01, 0xFE, 0xFF, 0x3F, 0x00, 0x02, 0x00}), 0x6DB4);
  // 0x31C3 is the published check value of this CRC for the digits 1 to 9.
  EXPECT_EQ(Crc16Xmodem(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0x31C3);
  EXPECT_EQ(Crc16Xmodem(Bytes{}), 0x0000);
}

// The updater's fixed requests, byte for byte as they go on the line.
TEST(FrameBuildTest, FixedRequestsComeOutAsOnTheLine) {
  EXPECT_EQ(Frame851(Bytes{0x00, 0x02}), (Bytes{0x0F, 0x0F, 0x00, 0x02, 0xFE, 0x04}));
  EXPECT_EQ(Frame851(Bytes{0x01, 0x02, 0xFE, 0xFF, 0x3F}),
            (Bytes{0x0F, 0x0F, 0x01, 0x02, 0xFE, 0xFF, 0x3F, 0xC1, 0x04}));
  // The sum counts the leading 0x05 once, although it goes out twice: 0x05 + 0x01 + 0xFF + 0x7F =
  // 0x184, which gives 0x7C.
  EXPECT_EQ(Frame851(Bytes{0x05, 0x01, 0xFF, 0x7F, 0x00, 0x00}),
            (Bytes{0x0F, 0x0F, 0x05, 0x05, 0x01, 0xFF, 0x7F, 0x00, 0x00, 0x7C, 0x04}));
  // One start byte here, not two, and the CRC 0x6DB4 goes out low byte first.
  EXPECT_EQ(Frame1310(Bytes{0x01, 0xFE, 0xFF, 0x3F, 0x00, 0x02, 0x00}),
            (Bytes{0x0F, 0x01, 0xFE, 0xFF, 0x3F, 0x00, 0x02, 0x00, 0xB4, 0x6D, 0x04}));
  EXPECT_EQ(Frame1310(Bytes{0x08}), (Bytes{0x0F, 0x08, 0x08, 0x81, 0x04}));
}

TEST(FrameBuildTest, ControlValuesAreEscapedInBodyAndCheckBytes) {
  // Body bytes 0x04, 0x05, 0x0F escaped; the checksum (0xD8) is not a control value.
  EXPECT_EQ(Frame851(Bytes{0x04, 0x05, 0x0F, 0x10}),
            (Bytes{0x0F, 0x0F, 0x05, 0x04, 0x05, 0x05, 0x05, 0x0F, 0x10, 0xD8, 0x04}));
  // A checksum that is itself 0x0F goes out escaped too.
  EXPECT_EQ(Frame851(Bytes{0xF1}), (Bytes{0x0F, 0x0F, 0xF1, 0x05, 0x0F, 0x04}));
}

// Feeds `wire` byte by byte and returns the last frame that ended, or nothing if none did. `ended`
// starts from 0 on each call, while the receiver carries an unfinished frame over to the next one.
Bytes Receive(FrameReceiver& receiver, const Bytes& wire, int& ended) {
  ended = 0;
  Bytes last;
  for (std::uint8_t b : wire) {
    if (receiver.Feed(b)) {
      ++ended;
      last = receiver.frame();
    }
  }
  return last;
}

TEST(FrameReceiverTest, TakesFramesApartAsSent) {
  struct Case {
    const char* what;
    Bytes wire;
    int frames;
    Bytes last;
  };
  const Case cases[] = {
      {"851 version", {0x0F, 0x0F, 0x00, 0x02, 0xFE, 0x04}, 1, {0x00, 0x02, 0xFE}},
      {"1310 version, two STX", {0x0F, 0x0F, 0x00, 0x00, 0x00, 0x04}, 1, {0x00, 0x00, 0x00}},
      {"escaped command byte", {0x0F, 0x05, 0x04, 0x01, 0x04}, 1, {0x04, 0x01}},
      {"escaped DLE then ETX", {0x0F, 0x05, 0x05, 0x04}, 1, {0x05}},
      {"noise before the frame", {0x41, 0x04, 0x0D, 0x0F, 0x08, 0x04}, 1, {0x08}},
      {"new STX restarts a broken frame", {0x0F, 0x01, 0x02, 0x0F, 0x08, 0x04}, 1, {0x08}},
      {"two frames in one chunk", {0x0F, 0x01, 0x04, 0x0F, 0x02, 0x04}, 2, {0x02}},
      {"no ETX yet", {0x0F, 0x01, 0x02}, 0, {}},
  };
  for (const Case& c : cases) {
    // A new receiver for each case, so that an unfinished frame cannot run into the next row.
    FrameReceiver receiver;
    int frames = 0;
    EXPECT_EQ(Receive(receiver, c.wire, frames), c.last) << c.what;
    EXPECT_EQ(frames, c.frames) << c.what;
  }
}

TEST(FrameReceiverTest, FrameSplitAfterDleKeepsTheEscape) {
  FrameReceiver receiver;
  int frames = 0;
  // The piece stops right after the escape byte. The receiver has to remember it, or the 0x04 that
  // opens the next piece would end the frame instead of being data.
  Receive(receiver, {0x0F, 0x0F, 0x05}, frames);
  EXPECT_EQ(frames, 0);
  EXPECT_EQ(Receive(receiver, {0x04, 0x00, 0x04}, frames), (Bytes{0x04, 0x00}));
  EXPECT_EQ(frames, 1);
}

TEST(FrameReceiverTest, OverlongFrameIsDroppedAndTheNextOneReads) {
  FrameReceiver receiver;
  Bytes wire = {0x0F};
  // 0x11 is no control value, so each of these bytes adds exactly one to the frame and the limit
  // is passed by at least ten.
  wire.insert(wire.end(), FrameReceiver::kMaxFrame + 10, 0x11);
  wire.push_back(0x04);
  int frames = 0;
  Receive(receiver, wire, frames);
  EXPECT_EQ(frames, 0);
  // The same receiver is used on purpose: dropping a frame must not leave it stuck.
  EXPECT_EQ(Receive(receiver, {0x0F, 0x08, 0x04}, frames), (Bytes{0x08}));
}

}  // namespace
}  // namespace tervane::sim
