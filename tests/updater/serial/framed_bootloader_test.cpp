/*
 * Drives the framed bootloader client through single exchanges and through its erase, program and
 * verify phases, checking the bytes sent and the state left behind. ProtocolFixture supplies the
 * window, serial line, clock and view. A test gives it a header or image and opens the port, then
 * queues raw replies on the line or attaches a MiniBootloader, which answers and records the
 * requests. RunPhase seeds the phase state and repeats one step until it finishes. The outcome is
 * read from phaseOk, which is nonzero after success and zero after failure.
 */
#include "updater/serial/framed_bootloader.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/updater/serial/support/protocol_fixture.h"

namespace tervane {
namespace {

using ByteVector = std::vector<std::uint8_t>;
using test::Chunk;
using test::ImageSpec;
using test::MiniBootloader;
using test::ProtocolFixture;

// Sets four fields and leaves the others at their ImageSpec defaults. A test that needs another
// one, such as the reboot text, sets it on the returned copy before handing it to the fixture.
ImageSpec MakeSpec(int protocol, int deviceId, unsigned start, unsigned end) {
  ImageSpec imageSpec;
  imageSpec.protocol = protocol;
  imageSpec.deviceId = deviceId;
  imageSpec.start = start;
  imageSpec.end = end;
  return imageSpec;
}

// ---- ExchangeFrame -------------------------------------------------------------------------

struct ExchangeCase {
  const char* name;
  int protocol;
  // Each chunk pairs a time with the bytes that arrive then, so a case can cut a frame at a chosen
  // byte. An empty list stands for a silent unit.
  std::vector<Chunk> reply;
  // Makes the write of the request come up short. The queued reply still arrives whole, yet the
  // result must be 0, because a good reply does not make up for a request that was not sent
  // completely.
  bool shortWrite;
  int result;
  // Left empty, it skips the comparison, so such a case checks the result, the single write and
  // the length bound alone.
  ByteVector expected;  // the unescaped reply, when checked
};

class ExchangeFrameTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(ExchangeFrameTest, CollectsAndChecksOneReply) {
  const ExchangeCase& c = GetParam();
  ProtocolFixture f;
  // The protocol in the header decides how a reply is framed and checked, so it has to be in place
  // before the exchange. The replies below open with two 0x0F bytes and end in a one-byte checksum
  // for 851, but have one 0x0F and a two-byte CRC for 1310.
  f.UseHeader(MakeSpec(c.protocol, 674, 0x800, 0x7FFF));
  f.OpenPort();
  f.line.shortWrites = c.shortWrite;
  f.line.QueueReply(c.reply);

  FrameReply reply;
  // The same 851 request goes out in the 1310 cases too. What varies from case to case is the
  // handling of the reply, not the meaning of the request.
  EXPECT_EQ(ExchangeFrame(f.window, kDeviceIdRequest851, reply), c.result);
  ASSERT_EQ(f.line.writes.size(), 1u) << "one write for the whole frame";
  // Must hold however many bytes come in; the noise case delivers 301 of them.
  EXPECT_LE(reply.length, kMaxFrameReply);
  if (!c.expected.empty()) {
    // The buffer keeps its full size whatever arrives, so just the first `length` bytes belong to
    // this reply.
    EXPECT_EQ(ByteVector(reply.bytes.begin(), reply.bytes.begin() + reply.length), c.expected);
  }
}

// The 851 device ID reply 0F 0F 01 02 FE FF 3F lo hi cs 04 with lo = 0x05 (escaped).
const ByteVector kIdReplyWire = {0x0F, 0x0F, 0x01, 0x02, 0xFE, 0xFF,
                                 0x3F, 0x05, 0x05, 0x54, 0x68, 0x04};
// Unescaping drops the first 0x05 of the pair, so 12 bytes on the wire become 11. The checksum
// covers the unescaped bytes between the 0F 0F and itself: 01 + 02 + FE + FF + 3F + 05 + 54 is
// 0x298, and adding 0x68 gives 0x300, whose low byte is zero. Counting the escape byte as well
// would break that sum.
const ByteVector kIdReply = {0x0F, 0x0F, 0x01, 0x02, 0xFE, 0xFF, 0x3F, 0x05, 0x54, 0x68, 0x04};

// The split cases cut one good frame at awkward places and expect the same 11 bytes as the whole
// one. BadChecksum is off by one: 01 + 02 + FC is 0xFF, where 0xFD would have brought the low byte
// to zero; its bytes are still handed back although the result is 0. In Crc1310 the payload is the
// single byte 0x08, whose CRC 0x8108 follows low byte first, and BadCrc1310 changes one bit of the
// high byte.
INSTANTIATE_TEST_SUITE_P(
    Replies, ExchangeFrameTest,
    ::testing::Values(
        ExchangeCase{"WholeReply", 851, {{10, kIdReplyWire}}, false, 1, kIdReply},
        // The first chunk ends in the DLE; the second starts with the byte it escapes.
        ExchangeCase{"SplitAfterDle",
                     851,
                     {{10, ByteVector(kIdReplyWire.begin(), kIdReplyWire.begin() + 8)},
                      {200, ByteVector(kIdReplyWire.begin() + 8, kIdReplyWire.end())}},
                     false,
                     1,
                     kIdReply},
        ExchangeCase{
            "SplitBeforeEtx",
            851,
            {{10, ByteVector(kIdReplyWire.begin(), kIdReplyWire.end() - 1)}, {900, {0x04}}},
            false,
            1,
            kIdReply},
        // An erase of four large blocks may take a while before the first byte.
        ExchangeCase{"SlowFirstByte", 851, {{950, kIdReplyWire}}, false, 1, kIdReply},
        ExchangeCase{"BadChecksum",
                     851,
                     {{10, {0x0F, 0x0F, 0x01, 0x02, 0xFC, 0x04}}},
                     false,
                     0,
                     {0x0F, 0x0F, 0x01, 0x02, 0xFC, 0x04}},
        ExchangeCase{"Silence", 851, {}, false, 0, {}},
        ExchangeCase{"StopsBeforeEtx",
                     851,
                     {{10, ByteVector(kIdReplyWire.begin(), kIdReplyWire.end() - 1)}},
                     false,
                     0,
                     {}},
        ExchangeCase{
            "OverflowingNoise", 851, {{10, ByteVector(300, 0x11)}, {20, {0x04}}}, false, 0, {}},
        ExchangeCase{"FrameCutShort", 851, {{10, kIdReplyWire}}, true, 0, kIdReply},
        ExchangeCase{"Crc1310", 1310, {{10, {0x0F, 0x08, 0x08, 0x81, 0x04}}}, false, 1, {}},
        ExchangeCase{"BadCrc1310", 1310, {{10, {0x0F, 0x08, 0x08, 0x80, 0x04}}}, false, 0, {}}),
    [](const auto& info) { return info.param.name; });

TEST(ExchangeFrame, GivesUpAfterTheReplyTimeLimit) {
  ProtocolFixture f;
  f.UseHeader(MakeSpec(851, 0, 0x800, 0x7FFF));
  f.OpenPort();
  // The clock is virtual, so the limits below can be tight without depending on the speed of the
  // machine.
  const std::uint64_t start = f.clock.NowMs();
  FrameReply reply;
  EXPECT_EQ(ExchangeFrame(f.window, kVersionRequest851, reply), 0);
  const std::uint64_t took = f.clock.NowMs() - start;
  // With no byte at all the exchange costs the fixed delay before reading plus one byte time-out.
  // Less would give up on a slow unit, and more than the 5 ms of slack would mean that the
  // time-out was waited for twice.
  EXPECT_GE(took, kFrameReplyDelayMs + kFrameReplyByteTimeoutMs);
  EXPECT_LE(took, kFrameReplyDelayMs + kFrameReplyByteTimeoutMs + 5);
}

TEST(ReplyFields, AreReadOnlyWhenTheReplyHoldsThem) {
  FrameReply reply;
  // Built by hand without an exchange, so the readers alone are tested. The minor number 5 stands
  // before the major number 1, at indexes 4 and 5.
  const ByteVector version851 = {0x0F, 0x0F, 0x00, 0x02, 0x05, 0x01, 0xF8, 0x04};
  std::copy(version851.begin(), version851.end(), reply.bytes.begin());
  reply.length = version851.size();
  std::int8_t major = 0, minor = 0;
  ASSERT_TRUE(ReadBootloaderVersion(kProtocolFramed851, reply, major, minor));
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 5);
  std::uint8_t lo = 0, hi = 0;
  // In the 851 ID reply above, lo and hi stand at indexes 7 and 8, so the reader needs at least
  // nine bytes and this reply is one short of that.
  EXPECT_FALSE(ReadDeviceIdBytes(kProtocolFramed851, reply, lo, hi)) << "8 bytes hold no ID";
  // The same bytes are long enough under 1310, whose ID stands nearer the front. The value read is
  // one of the leading 0x0F bytes, which shows that the reader goes by position and length and not
  // by the kind of reply.
  ASSERT_TRUE(ReadDeviceIdBytes(kProtocolFramed1310, reply, lo, hi));
  EXPECT_EQ(lo, 0x0F);
  // The version bytes are still in the buffer. Shortening the length alone must make both readers
  // refuse, or stale bytes of an earlier reply could pass for a version.
  reply.length = 4;
  EXPECT_FALSE(ReadBootloaderVersion(kProtocolFramed851, reply, major, minor));
  EXPECT_FALSE(ReadBootloaderVersion(kProtocolFramed1310, reply, major, minor));

  // ID bytes 0x54 (lo) and 0x6F (hi): device 0x6F * 8 + 2, revision 15.
  EXPECT_EQ(DeviceNumber(0x54, 0x6F), 0x6F * 8 + 2);
  EXPECT_EQ(DeviceRevision(0x6F), 15);
}

// ---- Phases --------------------------------------------------------------------------------

// Calls `step` once a tick until it reports the phase finished.
template <typename Step>
int RunPhase(ProtocolFixture& f, Step step, std::uint16_t phaseOk, int limit = 5000) {
  // The seed differs by phase: the tests pass 3 for an erase and 1 for programming and
  // verification. phaseInit marks the next call as the first of a phase, so one window can go
  // through several phases in turn.
  f.window.phase.phaseOk = phaseOk;
  f.window.phase.phaseInit = true;
  for (int calls = 1; calls <= limit; ++calls) {
    if (step(f.window)) return calls;
  }
  // The limit keeps a step that never finishes from hanging the test run. The call count is
  // returned because some tests check how much work one tick does.
  ADD_FAILURE() << "phase did not finish";
  return limit;
}

TEST(EraseStep, Protocol851ErasesRowsUpToAndPastTheEnd) {
  ProtocolFixture f;
  f.UseHeader(MakeSpec(851, 0, 0x800, 0x7FFF));
  f.OpenPort();
  MiniBootloader unit(f.line, 851);
  // An 851 erase starts from the current address, so the test has to set it. The 1310 tests below
  // leave it alone, since there the first request is worked out from the end of the image.
  f.window.phase.currentAddress = 0x800;

  RunPhase(f, EraseStep, 3);
  EXPECT_EQ(f.window.phase.phaseOk, 3);
  // Rows of 64 bytes from 0x800 up to and including 0x8000: 0x7800 / 64 is 480, plus one makes
  // 481. The extra row begins just past the image's last byte at 0x7FFF.
  ASSERT_EQ(unit.erases.size(), (0x8000u - 0x800u) / 64 + 1);
  for (std::size_t i = 0; i < unit.erases.size(); ++i) {
    EXPECT_EQ(unit.erases[i].first, 0x800 + 64 * i);
    EXPECT_EQ(unit.erases[i].second, 1u);
  }
  // After the two start bytes come command 3, a count of one row and the address 0x000800, low
  // byte first. 03 + 01 + 08 is 0x0C, so the checksum is 0xF4.
  EXPECT_EQ(unit.requests.front().wire,
            (ByteVector{0x0F, 0x0F, 0x03, 0x01, 0x00, 0x08, 0x00, 0xF4, 0x04}));
  EXPECT_EQ(f.view.addressText, "Processing Address: 08000");
  // The erase owns the first quarter of the progress bar and must leave it full, because
  // programming carries on from 25.
  EXPECT_EQ(f.view.progress, 25);
  EXPECT_TRUE(std::is_sorted(f.view.progressHistory.begin(), f.view.progressHistory.end()));
}

TEST(EraseStep, ToleratesThreeFailuresAndFailsAtTheFourth) {
  struct Case {
    int silent;
    bool succeeded;
  };
  for (const Case c : {Case{3, true}, Case{4, false}}) {
    ProtocolFixture f;
    f.UseHeader(MakeSpec(851, 0, 0x800, 0x8FF));
    f.OpenPort();
    MiniBootloader unit(f.line, 851);
    // The unit records these requests but does not answer them, so `requests` counts attempts
    // while `erases` holds what was carried out.
    unit.silentReplies = c.silent;
    f.window.phase.currentAddress = 0x800;

    RunPhase(f, EraseStep, 3);
    EXPECT_EQ(f.window.phase.phaseOk != 0, c.succeeded) << c.silent;
    // Each failed request went out again unchanged.
    for (int i = 0; i < std::min(c.silent + 1, 4); ++i) {
      EXPECT_EQ(unit.requests[static_cast<std::size_t>(i)].body,
                (ByteVector{0x03, 0x01, 0x00, 0x08, 0x00}))
          << c.silent;
    }
    if (c.succeeded) {
      // One row past the end again: the image ends at 0x8FF, so the rows are 0x800, 0x840, 0x880,
      // 0x8C0 and 0x900.
      EXPECT_EQ(unit.erases.back().first, 0x900u);
    }
  }
}

// Blocks erased by (address, count) requests, downward from each address.
std::set<std::uint32_t> ErasedBlocks(const MiniBootloader& unit, std::uint32_t blockSize) {
  std::set<std::uint32_t> blocks;
  for (auto [address, count] : unit.erases) {
    // A request for (0x7FC0, 4) with 64-byte blocks stands for 0x7FC0, 0x7F80, 0x7F40 and 0x7F00.
    // The set drops repeats, so it tells which blocks were reached, not how often.
    for (unsigned i = 0; i < count; ++i) blocks.insert(address - i * blockSize);
  }
  return blocks;
}

TEST(EraseStep, Protocol1310ErasesWholeBlocksDownward) {
  struct Case {
    const char* name;
    int deviceId;
    std::uint32_t blockSize, start, end;
    // The opening requests in order. Together with the total and the last request they pin down
    // the sequence without listing it whole.
    std::vector<std::pair<std::uint32_t, unsigned>> first;
    std::size_t requests;
    std::pair<std::uint32_t, unsigned> last;
  };
  // The totals follow from the sizes. The first row has 0x7800 bytes in requests of 4 * 64, which
  // makes 120, the last from 0x8C0 down to 0x800. The second has 0xF000 bytes in requests of 4 *
  // 1024, which makes 15. The third has 479 blocks: three single ones, then 119 requests of four.
  const Case cases[] = {
      {"block 64", 674, 64, 0x800, 0x7FFF, {{0x7FC0, 4}, {0x7EC0, 4}}, 120, {0x8C0, 4}},
      {"block 1024", 529, 1024, 0x1000, 0xFFFF, {{0xFC00, 4}, {0xEC00, 4}}, 15, {0x1C00, 4}},
      {"block 64, end off the stride",
       674,
       64,
       0x800,
       0x7FBF,
       {{0x7F80, 1}, {0x7F40, 1}, {0x7F00, 1}, {0x7EC0, 4}},
       3 + 119,
       {0x8C0, 4}},
      // Four blocks from 0x1400 would reach down to 0x0800, below the image: single blocks.
      {"block 1024, six blocks",
       529,
       1024,
       0x1000,
       0x27FF,
       {{0x2400, 4}, {0x1400, 1}},
       3,
       {0x1000, 1}},
  };
  for (const Case& c : cases) {
    ProtocolFixture f;
    f.UseHeader(MakeSpec(1310, c.deviceId, c.start, c.end));
    f.OpenPort();
    MiniBootloader unit(f.line, 1310);

    RunPhase(f, EraseStep, 3);
    EXPECT_NE(f.window.phase.phaseOk, 0) << c.name;
    ASSERT_GE(unit.erases.size(), c.first.size()) << c.name;
    for (std::size_t i = 0; i < c.first.size(); ++i)
      EXPECT_EQ(unit.erases[i], c.first[i]) << c.name;
    EXPECT_EQ(unit.erases.size(), c.requests) << c.name;
    EXPECT_EQ(unit.erases.back(), c.last) << c.name;
    const std::set<std::uint32_t> erased = ErasedBlocks(unit, c.blockSize);
    // Coverage is checked from both sides: each block of the image must have been erased, and the
    // lowest erased block must not lie below the start, where flash outside the image would be
    // lost.
    for (std::uint32_t block = c.start; block <= c.end; block += c.blockSize) {
      EXPECT_TRUE(erased.count(block)) << c.name << " block " << block;
    }
    EXPECT_GE(*erased.begin(), c.start) << c.name << ": erased below the image";
    // The six-block case ends on a single block and is left out of these two checks.
    if (c.last.second == 4) {  // the stride rule ends the phase
      EXPECT_EQ(f.window.phase.currentAddress, 0u) << c.name;
      EXPECT_EQ(f.view.progress, 25) << c.name;
    }
  }
}

TEST(EraseStep, Protocol1310CountOfFourGoesOutEscaped) {
  ProtocolFixture f;
  f.UseHeader(MakeSpec(1310, 674, 0x800, 0x7FFF));
  f.OpenPort();
  MiniBootloader unit(f.line, 1310);
  // Set by hand instead of through RunPhase, since just the first tick is wanted; it returns 0
  // because more blocks are left.
  f.window.phase.phaseOk = 3;
  f.window.phase.phaseInit = true;
  EXPECT_EQ(EraseStep(f.window), 0);
  ASSERT_EQ(unit.requests.size(), 1u);
  const ByteVector& wire = unit.requests[0].wire;
  // Command 3, the address 0x00007FC0 low byte first in four bytes, then the count of 4. That
  // count has the value of the end byte, so it needs 0x05 in front; unescaped, it would end the
  // frame early. The CRC behind these eight bytes is not compared.
  EXPECT_EQ(ByteVector(wire.begin(), wire.begin() + 8),
            (ByteVector{0x0F, 0x03, 0xC0, 0x7F, 0x00, 0x00, 0x05, 0x04}));
  // The read-out already shows where the next request will start: 0x7FC0 less 4 * 64 is 0x7EC0.
  EXPECT_EQ(f.view.addressText, "Processing Address: 07EC0");
}

TEST(EraseStep, TinyImagesAndUnknownBlockSizesEndCleanly) {
  {
    ProtocolFixture f;  // end / 25 is 0
    f.UseHeader(MakeSpec(851, 0, 0x0, 0x10));
    f.OpenPort();
    MiniBootloader unit(f.line, 851);
    f.window.phase.currentAddress = 0;
    // One row a tick: address 0, then 0x40, which already lies past the end at 0x10.
    EXPECT_EQ(RunPhase(f, EraseStep, 3), 2);
    EXPECT_NE(f.window.phase.phaseOk, 0);
    EXPECT_LE(f.view.progress, 25);
  }
  {
    ProtocolFixture f;  // smaller than one erase block
    f.UseHeader(MakeSpec(1310, 674, 0x0, 0x10));
    f.OpenPort();
    MiniBootloader unit(f.line, 1310);
    // The count must drop to one block at address 0. Four blocks downward from there would wrap
    // below zero.
    EXPECT_EQ(RunPhase(f, EraseStep, 3), 1);
    EXPECT_EQ(unit.erases, (std::vector<std::pair<std::uint32_t, unsigned>>{{0, 1}}));
  }
  {
    ProtocolFixture f;  // device missing from the block table
    f.UseHeader(MakeSpec(1310, 9999, 0x800, 0x7FFF));
    f.OpenPort();
    MiniBootloader unit(f.line, 1310);
    EXPECT_EQ(RunPhase(f, EraseStep, 3), 1);
    // Without a block size no erase address can be worked out, so the phase fails in its first
    // call, before anything is sent.
    EXPECT_EQ(f.window.phase.phaseOk, 0);
    EXPECT_TRUE(unit.requests.empty());
  }
}

// Programs the image's records and returns the unit's flash over [from, from + count).
ByteVector FlashBytes(const MiniBootloader& unit, std::uint32_t from, std::size_t count) {
  ByteVector bytes;
  for (std::size_t i = 0; i < count; ++i)
    bytes.push_back(unit.At(from + static_cast<std::uint32_t>(i)));
  return bytes;
}

TEST(ProgramStep, JoinsRecordsIntoWriteBlocks) {
  struct Case {
    const char* name;
    int protocol, deviceId;
    // Selects the write block for 851: the two 851 rows differ in this text alone, and the count
    // for 16 bytes goes from 2 blocks of 8 to 8 blocks of 2.
    std::string reboot;
    std::size_t requests;
    std::uint8_t blockCount;
    std::size_t dataPerRequest;
  };
  const Case cases[] = {
      {"1310 write block 64", 1310, 674, ":01RBT=01C9", 2, 1, 64},
      {"1310 write block 128", 1310, 654, ":01RBT=01C9", 1, 1, 128},
      {"851, 8-byte blocks", 851, 0, ":01RBT=01C9", 8, 2, 16},
      {"851, pp unit", 851, 0, "pp\\rBOOT", 8, 8, 16},
      {"8512 like 851", 8512, 0, ":01RBT=01C9", 8, 2, 16},
  };
  // 128 bytes are a whole number of write blocks in each row, so no request needs filling up and
  // the flash can be compared directly.
  const ByteVector image = test::Pattern(128, 3);
  for (const Case& c : cases) {
    ProtocolFixture f;
    ImageSpec imageSpec = MakeSpec(c.protocol, c.deviceId, 0x800, 0x7FFF);
    imageSpec.reboot = c.reboot;
    f.UseImage(imageSpec, test::DataRecords(0x800, image));
    f.OpenPort();
    MiniBootloader unit(f.line, static_cast<std::uint16_t>(c.protocol));

    RunPhase(f, ProgramStep, 1);
    EXPECT_EQ(f.window.phase.phaseOk, 1) << c.name;
    EXPECT_FALSE(f.window.image.IsOpen()) << c.name;
    ASSERT_EQ(unit.requests.size(), c.requests) << c.name;
    const bool is1310 = c.protocol == 1310;
    for (std::size_t i = 0; i < c.requests; ++i) {
      const ByteVector& body = unit.requests[i].body;
      // The requests must follow each other without gap or overlap, so each address is the start
      // plus the data already sent.
      const std::uint32_t address = 0x800 + static_cast<std::uint32_t>(i * c.dataPerRequest);
      // The two layouts put the count in different places: 1310 has four address bytes and then
      // the count, 851 has the count first and then three address bytes.
      ByteVector head = is1310 ? ByteVector{0x04,
                                            static_cast<std::uint8_t>(address),
                                            static_cast<std::uint8_t>(address >> 8),
                                            0x00,
                                            0x00,
                                            c.blockCount}
                               : ByteVector{0x02, c.blockCount, static_cast<std::uint8_t>(address),
                                            static_cast<std::uint8_t>(address >> 8), 0x00};
      EXPECT_EQ(ByteVector(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(head.size())),
                head)
          << c.name << " request " << i;
      EXPECT_EQ(body.size(), head.size() + c.dataPerRequest) << c.name;
    }
    // `body` holds the request without framing and escapes, so the escape shows in `wire` alone,
    // right behind the single start byte.
    if (is1310) {
      EXPECT_EQ(unit.requests[0].wire[1], 0x05) << "command 0x04 escaped";
    }
    EXPECT_EQ(FlashBytes(unit, 0x800, 128), image) << c.name;
    // Programming runs from 25 to 75 and the bar follows the address of the last request, not its
    // end. 0x7FFF / 50 is 655; for 64-byte requests the last address is 0x840, or 2112, and 2112 /
    // 655 is 3, so the bar shows 28.
    EXPECT_EQ(f.view.progress, 25 + (0x800 + 128 - c.dataPerRequest) / (0x7FFF / 50)) << c.name;
  }
}

TEST(ProgramStep, SkipsLowRecordsAndFollowsAddressRecords) {
  ProtocolFixture f;
  const ByteVector low = test::Pattern(16, 1), mid = test::Pattern(16, 2),
                   high = test::Pattern(16, 9);
  // The record at 0x700 lies below the image's start. The type 4 record sets the upper address
  // half to 1, so the record after it, at offset 0, belongs at 0x10000.
  f.UseImage(MakeSpec(851, 0, 0x800, 0x1FFFF),
             {test::Record(0, 0x700, low), test::Record(0, 0x800, mid),
              test::Record(4, 0, {0x00, 0x01}), test::Record(0, 0x0000, high)});
  f.OpenPort();
  MiniBootloader unit(f.line, 851);

  RunPhase(f, ProgramStep, 1);
  EXPECT_EQ(f.window.phase.phaseOk, 1);
  ASSERT_EQ(unit.requests.size(), 2u);
  // Still at the erased value 0xFF, so the low record was left out and not moved elsewhere.
  EXPECT_EQ(FlashBytes(unit, 0x700, 16), ByteVector(16, 0xFF));
  EXPECT_EQ(FlashBytes(unit, 0x800, 16), mid);
  EXPECT_EQ(FlashBytes(unit, 0x10000, 16), high);
  EXPECT_EQ(f.view.addressText, "Processing Address: 10000");
  EXPECT_EQ(f.window.phase.progressAddress, 0x10000u);
}

TEST(ProgramStep, AJoinEndsAtAnAddressRecord) {
  ProtocolFixture f;
  const ByteVector low = test::Pattern(32, 1), high = test::Pattern(64, 5);
  // These 32 bytes end exactly at 0x10000, where the next records go on. The data has no gap, so
  // the address record alone is what ends the join.
  std::vector<std::string> records = test::DataRecords(0xFFE0, low);
  records.push_back(test::Record(4, 0, {0x00, 0x01}));
  for (const std::string& r : test::DataRecords(0x0000, high)) records.push_back(r);
  f.UseImage(MakeSpec(1310, 674, 0x800, 0x1FFFF), records);
  f.OpenPort();
  MiniBootloader unit(f.line, 1310);

  RunPhase(f, ProgramStep, 1);
  ASSERT_EQ(unit.requests.size(), 2u);
  // The first request carries the two records below the address record, at upper byte 0,
  // made up to a whole write block with the erased value.
  ASSERT_EQ(unit.requests[0].body.size(), 6u + 64u);
  EXPECT_EQ(unit.requests[0].body[3], 0x00);
  EXPECT_EQ(unit.requests[0].body[5], 1);  // one write block
  // Six header bytes and 32 data bytes come first, so the filling starts at offset 38 of the body.
  EXPECT_EQ(ByteVector(unit.requests[0].body.begin() + 38, unit.requests[0].body.end()),
            ByteVector(32, 0xFF));
  EXPECT_EQ(FlashBytes(unit, 0xFFE0, 32), low);
  EXPECT_EQ(unit.requests[1].body[3], 0x01);
  EXPECT_EQ(FlashBytes(unit, 0x10000, 64), high);
}

TEST(ProgramStep, PartBlocksAreWrittenWholeAndGapsAreNotJoined) {
  // 1310 with 64-byte blocks: 40 bytes, a gap, then 20 more; 851 with 8-byte blocks: 12 bytes.
  ProtocolFixture f;
  const ByteVector first = test::Pattern(40, 3), second = test::Pattern(20, 9);
  std::vector<std::string> records = test::DataRecords(0x0800, first);
  for (const std::string& r : test::DataRecords(0x0900, second)) records.push_back(r);
  f.UseImage(MakeSpec(1310, 674, 0x800, 0x7FFF), records);
  f.OpenPort();
  MiniBootloader unit(f.line, 1310);
  RunPhase(f, ProgramStep, 1);
  EXPECT_NE(f.window.phase.phaseOk, 0);
  ASSERT_EQ(unit.requests.size(), 2u);
  // 40 and 20 bytes each round up to one block of 64. Joining across the gap would have put the
  // second part at the wrong address.
  EXPECT_EQ(unit.requests[0].body[5], 1);  // one whole block each
  EXPECT_EQ(unit.requests[1].body[5], 1);
  EXPECT_EQ(FlashBytes(unit, 0x0800, 40), first);
  EXPECT_EQ(FlashBytes(unit, 0x0900, 20), second);
  // The filling covers 0x828 to 0x83F, 64 less 40 bytes, and has to be 0xFF so that these bytes
  // read as if they had never been programmed.
  EXPECT_EQ(FlashBytes(unit, 0x0828, 24), ByteVector(24, 0xFF));

  ProtocolFixture g;
  const ByteVector twelve = test::Pattern(12, 7);
  g.UseImage(MakeSpec(851, 0, 0x800, 0x7FFF), test::DataRecords(0x0800, twelve));
  g.OpenPort();
  MiniBootloader unit851(g.line, 851);
  RunPhase(g, ProgramStep, 1);
  ASSERT_EQ(unit851.requests.size(), 1u);
  // 12 bytes round up to 16, so the count is 2 and the last four bytes are filling.
  EXPECT_EQ(unit851.requests[0].body[1], 2);  // two 8-byte blocks
  EXPECT_EQ(FlashBytes(unit851, 0x0800, 12), twelve);
}

TEST(ProgramStep, FailuresEndThePhase) {
  struct Case {
    const char* name;
    bool badChecksum;
    bool missingFile;
    int silent;
    const char* log;
  };
  const Case cases[] = {
      {"record checksum error", true, false, 0, "File Read Error!\r\n"},
      {"image gone", false, true, 0, ""},
      {"no answer to a write", false, false, 1, ""},
  };
  for (const Case& c : cases) {
    ProtocolFixture f;
    std::vector<std::string> records = test::DataRecords(0x800, test::Pattern(64));
    // The last argument replaces the record's checksum; address and data stay as they were, so
    // nothing but the checksum can cause the failure.
    if (c.badChecksum) records[1] = test::Record(0, 0x810, test::Pattern(16, 16), 0x00);
    f.UseImage(MakeSpec(851, 0, 0x800, 0x7FFF), records);
    if (c.missingFile) f.window.imageFileName = f.folder.Path("missing.eec");
    f.OpenPort();
    MiniBootloader unit(f.line, 851);
    // One unanswered write is enough to fail here, while the erase above gets over three.
    unit.silentReplies = c.silent;

    RunPhase(f, ProgramStep, 1);
    EXPECT_EQ(f.window.phase.phaseOk, 0) << c.name;
    EXPECT_FALSE(f.window.image.IsOpen()) << c.name;
    EXPECT_EQ(f.window.catalogue.LogText(), c.log) << c.name;
  }
}

// Programs the image on `unit`, then runs the verification and returns its phase-OK count.
std::uint16_t ProgramThenVerify(ProtocolFixture& f, MiniBootloader& unit,
                                const std::function<void()>& between = {}) {
  RunPhase(f, ProgramStep, 1);
  EXPECT_EQ(f.window.phase.phaseOk, 1);
  // Runs while the data is in flash and before it is read back, which is where a test can spoil
  // the unit. An empty function is skipped.
  if (between) between();
  // Drops the write requests, so that counts and indexes in the callers refer to the verification
  // alone.
  unit.requests.clear();
  RunPhase(f, VerifyStep, 1);
  EXPECT_FALSE(f.window.image.IsOpen());
  return f.window.phase.phaseOk;
}

TEST(VerifyStep, ReadsBackEveryBlock) {
  for (int protocol : {851, 1310}) {
    ProtocolFixture f;
    f.UseImage(MakeSpec(protocol, 674, 0x800, 0x7FFF),
               test::DataRecords(0x800, test::Pattern(256)));
    f.OpenPort();
    MiniBootloader unit(f.line, static_cast<std::uint16_t>(protocol));

    EXPECT_EQ(ProgramThenVerify(f, unit), 1) << protocol;
    ASSERT_EQ(unit.requests.size(), 4u) << protocol;
    // Both ask for 0x40 bytes from 0x800. 1310 sends four address bytes and then a two-byte
    // length, 851 a one-byte length and then three address bytes.
    const ByteVector expectedFirst = protocol == 1310
                                         ? ByteVector{0x01, 0x00, 0x08, 0x00, 0x00, 0x40, 0x00}
                                         : ByteVector{0x01, 0x40, 0x00, 0x08, 0x00};
    EXPECT_EQ(unit.requests[0].body, expectedFirst) << protocol;
    EXPECT_EQ(f.view.addressText, "Processing Address: 008C0") << protocol;
    // Verification starts at 75 and divides the end by 25: 0x7FFF / 25 is 1310, and 0x8C0, or
    // 2240, over that is 1, so the bar shows 76.
    EXPECT_EQ(f.view.progress, 75 + 0x8C0 / (0x7FFF / 25)) << protocol;
  }
}

TEST(VerifyStep, AnyDifferenceFailsTheVerification) {
  struct Case {
    const char* name;
    std::function<void(MiniBootloader&)> spoil;
  };
  const Case cases[] = {
      {"one byte", [](MiniBootloader& unit) { unit.corruptAt = 0x8A7; }},
      {"many bytes",
       [](MiniBootloader& unit) {
         // Clears the second of the four blocks completely; the other three still match.
         for (std::uint32_t a = 0x840; a < 0x880; ++a) unit.flash[a] = 0;
       }},
      {"reply without the data", [](MiniBootloader& unit) { unit.readLimit = 10; }},
  };
  for (const Case& c : cases) {
    ProtocolFixture f;
    f.UseImage(MakeSpec(851, 0, 0x800, 0x7FFF), test::DataRecords(0x800, test::Pattern(256)));
    f.OpenPort();
    MiniBootloader unit(f.line, 851);
    // The spoiling has to come after programming, or the write requests would put the right bytes
    // back.
    EXPECT_EQ(ProgramThenVerify(f, unit, [&] { c.spoil(unit); }), 0) << c.name;
  }
}

TEST(VerifyStep, ComparesOnlyTheBytesTheBlockCarries) {
  // A block of four 8-byte records after a full block: the unit holds erased flash behind the
  // short block, while the record buffer still holds the full block's tail.
  ProtocolFixture f;
  std::vector<std::string> records = test::DataRecords(0x800, test::Pattern(64, 1));
  const ByteVector shortBlock = test::Pattern(32, 7);
  for (unsigned i = 0; i < 4; ++i) {
    records.push_back(test::Record(
        0, 0x840 + 8 * i, ByteVector(shortBlock.begin() + 8 * i, shortBlock.begin() + 8 * i + 8)));
  }
  f.UseImage(MakeSpec(851, 0, 0x800, 0x7FFF), records);
  f.OpenPort();
  MiniBootloader unit(f.line, 851);

  EXPECT_EQ(ProgramThenVerify(f, unit), 1);
  EXPECT_EQ(unit.requests.size(), 2u);
  // The short block covers 0x840 to 0x85F, so a comparison over all 64 bytes read would have met
  // this erased part and failed.
  EXPECT_EQ(FlashBytes(unit, 0x860, 32), ByteVector(32, 0xFF));
}

TEST(VerifyStep, ABadRecordSkipsItsBlockOnly) {
  ProtocolFixture f;
  std::vector<std::string> records = test::DataRecords(0x800, test::Pattern(192));
  f.UseImage(MakeSpec(851, 0, 0x800, 0x7FFF), records);
  f.OpenPort();
  MiniBootloader unit(f.line, 851);
  RunPhase(f, ProgramStep, 1);

  // Record 5 starts at 0x800 + 5 * 16 = 0x850. Its data still equals what was programmed and just
  // the checksum is wrong, so the block is skipped for the bad line and not for a difference in
  // flash.
  records[5] = test::Record(0, 0x850, test::Pattern(16, 80), 0x00);
  f.UseImage(MakeSpec(851, 0, 0x800, 0x7FFF), records);
  unit.requests.clear();
  RunPhase(f, VerifyStep, 1);
  // A skipped record does not count as a failure; the outcome rests on the blocks that were
  // compared.
  EXPECT_EQ(f.window.phase.phaseOk, 1);
  // The block at 0x800, the good record before the bad line on its own, then the blocks
  // after it, the last one cut short by the end of the image and still compared.
  ASSERT_EQ(unit.requests.size(), 4u);
  EXPECT_EQ(unit.requests[0].body, (ByteVector{0x01, 0x40, 0x00, 0x08, 0x00}));
  EXPECT_EQ(unit.requests[1].body, (ByteVector{0x01, 0x40, 0x40, 0x08, 0x00}));
  EXPECT_EQ(unit.requests[2].body, (ByteVector{0x01, 0x40, 0x60, 0x08, 0x00}));
  EXPECT_EQ(unit.requests[3].body, (ByteVector{0x01, 0x40, 0xA0, 0x08, 0x00}));
}

TEST(Phases, ProgressStaysInRangeForTinyImages) {
  // End addresses below 25 and 50 would leave nothing to divide by. Records of 4 bytes, so
  // that whole verify blocks fit below such an end.
  for (unsigned end : {0x0Fu, 0x2Fu}) {
    ProtocolFixture f;
    f.UseImage(MakeSpec(1310, 674, 0x0, end), test::DataRecords(0x0, test::Pattern(end + 1), 4));
    f.OpenPort();
    MiniBootloader unit(f.line, 1310);
    RunPhase(f, EraseStep, 3);
    for (int p : f.view.progressHistory) EXPECT_LE(p, 25) << end;
    // Cleared so that the lower bound of 25 below applies to programming and verification and not
    // to the climb of the erase.
    f.view.progressHistory.clear();
    EXPECT_EQ(ProgramThenVerify(f, unit), 1) << end;
    for (int p : f.view.progressHistory) {
      EXPECT_GE(p, 25) << end;
      EXPECT_LE(p, 97) << end;
    }
  }
}

}  // namespace
}  // namespace tervane
