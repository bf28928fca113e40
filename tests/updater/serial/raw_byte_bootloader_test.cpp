/*
 * Drives the raw-byte bootloader calls against a scripted unit and checks the exact bytes, pauses
 * and result codes. What the code under test writes reaches RawScript::Take through the line's
 * onWrite hook; Take cuts out whole commands and has the line deliver each reply 5 ms later.
 * RawFixture joins that script to a window with a row image, so a test queues replies and write
 * failures first, then makes the call and looks at line.writes, the view and the clock. Time is
 * the fixture's own, which is why elapsed times can be compared exactly.
 */
#include "updater/serial/raw_byte_bootloader.h"

#include <gtest/gtest.h>

#include <deque>

#include "tests/updater/serial/support/protocol_fixture.h"
#include "updater/core/row_image.h"

namespace tervane {
namespace {

using ByteVector = std::vector<std::uint8_t>;
using test::ProtocolFixture;

// A raw-byte bootloader as these exchanges need one: it splits what it hears into commands by
// their lengths and answers each whole command with its next scripted reply (an empty one is
// silence), or by default with a full device ID, a row of 0xEE and acknowledgements.
class RawScript {
 public:
  explicit RawScript(ProtocolFixture& f) : f_(f) {
    // The hook keeps `this`, so the script has to stay at its address for as long as the line may
    // call it.
    f_.line.onWrite = [this](std::span<const std::uint8_t> bytes) { Take(bytes); };
  }

  // A whole command takes one entry from the front, even if it is a command that gets no answer by
  // default. The defaults apply again once the queue is empty.
  std::deque<ByteVector> replies;
  ByteVector commands;                 // the command byte of each whole command
  std::vector<std::uint64_t> writeMs;  // when each write call came
  int failWriteAt = 0;                 // this write call (from 1) fails

 private:
  // Gives a command's length including its data. Writing a row counts 4 + 96 = 100 bytes, so the
  // three 32-byte parts belong to the command before them and the reply waits for the last part.
  // The default of 1 also covers the 0x07 that SendConfigEntry puts before its first entry.
  static std::size_t Length(std::uint8_t command) {
    switch (command) {
      case kRawCmdReadRow:
        return 4;
      case kRawCmdWriteRow:
        return 4 + kRowPackedBytes;
      case kRawCmdConfigEntry:
        return 3;
      default:
        return 1;
    }
  }

  void Take(std::span<const std::uint8_t> bytes) {
    writeMs.push_back(f_.clock.NowMs());
    // Arms a single failure through the line's own counter, going by the number of writes recorded
    // so far. With failWriteAt at 4 it is a row's third data part that fails, after the command
    // and two parts.
    if (static_cast<int>(f_.line.writes.size()) + 1 == failWriteAt) f_.line.failWrites = 1;
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    // A write may hold a piece of a command or several commands, so bytes stay in pending_ until
    // the front command is complete. 07 01 CD CD gives 0x07 alone and then a three-byte entry.
    while (!pending_.empty() && pending_.size() >= Length(pending_[0])) {
      const std::uint8_t command = pending_[0];
      pending_.erase(pending_.begin(),
                     pending_.begin() + static_cast<std::ptrdiff_t>(Length(command)));
      commands.push_back(command);
      ByteVector reply;
      if (!replies.empty()) {
        reply = replies.front();
        replies.pop_front();
      } else if (command == kRawCmdReadDeviceId) {
        reply = {0x34, 0x12, 0, 0, 0, 0, 0, 0};
      } else if (command == kRawCmdReadRow) {
        reply = ByteVector(kRowPackedBytes, 0xEE);
      } else if (command == kRawCmdWriteRow || command == kRawCmdConfigEntry) {
        reply = {kRawAck};
      }
      // An empty scripted reply has already used up its queue entry here, so silence does not fall
      // back to the default answer.
      if (!reply.empty()) f_.line.Deliver(reply, 5);
    }
  }

  ProtocolFixture& f_;
  ByteVector pending_;
};

// A fixture with COM3 set up and a row image in the window; `rows` get distinct data.
struct RawFixture : ProtocolFixture {
  // The unit's hook is in place before this body runs, since members are initialised first. With
  // `open` false the port stays shut, and the calls under test have to refuse.
  explicit RawFixture(std::vector<std::uint32_t> rows = {}, std::uint32_t endAddress = 0x7FFF,
                      bool open = true) {
    test::ImageSpec imageSpec;
    imageSpec.protocol = kProtocolRawRows;
    imageSpec.start = 0;
    imageSpec.end = endAddress;
    UseHeader(imageSpec);
    if (open) OpenPort();
    window.rowImage = MakeRowImage();
    InitRowImage(*window.rowImage);
    for (std::uint32_t r : rows) {
      Row& row = window.rowImage->rows[r];
      row.empty = 0;
      for (std::size_t w = 0; w < kRowWords; ++w) {
        // The row number is in both bytes and each word adds 0x0A03, so mixed-up rows or words
        // show: row 3 starts 0x0303, 0x0D06.
        row.words[w] = static_cast<std::uint16_t>(r * 0x0101 + w * 0x0A03);
      }
    }
    // Packing has to follow the filling of the words, because the tests compare what is sent with
    // `packed`.
    PackRowImage(*window.rowImage);
  }

  const std::array<std::uint8_t, kRowPackedBytes>& Packed(std::uint32_t r) const {
    return window.rowImage->rows[r].packed;
  }

  RawScript unit{*this};
};

// Cuts out one of the three pieces a row is sent in. `part` runs from 0 to 2, and part 2 is bytes
// 64 to 95.
ByteVector Part(const std::array<std::uint8_t, kRowPackedBytes>& packed, int part) {
  return ByteVector(packed.begin() + 32 * part, packed.begin() + 32 * (part + 1));
}

// ---- Device ID -----------------------------------------------------------------------------

TEST(ReadRawDeviceId, TakesTheIdLowByteFirstFromAFullReply) {
  struct Case {
    const char* name;
    bool open;
    ByteVector reply;
    int result;
    std::uint16_t id;
    std::uint64_t waitedMs;
  };
  // A reply one byte short counts the same as silence: the call gives up after 501 ms and yields
  // no ID. An unused link is refused at once, with nothing written.
  const Case cases[] = {
      {"full reply", true, {0x34, 0x12, 9, 9, 9, 9, 9, 9}, 1, 0x1234, 5},
      {"seven bytes", true, {0x34, 0x12, 9, 9, 9, 9, 9}, 0, 0, 501},
      {"silence", true, {}, 0, 0, 501},
      {"link not in use", false, {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    RawFixture f({}, 0x7FFF, c.open);
    f.unit.replies.push_back(c.reply);
    // Taken for an ID, these two bytes would give 0xBBAA, so a missing purge would show in the ID
    // too.
    f.line.readable.assign({0xAA, 0xBB});  // left over from the application: purged
    const std::uint64_t start = f.clock.NowMs();
    std::uint16_t id = 0;
    EXPECT_EQ(ReadRawDeviceId(f.window, id), c.result) << c.name;
    EXPECT_EQ(id, c.id) << c.name;
    EXPECT_EQ(f.clock.NowMs() - start, c.waitedMs) << c.name;
    if (c.open) {
      EXPECT_EQ(f.line.writes, (std::vector<ByteVector>{ByteVector{0x09}})) << c.name;
      EXPECT_EQ(f.line.lastPurge, 0x0Fu) << c.name;
    } else {
      EXPECT_TRUE(f.line.writes.empty()) << c.name;
    }
  }
}

// ---- First row -----------------------------------------------------------------------------

TEST(ReadFirstRow, PutsTheUnitsFirstTwoInstructionsIntoRowZero) {
  // Row zero gets the unit's instructions in its words either way, but an unused row keeps empty =
  // 1.
  for (bool imageUsesRowZero : {true, false}) {
    RawFixture f(imageUsesRowZero ? std::vector<std::uint32_t>{0, 5}
                                  : std::vector<std::uint32_t>{5});
    const auto imageRow0 = f.Packed(0);
    ByteVector reply(kRowPackedBytes, 0xEE);
    // The temporary vector lives until the end of the full expression, so its iterator stays valid
    // throughout the copy.
    std::copy_n(ByteVector{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}.begin(), 6, reply.begin());
    f.unit.replies.push_back(reply);
    const std::uint64_t start = f.clock.NowMs();

    ASSERT_EQ(ReadFirstRow(f.window), kRawFirstRowTaken);
    EXPECT_EQ(f.line.writes, (std::vector<ByteVector>{ByteVector{0x02, 0x00, 0x00, 0x00}}));
    EXPECT_EQ(f.line.lastPurge, 0x08u);
    EXPECT_EQ(f.clock.NowMs() - start, kRawRowReadDelayMs) << "the reply was there after 200 ms";
    const Row& row0 = f.window.rowImage->rows[0];
    // An instruction's three bytes arrive in the opposite order to the packed row: 11 22 33
    // becomes the words 0x3322 and 0x1100 and packs as 33 22 11.
    EXPECT_EQ(row0.words[0], 0x3322);
    EXPECT_EQ(row0.words[1], 0x1100);
    EXPECT_EQ(row0.words[2], 0x6655);
    EXPECT_EQ(row0.words[3], 0x4400);
    EXPECT_EQ(row0.empty, imageUsesRowZero ? 0 : 1);
    if (imageUsesRowZero) {
      EXPECT_EQ(ByteVector(row0.packed.begin(), row0.packed.begin() + 6),
                (ByteVector{0x33, 0x22, 0x11, 0x66, 0x55, 0x44}));
      EXPECT_TRUE(std::equal(row0.packed.begin() + 6, row0.packed.end(), imageRow0.begin() + 6))
          << "the image's other instructions stay";
    }
  }
}

TEST(ReadFirstRow, AShortReplyOrAFailedWriteFailsAndAnUnusedLinkIsRefused) {
  struct Case {
    const char* name;
    bool open;
    int failWrites;
    std::size_t replyBytes;
    RawFirstRowOutcome outcome;
  };
  const Case cases[] = {
      {"95 bytes", true, 0, 95, kRawFirstRowFailed},
      {"silence", true, 0, 0, kRawFirstRowFailed},
      {"write fails", true, 1, 96, kRawFirstRowFailed},
      {"link not in use", false, 0, 96, kRawFirstRowLinkInactive},
  };
  for (const Case& c : cases) {
    RawFixture f({0}, 0x7FFF, c.open);
    const Row before = f.window.rowImage->rows[0];
    f.line.failWrites = c.failWrites;
    // A partly stored reply would put 0x4242 into the words, which the comparison with `before`
    // catches.
    f.unit.replies.push_back(ByteVector(c.replyBytes, 0x42));
    EXPECT_EQ(ReadFirstRow(f.window), c.outcome) << c.name;
    EXPECT_EQ(f.window.rowImage->rows[0].words, before.words) << c.name;
  }
}

// ---- Rows ----------------------------------------------------------------------------------

// Calls ProgramRows once a tick until it reports the phase finished; returns the calls.
int RunRows(RawFixture& f, RawRowCursor& cursor, int limit = 2000) {
  // The flag makes ProgramRows start its cursor afresh, and the limit keeps a phase that does not
  // end from hanging the test.
  f.window.phase.phaseInit = true;
  for (int calls = 1; calls <= limit; ++calls) {
    if (ProgramRows(f.window, cursor)) return calls;
  }
  ADD_FAILURE() << "programming did not finish";
  return limit;
}

TEST(ProgramRows, WritesEachUsedRowAsACommandAndThreePartsWithItsPauses) {
  // End address 959: a sixtieth is 15 addresses.
  RawFixture f({3, 7}, 959);
  RawRowCursor cursor{400, 9};  // left from an earlier run: the phase-init flag starts afresh
  f.window.phase.phaseOk = 0;

  EXPECT_EQ(RunRows(f, cursor), 3) << "two rows, then the search finds none";
  EXPECT_EQ(f.window.phase.phaseOk, 1);
  // A command carries the row's address, row times 64, low byte first: row 3 is 192, sent as C0 00
  // 00, and row 7 is 448, sent as C0 01 00.
  EXPECT_EQ(f.line.writes, (std::vector<ByteVector>{
                               {0x03, 0xC0, 0x00, 0x00},
                               Part(f.Packed(3), 0),
                               Part(f.Packed(3), 1),
                               Part(f.Packed(3), 2),
                               {0x03, 0xC0, 0x01, 0x00},
                               Part(f.Packed(7), 0),
                               Part(f.Packed(7), 1),
                               Part(f.Packed(7), 2),
                           }));
  // 50 ms before each part; the acknowledgement is read 100 ms after the last.
  const std::vector<std::uint64_t>& at = f.unit.writeMs;
  ASSERT_EQ(at.size(), 8u);
  for (std::size_t row = 0; row < 2; ++row) {
    for (std::size_t part = 1; part < 4; ++part) {
      EXPECT_EQ(at[4 * row + part] - at[4 * row + part - 1], 50u) << row << " " << part;
    }
  }
  EXPECT_EQ(at[4] - at[3], 100u) << "ack read at once, next row on the next call";
  EXPECT_EQ(f.view.addressText, "Processing Address: 0001C0");
  // One entry for each row written: 20 + 12 = 32, then 20 + 29 = 49.
  EXPECT_EQ(f.view.progressHistory, (std::vector<int>{20 + 192 / 15, 20 + 448 / 15}));
  EXPECT_EQ(cursor.row, kRowCount);
}

TEST(ProgramRows, FailuresEndThePhaseWithTheirCode) {
  struct Case {
    const char* name;
    bool open;
    int failWrites;   // the next n write calls fail
    int failWriteAt;  // this write call fails
    ByteVector ack;
    int calls;
    int phaseOk;
    const char* log;
  };
  // Only a command that fails to go out is tried again, once a call: ten failures, the row on call
  // 11 and the empty search on call 12. An eleventh failure ends the phase. A lost data part, a
  // bad acknowledgement or an unused link ends it on the first call.
  const Case cases[] = {
      {"wrong ack byte", true, 0, 0, {0x00}, 1, 0, "Fail to get ACK from unit\r\n"},
      {"no ack", true, 0, 0, {}, 1, 0, "Fail to get ACK from unit\r\n"},
      {"last part not sent", true, 0, 4, {0x01}, 1, 0, "Fail to Send Write-PM-data.\r\n"},
      {"command retried on ten ticks", true, 10, 0, {0x01}, 12, 1, ""},
      {"command keeps failing", true, 11, 0, {0x01}, 11, 0, "Fail to Send Write-PM-Command.\r\n"},
      {"link not in use", false, 0, 0, {0x01}, 1, 0, "Fail to Send Write-PM-Command.\r\n"},
  };
  for (const Case& c : cases) {
    RawFixture f({2}, 0x7FFF, c.open);
    f.line.failWrites = c.failWrites;
    f.unit.failWriteAt = c.failWriteAt;
    f.unit.replies.push_back(c.ack);
    RawRowCursor cursor;
    EXPECT_EQ(RunRows(f, cursor), c.calls) << c.name;
    EXPECT_EQ(f.window.phase.phaseOk, c.phaseOk) << c.name;
    EXPECT_EQ(f.view.Log(), c.log) << c.name;
  }
}

TEST(ProgramRows, ACommandCutShortIsTriedAgainWithTheSameRow) {
  RawFixture f({9, 10});
  f.line.keepBackWrites = 1;  // the write time-out let nothing out
  RawRowCursor cursor;
  // One call for the command held back, one for each row and a last one that finds no row. The
  // unit hears just two commands, so no data parts followed the one cut short.
  EXPECT_EQ(RunRows(f, cursor), 4);
  EXPECT_EQ(f.window.phase.phaseOk, 1);
  EXPECT_EQ(f.unit.commands, (ByteVector{0x03, 0x03}));
  EXPECT_EQ(f.line.writes.front(), (ByteVector{0x03, 0x40, 0x02, 0x00}));
}

TEST(RawRowProgress, RunsFromTwentyTowardsEightyWhateverTheEndAddress) {
  struct Case {
    std::uint32_t address, end;
    int progress;
  };
  // A sixtieth is the end address / 60 in whole numbers: 0x7FFF gives 546, and 32704 / 546 = 59
  // makes 79. An end below 60 gives 0, which cannot divide, so address 0 yields 20 and a later
  // address 80.
  const Case cases[] = {
      {0, 0x7FFF, 20}, {511 * 64, 0x7FFF, 79}, {448, 959, 49}, {64, 0, 80},
      {0, 0, 20},      {64, 59, 80},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RawRowProgress(c.address, c.end), c.progress) << c.address << " " << c.end;
  }
  EXPECT_EQ(RawRowAddressText(0x7FC0), "Processing Address: 007FC0");
}

// ---- CM entries and reset ------------------------------------------------------------------

TEST(SendConfigEntry, SendsThePrefixOnceAndWaitsFortyMsForEachAck) {
  RawFixture f;
  for (std::uint8_t entry = 0; entry < kRawConfigEntries; ++entry) {
    const std::uint64_t start = f.clock.NowMs();
    EXPECT_EQ(SendConfigEntry(f.window, entry), 1) << int{entry};
    // The acknowledgement is there after 5 ms, so the exact delay shows a fixed pause and not a
    // wait for the reply.
    EXPECT_EQ(f.clock.NowMs() - start, kRawConfigEntryDelayMs) << int{entry};
  }
  std::vector<ByteVector> expected = {{0x07, 0x01, 0xCD, 0xCD}};
  expected.insert(expected.end(), 6, ByteVector{0x01, 0xCD, 0xCD});
  EXPECT_EQ(f.line.writes, expected);

  for (const ByteVector& ack : {ByteVector{}, ByteVector{0x02}}) {
    // Entry 1 is used because entry 0 also sends 0x07, which would take the scripted reply and
    // leave the entry itself with the default acknowledgement.
    f.unit.replies.push_back(ack);
    EXPECT_EQ(SendConfigEntry(f.window, 1), 0);
  }
}

TEST(ResetRawUnit, ClearsTheInputSendsResetAndGivesTheUnitTime) {
  RawFixture f;
  f.line.readable.assign({0x01});
  const std::uint64_t start = f.clock.NowMs();
  ResetRawUnit(f.window);
  EXPECT_EQ(f.line.writes, (std::vector<ByteVector>{ByteVector{0x08}}));
  // This 0x08 is a purge flag, not the command byte checked above it.
  EXPECT_EQ(f.line.lastPurge, 0x08u);
  EXPECT_TRUE(f.line.readable.empty());
  EXPECT_EQ(f.clock.NowMs() - start, kRawResetDelayMs);
}

}  // namespace
}  // namespace tervane
