/*
 * Checks the framed bootloader protocols at byte level: building requests, unescaping replies that
 * arrive in chunks, and validating them. A frame opens with STX (0x0F), two of them for 851 and
 * one for 1310, and closes with ETX (0x04); DLE (0x05) goes before any of these three values
 * inside. The 851 check is a one-byte checksum, the 1310 check a CRC-16 sent low byte first. Both
 * are computed over the unescaped body, so a reply has to pass through ReplyUnescaper before
 * CheckReply.
 */
#include "updater/serial/frame_codec.h"

#include <gtest/gtest.h>

#include <vector>

#include "updater/core/firmware_image.h"

namespace tervane {
namespace {

using ByteVector = std::vector<std::uint8_t>;

// Turns a fixed request into a vector, so that it can be compared with a built frame whatever its
// length.
template <std::size_t N>
ByteVector Of(const std::array<std::uint8_t, N>& bytes) {
  return ByteVector(bytes.begin(), bytes.end());
}

TEST(FrameCodec, Crc16TableIsTheXmodemTable) {
  const auto& table = Crc16Table();
  // With a zero start value, entry n is the CRC of the single byte n. Entry 1 is the polynomial
  // 0x1021, and entry 3 is entries 1 and 2 combined by XOR: 0x1021 ^ 0x2042 = 0x3063.
  EXPECT_EQ(table[0], 0x0000);
  EXPECT_EQ(table[1], 0x1021);
  EXPECT_EQ(table[2], 0x2042);
  EXPECT_EQ(table[3], 0x3063);
  EXPECT_EQ(table[255], 0x1EF0);
  // The standard check value of CRC-16/XMODEM.
  const std::string check = "123456789";
  EXPECT_EQ(BodyCrc16(ByteVector(check.begin(), check.end())), 0x31C3);
}

TEST(FrameCodec, ChecksumsOfTheFixedRequests) {
  const ByteVector deviceId851 = {0x0F, 0x0F, 0x01, 0x02, 0xFE, 0xFF, 0x3F};
  // The length counts body bytes only, although the pointer is to the first STX. The five bytes
  // sum to 0x23F, and the negated low byte 0x3F is 0xC1.
  EXPECT_EQ(FrameChecksum(deviceId851.data(), 5), 0xC1);

  const ByteVector run1310 = {0x0F, 0x08};
  // Here one STX is skipped and one body byte is counted.
  EXPECT_EQ(Crc16Xmodem(run1310.data(), 1), 0x8108);
  const ByteVector deviceId1310 = {0x0F, 0x01, 0xFE, 0xFF, 0x3F, 0x00, 0x02, 0x00};
  EXPECT_EQ(Crc16Xmodem(deviceId1310.data(), 7), 0x6DB4);
}

TEST(FrameCodec, BuiltFramesAreTheFixedRequestsByteForByte) {
  struct Case {
    const char* name;
    ByteVector built;
    ByteVector fixed;
  };
  // The fixed 1310 version request starts with two STX, but BuildFrame1310 emits one, so the other
  // is put in front by hand.
  ByteVector version1310 = {kFrameStx};
  const ByteVector versionBody = {0x00};
  const ByteVector frame = BuildFrame1310(versionBody);
  version1310.insert(version1310.end(), frame.begin(), frame.end());
  const Case cases[] = {
      {"version 851", BuildFrame851(ByteVector{0x00, 0x02}), Of(kVersionRequest851)},
      {"version 1310 (second STX)", version1310, Of(kVersionRequest1310)},
      {"device ID 851", BuildFrame851(ByteVector{0x01, 0x02, 0xFE, 0xFF, 0x3F}),
       Of(kDeviceIdRequest851)},
      {"device ID 1310", BuildFrame1310(ByteVector{0x01, 0xFE, 0xFF, 0x3F, 0x00, 0x02, 0x00}),
       Of(kDeviceIdRequest1310)},
      {"run application 851", BuildFrame851(ByteVector{0x05, 0x01, 0xFF, 0x7F, 0x00, 0x00}),
       Of(kRunApplicationRequest851)},
      {"run application 1310", BuildFrame1310(ByteVector{0x08}), Of(kRunApplicationRequest1310)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.built, c.fixed) << c.name;

  // VersionRequest is called once for each iterator, so both calls must refer to the same storage
  // for the pair to form a range. Protocol 8512 shares the request of 851.
  EXPECT_EQ(ByteVector(VersionRequest(kProtocolFramed8512).begin(),
                       VersionRequest(kProtocolFramed8512).end()),
            Of(kVersionRequest851));
  EXPECT_EQ(ByteVector(DeviceIdRequest(kProtocolFramed1310).begin(),
                       DeviceIdRequest(kProtocolFramed1310).end()),
            Of(kDeviceIdRequest1310));
}

// The second case sums its six body bytes to 0x2C, which gives 0xD4; the inserted DLE bytes are
// not counted. In the 1310 frame the CRC 0x4084 goes out as 0x84, 0x40.
TEST(FrameCodec, ControlValuesInBodyAndCheckGoOutBehindDle) {
  struct Case {
    const char* name;
    ByteVector built;
    ByteVector wire;
  };
  const Case cases[] = {
      {"1310 command byte", BuildFrame1310(ByteVector{0x04}), {0x0F, 0x05, 0x04, 0x84, 0x40, 0x04}},
      {"851 body bytes",
       BuildFrame851(ByteVector{0x03, 0x01, 0x0F, 0x05, 0x04, 0x10}),
       {0x0F, 0x0F, 0x03, 0x01, 0x05, 0x0F, 0x05, 0x05, 0x05, 0x04, 0x10, 0xD4, 0x04}},
      // Body 0x01 0xFA sums to 0xFB: the checksum 0x05 itself is escaped.
      {"851 checksum",
       BuildFrame851(ByteVector{0x01, 0xFA}),
       {0x0F, 0x0F, 0x01, 0xFA, 0x05, 0x05, 0x04}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.built, c.wire) << c.name;
  EXPECT_EQ(BodyCrc16(ByteVector{0x04}), 0x4084);
}

TEST(FrameCodec, UnescapingKeepsAPendingDleAcrossChunks) {
  FrameReply reply;
  ReplyUnescaper unescaper(reply);
  // Chunks that end in a DLE: the first byte of the next chunk is data, even an ETX or a DLE.
  const ByteVector first = {0x0F, 0x0F, 0x01, 0x05};
  // The 0x04 completes the escape left open by the first chunk, so it is data and does not end the
  // reply. The chunk ends in a DLE again, which makes the 0x05 that opens the third chunk data as
  // well.
  const ByteVector second = {0x04, 0x05, 0x0F, 0x05};
  const ByteVector third = {0x05, 0xE7, 0x04, 0x99};
  EXPECT_EQ(unescaper.Feed(first), ReplyUnescaper::Result::kMore);
  EXPECT_EQ(unescaper.Feed(second), ReplyUnescaper::Result::kMore);
  EXPECT_EQ(unescaper.Feed(third), ReplyUnescaper::Result::kComplete);
  // The byte after the ending ETX is not part of the reply.
  EXPECT_EQ(ByteVector(reply.bytes.begin(), reply.bytes.begin() + reply.length),
            (ByteVector{0x0F, 0x0F, 0x01, 0x04, 0x0F, 0x05, 0xE7, 0x04}));
  EXPECT_TRUE(CheckReply(kProtocolFramed851, reply));
}

TEST(FrameCodec, AReplyThatDoesNotFitOverflowsInsteadOfRunningOn) {
  FrameReply reply;
  ReplyUnescaper unescaper(reply);
  // 0x11 is no control value, so each byte is stored and the buffer ends up exactly full. The next
  // byte overflows even though it is the ETX, and the length stays at the limit.
  const ByteVector noise(kMaxFrameReply, 0x11);
  EXPECT_EQ(unescaper.Feed(noise), ReplyUnescaper::Result::kMore);
  EXPECT_EQ(reply.length, kMaxFrameReply);
  const ByteVector etx = {0x04};
  EXPECT_EQ(unescaper.Feed(etx), ReplyUnescaper::Result::kOverflow);
  EXPECT_EQ(reply.length, kMaxFrameReply);
}

TEST(FrameCodec, ReplyChecks) {
  struct Case {
    const char* name;
    std::uint16_t protocol;
    ByteVector reply;
    bool valid;
  };
  // Each damaged full-length reply differs from a good one in one respect, so the rejection can be
  // traced to it. For 851, 0x00 + 0x01 + 0x02 = 0x03 gives the checksum 0xFD. The short replies
  // leave no room for the header and the check bytes.
  const Case cases[] = {
      {"851 good", kProtocolFramed851, {0x0F, 0x0F, 0x00, 0x01, 0x02, 0xFD, 0x04}, true},
      {"8512 good", kProtocolFramed8512, {0x0F, 0x0F, 0x00, 0x01, 0x02, 0xFD, 0x04}, true},
      {"851 one STX", kProtocolFramed851, {0x0F, 0x01, 0x00, 0x01, 0x02, 0xFD, 0x04}, false},
      {"851 checksum off by one",
       kProtocolFramed851,
       {0x0F, 0x0F, 0x00, 0x01, 0x02, 0xFE, 0x04},
       false},
      {"851 too short", kProtocolFramed851, {0x0F, 0x04}, false},
      {"1310 good", kProtocolFramed1310, {0x0F, 0x08, 0x08, 0x81, 0x04}, true},
      {"1310 CRC bytes swapped", kProtocolFramed1310, {0x0F, 0x08, 0x81, 0x08, 0x04}, false},
      {"1310 no STX", kProtocolFramed1310, {0x0E, 0x08, 0x08, 0x81, 0x04}, false},
      {"1310 too short", kProtocolFramed1310, {0x0F, 0x00, 0x04}, false},
  };
  for (const Case& c : cases) {
    FrameReply reply;
    // The bytes go straight into the reply in unescaped form, so the length has to be set by hand.
    std::copy(c.reply.begin(), c.reply.end(), reply.bytes.begin());
    reply.length = c.reply.size();
    EXPECT_EQ(CheckReply(c.protocol, reply), c.valid) << c.name;
  }
}

}  // namespace
}  // namespace tervane
