/*
 * Checks how FirmwareImage turns a scrambled image file into header fields, decoded records,
 * joined verify blocks, program rows and command texts. The tests build plain lines, let the
 * fixture write and open them as a file, and read in file order: the ten header lines first, the
 * body after them. One image serves all opens within a test, so header values that a later file
 * does not set are still there, and some tests depend on that. Boxes meant for the operator end up
 * in a scripted view, where the tests look for them.
 */
#include "updater/core/firmware_image.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/image_files.h"
#include "tests/support/scripted_message_view.h"
#include "tests/support/temp_folder.h"
#include "updater/core/scramble.h"

namespace tervane {
namespace {

using test::HeaderLines;
using test::Record;

// The framework constructs the fixture anew for every test, so header values carry over only
// between opens inside one test.
class FirmwareImageTest : public ::testing::Test {
 protected:
  // Writes the lines as an image and opens it.
  void Open(const std::vector<std::string>& lines, const std::string& lineEnd = "\r\n") {
    // The running number gives every open its own path, so a second file never overwrites the one
    // the image opened before it.
    const std::string path = folder.Path("image" + std::to_string(files++) + ".eec");
    test::WriteScrambledFile(path, lines, lineEnd);
    // A failed ASSERT returns from this helper only; the calling test carries on with its next
    // statement.
    ASSERT_TRUE(image.Open(path));
  }

  // A protocol header followed by the given record lines.
  void OpenWithRecords(int protocol, const std::vector<std::string>& records,
                       const std::string& start = "0000", const std::string& end = "7FFF") {
    // Device 674 raises no box under protocol 1310, so the record tests start with an empty view.
    std::vector<std::string> lines = HeaderLines(protocol, 674, start, end);
    lines.insert(lines.end(), records.begin(), records.end());
    Open(lines);
    // The header has to be read first: the records follow it in the same file, and the start and
    // end addresses they are checked against come from it.
    ASSERT_TRUE(image.ReadImageHeader());
  }

  // Counts up from first, so Bytes(0x10, 16) gives 0x10 to 0x1F. Values that follow the offset
  // make a misplaced or lost byte visible.
  std::vector<std::uint8_t> Bytes(int first, int count) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(first + i));
    return bytes;
  }

  // Members are built in this order and destroyed in reverse. The catalogue takes the view and the
  // image takes the catalogue, so each must come after what it is given.
  test::TempFolder folder;
  test::ScriptedMessageView view;
  MessageCatalogue catalogue{view};
  FirmwareImage image{catalogue};
  int files = 0;
};

TEST_F(FirmwareImageTest, ReadsTheTenHeaderLines) {
  // Both line ends must give the same fields, so the expectations run once for CR LF and once for
  // LF alone.
  for (const std::string lineEnd : {"\r\n", "\n"}) {
    // One address carries a 0x prefix and the other does not; both are read as hexadecimal.
    std::vector<std::string> lines = HeaderLines(1310, 674, "0x0400", "FFFF");
    lines[5] = "Probe Query: ";
    Open(lines, lineEnd);
    ASSERT_TRUE(image.ReadImageHeader()) << "line end size " << lineEnd.size();
    const ImageHeader& h = image.header();
    EXPECT_EQ(h.startAddress, 0x400u);
    EXPECT_EQ(h.endAddress, 0xFFFFu);
    EXPECT_EQ(h.deviceId, 674);
    EXPECT_EQ(h.name, "PIC24FJ");
    EXPECT_EQ(h.rebootCommand, ":01REBOOT");
    EXPECT_EQ(h.probeCommand, "");
    EXPECT_EQ(h.errorReply, "?ERR");
    EXPECT_EQ(h.enableCommand, ":01ENABLE");
    // The end code holds the bytes of the line ending, high byte first: 0x0D0A is CR then LF, the
    // string expected in commandLineEnding.
    EXPECT_EQ(h.commandEndCode, 0xD0Au);
    EXPECT_EQ(h.BootLoaderProtocol, 1310);
    EXPECT_EQ(h.commandLineEnding, "\r\n");
    // Neither size has a header line; both follow from protocol 1310 and device 674.
    EXPECT_EQ(h.writeBlockSize, 64u);
    EXPECT_EQ(h.eraseBlockSize, 64u);
    EXPECT_TRUE(view.boxes.empty());
  }
}

TEST_F(FirmwareImageTest, NumericLinesFollowScanfRules) {
  struct Case {
    std::string line2;  // End Address
    std::string line3;  // DeviceID
    std::uint32_t end;
    std::uint16_t deviceId;
  };
  // Blanks after the colon may be missing or repeated, and reading stops at the first character
  // that is no digit, so 12zz gives 0x12 and 7abc gives 7. 65537 is 0x10001, whose low 16 bits are
  // 1. A minus sign wraps: -1 becomes 0xFFFFFFFF, or 0xFFFF in the 16-bit ID.
  const Case cases[] = {
      {"End Address: 7fff", "DeviceID: 674", 0x7FFF, 674},
      {"End Address:7FFF", "DeviceID:   12", 0x7FFF, 12},
      {"End Address: 0X1f", "DeviceID: 65537", 0x1F, 1},  // low 16 bits
      {"End Address: -1", "DeviceID: -1", 0xFFFFFFFF, 0xFFFF},
      {"End Address: 12zz", "DeviceID: 7abc", 0x12, 7},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = HeaderLines(8512, 0);
    lines[1] = c.line2;
    lines[2] = c.line3;
    Open(lines);
    ASSERT_TRUE(image.ReadImageHeader()) << c.line2;
    EXPECT_EQ(image.header().endAddress, c.end) << c.line2;
    EXPECT_EQ(image.header().deviceId, c.deviceId) << c.line3;
  }
}

TEST_F(FirmwareImageTest, LinesThatDoNotMatchOrAreEmptyKeepEarlierValues) {
  Open(HeaderLines(1310, 654, "1000", "7FFF"));
  ASSERT_TRUE(image.ReadImageHeader());

  // Addresses and device ID differ from the first header, so a kept value can only come from the
  // first read.
  std::vector<std::string> lines = HeaderLines(851, 0, "2000", "3FFF");
  lines[0] = "";                   // empty: start unchanged
  lines[1] = "End Adress: 3FFF";   // no match: end unchanged
  lines[2] = "DeviceID: x";        // no match
  lines[3] = "";                   // empty text line: name unchanged
  lines[4] = "short";              // shorter than its label: empty value
  lines[8] = "CommandEndCode: D";  // CR alone
  Open(lines);
  ASSERT_TRUE(image.ReadImageHeader());
  const ImageHeader& h = image.header();
  EXPECT_EQ(h.startAddress, 0x1000u);
  EXPECT_EQ(h.endAddress, 0x7FFFu);
  EXPECT_EQ(h.deviceId, 654);
  EXPECT_EQ(h.name, "PIC24FJ");
  // Unlike the empty name line, a line shorter than its label replaces the old value with an empty
  // one.
  EXPECT_EQ(h.rebootCommand, "");
  EXPECT_EQ(h.commandEndCode, 0xDu);
  EXPECT_EQ(h.commandLineEnding, "\r");
  EXPECT_EQ(h.BootLoaderProtocol, 851);
  // Device 654 had set both sizes to 128, so the 8 and the 64 both come from the 851 read.
  EXPECT_EQ(h.writeBlockSize, 8u);  // 851 always
  EXPECT_EQ(h.eraseBlockSize, 64u);

  Open(HeaderLines(8750, 674));
  ASSERT_TRUE(image.ReadImageHeader());
  EXPECT_EQ(image.header().writeBlockSize, 8u);  // other protocols keep them
  EXPECT_EQ(image.header().eraseBlockSize, 64u);
}

TEST_F(FirmwareImageTest, DeviceTableOf1310AndBox2) {
  struct Case {
    int deviceId;
    std::uint32_t write, erase;
    bool box;
  };
  // The order matters: ID 1 is not in the table, so its 16 and 64 are what the 633 row before it
  // left behind. IDs 48, 161 and 633 get their sizes and the box as well.
  const Case cases[] = {
      {674, 64, 64, false},   {654, 128, 128, false},
      {529, 64, 1024, false}, {4107, 64, 1024, false},
      {251, 64, 1024, false}, {48, 8, 64, true},
      {161, 64, 64, true},    {633, 16, 64, true},
      {1, 16, 64, true},  // not in the table: sizes of the read before
  };
  for (const Case& c : cases) {
    // The view collects boxes over the whole loop, so it is emptied to make the count below mean
    // this case alone.
    view.boxes.clear();
    Open(HeaderLines(1310, c.deviceId));
    // The box is a message and not a failure: the read still returns true for a device it reports
    // as wrong.
    ASSERT_TRUE(image.ReadImageHeader());
    EXPECT_EQ(image.header().writeBlockSize, c.write) << c.deviceId;
    EXPECT_EQ(image.header().eraseBlockSize, c.erase) << c.deviceId;
    ASSERT_EQ(view.boxes.size(), c.box ? 1u : 0u) << c.deviceId;
    if (c.box) {
      EXPECT_EQ(view.boxes[0].text,
                "The image file is not for this product, please contact service.");
      EXPECT_EQ(view.boxes[0].title, "Error");
      // Only the icon bits are compared, which leaves the choice of buttons open.
      EXPECT_EQ(view.boxes[0].style & kMbIconMask, static_cast<unsigned>(kMbIconError));
    }
  }
  view.boxes.clear();
  Open(HeaderLines(8512, 48));  // the table is only for 1310
  ASSERT_TRUE(image.ReadImageHeader());
  EXPECT_TRUE(view.boxes.empty());
}

TEST_F(FirmwareImageTest, BackslashRInTheRebootCommandBecomesCarriageReturn) {
  // In the file the command holds a backslash and an r as two characters. A doubled backslash is
  // no escape: the first one stays and the second forms the CR with the r. Other pairs, such as a
  // backslash and n, and a lone backslash at the end stay as they are.
  const std::pair<std::string, std::string> cases[] = {
      {"pp\\rXYZ", "pp\rXYZ"},
      {"\\r\\r", "\r\r"},
      {"a\\\\rb", "a\\\rb"},
      {"a\\nb\\", "a\\nb\\"},
  };
  for (const auto& [field, command] : cases) {
    std::vector<std::string> lines = HeaderLines(1310, 674);
    lines[4] = "Reboot Cmd: " + field;
    lines[5] = "Probe Query: x\\ry";  // only the reboot command is converted
    Open(lines);
    ASSERT_TRUE(image.ReadImageHeader());
    EXPECT_EQ(image.header().rebootCommand, command) << field;
    EXPECT_EQ(image.header().probeCommand, "x\\ry");
  }
}

TEST_F(FirmwareImageTest, HeadersThatCannotBeReadAreInvalid) {
  struct Case {
    std::string what;
    std::size_t line;  // index of the line replaced
    std::string text;
    bool valid;
  };
  // Three limits are probed at their edges: 19 characters for a text value, 97 for a short line,
  // 497 for a long one. The probe label with its blank takes 13, so 84 more make a line that fits
  // at 97 but a value far over 19, and 85 make 98. "Offset: 10" takes 10, so 487 blanks reach 497.
  // The protocol line, unlike the address and device lines, must read as a number for the header
  // to be valid.
  const Case cases[] = {
      {"19-character text", 3, "Processor: " + std::string(19, 'N'), true},
      {"20-character text", 3, "Processor: " + std::string(20, 'N'), false},
      {"20-character enable", 7, "Enable:   " + std::string(20, 'E'), false},
      {"97 characters in a short line", 5, "Probe Query: " + std::string(84, 'x'), false},
      {"98 characters in a short line", 5, "Probe Query: " + std::string(85, 'x'), false},
      {"497 characters in a long line", 0, "Offset: 10" + std::string(487, ' '), true},
      {"498 characters in a long line", 0, "Offset: 10" + std::string(488, ' '), false},
      {"protocol line does not read", 9, "BootLoader Protocol: none", false},
      {"empty protocol line", 9, "", false},
  };
  for (const Case& c : cases) {
    // The base header is valid, so only the replaced line can make the read fail.
    std::vector<std::string> lines = HeaderLines(1310, 674);
    lines[c.line] = c.text;
    Open(lines);
    EXPECT_EQ(image.ReadImageHeader(), c.valid) << c.what;
  }
}

TEST_F(FirmwareImageTest, ShortLineLimitIs97ContentCharacters) {
  // 97 content characters fit the 100-byte buffer with the extra character and LF (and CR LF
  // reads as one LF); one more does not, and its rest is never read as the next line.
  for (const std::string lineEnd : {"\r\n", "\n"}) {
    std::vector<std::string> lines = HeaderLines(1310, 674);
    // 13 characters of label, 19 for the longest value allowed and 65 blanks make 97.
    lines[5] = "Probe Query: " + std::string(19, 'p') + std::string(65, ' ');
    ASSERT_EQ(lines[5].size(), 97u);
    Open(lines, lineEnd);
    std::string plain;
    // Reads past the five lines before the padded one, each with the buffer its index calls for.
    for (std::size_t i = 0; i < 5; ++i) image.ReadPlainLine(LineBufferOf(i), plain);
    EXPECT_EQ(image.ReadPlainLine(kShortLineBuffer, plain), FirmwareImage::LineResult::kLine);
    // The text comes back without its line end, for CR LF as well as for LF.
    EXPECT_EQ(plain, lines[5]);

    lines[5] += " ";
    Open(lines, lineEnd);
    for (std::size_t i = 0; i < 5; ++i) image.ReadPlainLine(LineBufferOf(i), plain);
    EXPECT_EQ(image.ReadPlainLine(kShortLineBuffer, plain), FirmwareImage::LineResult::kTooLong);
  }
}

TEST_F(FirmwareImageTest, HeaderEndingBeforeTenLinesIsInvalid) {
  std::vector<std::string> lines = HeaderLines(1310, 674);
  // Drops the protocol line, the last of the ten; nine good lines are still not a header.
  lines.pop_back();
  Open(lines);
  EXPECT_FALSE(image.ReadImageHeader());
  // An empty file opens without error; the failure shows only when the header is read.
  Open({});
  EXPECT_FALSE(image.ReadImageHeader());
}

TEST_F(FirmwareImageTest, ReadNextRecordDecodesAndChecks) {
  // The end address FFFFF leaves room for the record at 0x10010. With the default 7FFF it would
  // lie past the end and come back as an end record.
  OpenWithRecords(1310,
                  {
                      Record(0, 0x0100, Bytes(0x10, 16)),
                      Record(4, 0, {0x00, 0x01}),
                      Record(0, 0x0010, {0xAA, 0xBB}),
                      Record(4, 0, {0x01, 0x00}),
                      Record(0, 0x0020, {1, 2, 3}, 0x42),  // wrong checksum
                      Record(3, 0, {0, 0, 0x12, 0x34}),
                  },
                  "0000", "FFFFF");
  std::array<std::uint8_t, kRecordBufferSize>& data = image.data();
  ASSERT_EQ(image.ReadNextRecord(), 1);
  EXPECT_EQ(image.record().type, kRecordData);
  EXPECT_EQ(image.record().count, 16);
  EXPECT_EQ(image.record().address, 0x0100);
  EXPECT_EQ(data[0], 0x10);
  EXPECT_EQ(data[15], 0x1F);
  EXPECT_EQ(image.record().checksum, image.record().computedChecksum);

  ASSERT_EQ(image.ReadNextRecord(), 1);
  EXPECT_EQ(image.record().type, kRecordExtendedAddress);
  EXPECT_EQ(image.record().extendedAddress, 1);  // data field 0001
  ASSERT_EQ(image.ReadNextRecord(), 1);
  // The extended address from the record before counts in steps of 0x10000: 1 * 0x10000 + 0x0010 =
  // 0x10010.
  EXPECT_EQ(image.record().FullAddress(), 0x10010u);
  ASSERT_EQ(image.ReadNextRecord(), 1);
  EXPECT_EQ(image.record().extendedAddress, 0);  // data field 0100: the first byte is ignored

  // 0 marks a failed record and not the end of the file; the next call goes on with the next line.
  EXPECT_EQ(image.ReadNextRecord(), 0);
  EXPECT_NE(image.record().checksum, image.record().computedChecksum);

  ASSERT_EQ(image.ReadNextRecord(), 1);  // other types are passed on undecoded
  EXPECT_EQ(image.record().type, 3);

  for (int i = 0; i < 2; ++i) {  // the end of the file reads as an end record, again and again
    ASSERT_EQ(image.ReadNextRecord(), 1);
    EXPECT_EQ(image.record().type, kRecordEndOfFile);
    EXPECT_EQ(image.record().count, 0);
    EXPECT_EQ(image.record().address, 0);
  }
}

TEST_F(FirmwareImageTest, RecordsPastTheEndAddressEndTheDataExceptFor8750) {
  for (int protocol : {1310, 851, 8750}) {
    // 0x8000 is the first address after 0x7FFF. For 1310 and 851 the data record is replaced by an
    // end record, so a caller's loop stops there; 8750 gets the record as it is.
    OpenWithRecords(protocol, {Record(0, 0x8000, {1, 2})}, "0000", "7FFF");
    ASSERT_EQ(image.ReadNextRecord(), 1);
    if (protocol == 8750) {
      EXPECT_EQ(image.record().type, kRecordData);
      EXPECT_EQ(image.record().address, 0x8000);
    } else {
      EXPECT_EQ(image.record().type, kRecordEndOfFile) << protocol;
      EXPECT_EQ(image.record().count, 0);
      EXPECT_EQ(image.record().address, 0);
    }
  }
}

TEST_F(FirmwareImageTest, MalformedRecordLinesFailWithoutReadingPastThem) {
  // This is :0400100001020304E2, with the count in characters 1 and 2, the address in 3 to 6, the
  // type in 7 and 8 and the data from 9 on. The bytes before the checksum add up to 0x1E, and 0xE2
  // brings the sum to 0x100, whose low byte is 0.
  const std::string good = Record(0, 0x0010, {1, 2, 3, 4});
  std::string countTooBig = good;
  countTooBig[2] = '8';  // 8 bytes claimed, 4 on the line
  std::string notHex = good;
  // Character 10 is the second digit of the first data byte.
  notHex[10] = 'G';
  // The other cases have a letter inside the address, no colon, or a line that stops after the
  // count. In the last one, colon, count, address and type take 9 characters, 44 bytes take 88 and
  // the checksum 2, which makes 99.
  const std::string cases[] = {
      countTooBig,
      notHex,
      ":0400X0000102030400",
      "0400100001020304E2",
      ":04",
      ":020000040",                     // type 4 without its second byte
      Record(0, 0x0010, Bytes(0, 44)),  // 99 characters: more than the line buffer holds
  };
  for (const std::string& bad : cases) {
    OpenWithRecords(1310, {bad, good});
    EXPECT_EQ(image.ReadNextRecord(), 0) << bad;
    // The next read takes the next line, not the rest of the bad one.
    ASSERT_EQ(image.ReadNextRecord(), 1) << bad;
    EXPECT_EQ(image.record().count, 4) << bad;

    // The first file has been read past its bad line, so the block reader needs a file of its own.
    OpenWithRecords(1310, {bad, good});
    EXPECT_EQ(image.ReadVerifyBlock(), 0) << bad;
  }
}

TEST_F(FirmwareImageTest, ReadNextRecordKeepsToTheCallersBuffer) {
  OpenWithRecords(1310, {Record(0, 0x0010, Bytes(0, 16)), Record(0, 0x0020, Bytes(0, 4))});
  std::array<std::uint8_t, 8> small{};
  // 16 bytes do not fit into 8, so the record fails instead of being cut short. It is still
  // consumed, and the next one with 4 bytes fits.
  EXPECT_EQ(image.ReadNextRecord(small), 0);
  EXPECT_EQ(image.ReadNextRecord(small), 1);
}

TEST_F(FirmwareImageTest, ReadVerifyBlockJoinsUpToFourRecords) {
  // The data bytes count on across the records, so in a correctly joined block byte i has the
  // value i.
  OpenWithRecords(1310,
                  {
                      Record(0, 0x0400, Bytes(0x00, 16)),
                      Record(0, 0x0410, Bytes(0x10, 16)),
                      Record(0, 0x0420, Bytes(0x20, 16)),
                      Record(0, 0x0430, Bytes(0x30, 16)),
                      Record(0, 0x0440, Bytes(0x40, 16)),
                      Record(4, 0, {0x00, 0x00}),
                      Record(1, 0, {}),
                  },
                  "0400", "7FFF");
  // Four records of 16 bytes fill the block at 64. The fifth follows without a gap but has to wait
  // for the next call.
  ASSERT_EQ(image.ReadVerifyBlock(), 1);
  EXPECT_EQ(image.record().type, kRecordData);
  EXPECT_EQ(image.record().address, 0x0400);
  ASSERT_EQ(image.dataLength(), 64u);
  for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(image.data()[i], i);

  // The address record ends the block after one data record and is read by the next call,
  // so that no data of the image goes uncompared.
  ASSERT_EQ(image.ReadVerifyBlock(), 1);
  EXPECT_EQ(image.record().type, kRecordData);
  EXPECT_EQ(image.record().address, 0x0440);
  EXPECT_EQ(image.dataLength(), 16u);
  EXPECT_EQ(image.data()[0], 0x40);

  ASSERT_EQ(image.ReadVerifyBlock(), 1);
  EXPECT_EQ(image.record().type, kRecordExtendedAddress);

  ASSERT_EQ(image.ReadVerifyBlock(), 1);
  EXPECT_EQ(image.record().type, kRecordEndOfFile);
  EXPECT_EQ(image.dataLength(), 0u);
}

TEST_F(FirmwareImageTest, ReadVerifyBlockJoinsOnlyRecordsWithoutAGap) {
  OpenWithRecords(1310,
                  {Record(0, 0x0400, Bytes(0x00, 16)), Record(0, 0x0410, Bytes(0x10, 8)),
                   Record(0, 0x0420, Bytes(0x20, 16)), Record(1, 0, {})},
                  "0400", "7FFF");
  // 0x0400 + 16 is 0x0410, so the second record joins. Its 8 bytes end at 0x0418, which is not
  // 0x0420, so the block closes at 24 bytes.
  ASSERT_EQ(image.ReadVerifyBlock(), 1);
  EXPECT_EQ(image.record().address, 0x0400);
  EXPECT_EQ(image.dataLength(), 24u);
  // The record that did not fit on is not lost; it opens the next block.
  ASSERT_EQ(image.ReadVerifyBlock(), 1);
  EXPECT_EQ(image.record().type, kRecordData);
  EXPECT_EQ(image.record().address, 0x0420);
  EXPECT_EQ(image.dataLength(), 16u);
  EXPECT_EQ(image.data()[0], 0x20);
}

TEST_F(FirmwareImageTest, ReadVerifyBlockMarksRecordsBeforeTheStartAndEndsPastTheEnd) {
  // The first four records follow each other without a gap, so only the start address 0x0400 keeps
  // them from joining. With extended address 1 the last record lies at 0x18000, past the end at
  // 0x10345.
  OpenWithRecords(1310,
                  {Record(0, 0x0100, Bytes(0, 4)), Record(0, 0x0104, Bytes(4, 4)),
                   Record(0, 0x0108, Bytes(8, 4)), Record(0, 0x010C, Bytes(12, 4)),
                   Record(4, 0, {0x00, 0x01}), Record(0, 0x8000, Bytes(0, 4))},
                  "0400", "10345");
  // Below the start: marked as type 4 for the caller to skip, decoded all the same, and
  // joined with nothing.
  for (std::uint16_t address : {0x0100, 0x0104, 0x0108, 0x010C}) {
    ASSERT_EQ(image.ReadVerifyBlock(), 1);
    EXPECT_EQ(image.record().type, kRecordExtendedAddress);
    EXPECT_EQ(image.record().address, address);
    EXPECT_EQ(image.dataLength(), 4u);
    // Index 3 is the last byte of the record; at 0x0108 it is 8 + 3 = 11.
    EXPECT_EQ(image.data()[3], address - 0x0100 + 3);
  }
  ASSERT_EQ(image.ReadVerifyBlock(), 1);
  EXPECT_EQ(image.record().extendedAddress, 1);
  // Past the end: the end, at the low 16 bits of the end address.
  ASSERT_EQ(image.ReadVerifyBlock(), 1);
  EXPECT_EQ(image.record().type, kRecordEndOfFile);
  EXPECT_EQ(image.record().address, 0x0345);
  EXPECT_EQ(image.record().count, 0);

  // Tells the two ends apart: a record past the end address gives the low bits of that address,
  // while running out of lines gives address 0.
  OpenWithRecords(1310, {Record(0, 0x0100, Bytes(0, 4))}, "0400", "7FFF");
  ASSERT_EQ(image.ReadVerifyBlock(), 1);
  EXPECT_EQ(image.record().type, kRecordExtendedAddress);
  ASSERT_EQ(image.ReadVerifyBlock(), 1);
  EXPECT_EQ(image.record().type, kRecordEndOfFile);
  EXPECT_EQ(image.record().address, 0);  // the end of the file
}

TEST_F(FirmwareImageTest, ReadVerifyBlockFailsOnAChecksumAndGoesOnAfterIt) {
  // The second record is given checksum 0, where its bytes call for 0x64.
  OpenWithRecords(1310,
                  {Record(0, 0x0400, Bytes(0, 16)), Record(0, 0x0410, Bytes(0, 16), 0),
                   Record(0, 0x0420, Bytes(0x20, 16))},
                  "0000", "7FFF");
  // The good record before the bad one is still compared; the bad one fails on its own.
  ASSERT_EQ(image.ReadVerifyBlock(), 1);
  EXPECT_EQ(image.record().address, 0x0400);
  EXPECT_EQ(image.dataLength(), 16u);
  EXPECT_EQ(image.ReadVerifyBlock(), 0);
  ASSERT_EQ(image.ReadVerifyBlock(), 1);
  EXPECT_EQ(image.dataLength(), 16u);
  // No bytes of the failed record are carried into this block.
  EXPECT_EQ(image.data()[0], 0x20);
  ASSERT_EQ(image.ReadVerifyBlock(), 1);
  EXPECT_EQ(image.record().type, kRecordEndOfFile);
}

// Loads records under protocol 1094 and hands back the code of LoadRowImage: 0 for loaded, 1 for
// an address it refuses, 2 for a line or type it cannot take.
class LoadRowImageTest : public FirmwareImageTest {
 protected:
  int Load(const std::vector<std::string>& records) {
    OpenWithRecords(1094, records);
    // All loads of a test share one row image, so it is reset first; rows used by an earlier load
    // would otherwise still count as used.
    InitRowImage(*rows);
    return image.LoadRowImage(*rows);
  }
  std::unique_ptr<RowImage> rows = MakeRowImage();
};

TEST_F(LoadRowImageTest, LoadsWordsIntoRowsByProgramAddress) {
  ASSERT_EQ(Load({Record(0, 0x0E00, {0x11, 0x22, 0x33, 0x44}, 0x00),  // checksum not examined
                  Record(4, 0, {0x00, 0x00}), Record(0, 0x0000, {0xAB, 0xCD}), Record(1, 0, {})}),
            0);
  // Record addresses count bytes and program addresses count words, so 0x0E00 halves to 0x700. At
  // 64 words a row that is the first column of row 28.
  const Row& row28 = rows->rows[28];  // program address 0x700
  EXPECT_EQ(row28.empty, 0);
  // The first byte of a pair is the high one: 0x11 and 0x22 become 0x1122.
  EXPECT_EQ(row28.words[0], 0x1122);
  EXPECT_EQ(row28.words[1], 0x3344);
  // A word of a used row that no record wrote reads as 0xFFFF.
  EXPECT_EQ(row28.words[2], 0xFFFF);
  EXPECT_EQ(rows->rows[0].words[0], 0xABCD);
  EXPECT_EQ(rows->rows[1].empty, 1);
}

TEST_F(LoadRowImageTest, WordsContinueIntoTheNextRowAndUpperAddressCounts) {
  // Program address 0x73E: the last two columns of row 28, then row 29.
  ASSERT_EQ(Load({Record(0, 0x0E7C, Bytes(1, 8))}), 0);
  // 0x73E is 0x3E, or 62 words, past the start of row 28. The 8 bytes make 4 words, two for this
  // row and two for the next.
  EXPECT_EQ(rows->rows[28].words[62], 0x0102);
  EXPECT_EQ(rows->rows[28].words[63], 0x0304);
  EXPECT_EQ(rows->rows[29].words[0], 0x0506);
  EXPECT_EQ(rows->rows[29].words[1], 0x0708);
  // Upper address 0x0001: program address 0x8000 + 0x20 / 2 is row 512 and beyond, skipped.
  ASSERT_EQ(Load({Record(4, 0, {0x00, 0x01}), Record(0, 0x0020, Bytes(0, 4))}), 0);
  std::uint32_t row = 0;
  // A skipped record still gives result 0, so the lack of a used row is what shows that nothing
  // was stored.
  EXPECT_EQ(NextUsedRow(row, *rows), nullptr);
}

TEST_F(LoadRowImageTest, RefusesTheBootloaderAreaOtherTypesAndRowsPastTheEnd) {
  struct Case {
    std::string what;
    std::vector<std::string> records;
    int result;
  };
  // The refused area is program addresses 0x100 to 0x6FF, which are 0x0200 / 2 and 0x0DFE / 2;
  // 0x01FE / 2 = 0xFF is the last one below it. From 0xFFFC, program address 0x7FFE, four bytes
  // end exactly at 0x7FFF, while six would need 0x8000.
  const Case cases[] = {
      {"program address 0x100", {Record(0, 0x0200, {1, 2})}, 1},
      {"program address 0x6FF", {Record(0, 0x0DFE, {1, 2})}, 1},
      {"program address 0xFF", {Record(0, 0x01FE, {1, 2})}, 0},
      {"type 3", {Record(3, 0, {0, 0, 0, 0})}, 2},
      {"type 5", {Record(5, 0, {0, 0, 0, 0})}, 2},
      // Row 511 holds program addresses 0x7FC0 to 0x7FFF; a record from 0x7FFE runs past it.
      {"past row 511", {Record(0, 0xFFFC, {1, 2, 3, 4, 5, 6})}, 1},
      {"up to row 511", {Record(0, 0xFFFC, {1, 2, 3, 4})}, 0},
      {"not a record", {"hello"}, 2},
      {"count past the line", {":10000000AABB"}, 2},
      {"line over its buffer", {Record(0, 0x0E00, Bytes(0, 44))}, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Load(c.records), c.result) << c.what;
  }
  // Two of the three words would have fitted, so the range has to be settled for the whole record
  // before its first word is stored.
  Load({Record(0, 0xFFFC, {1, 2, 3, 4, 5, 6})});
  EXPECT_EQ(rows->rows[511].empty, 1);  // nothing of a refused record is stored
}

TEST_F(FirmwareImageTest, CommandListBody) {
  std::vector<std::string> lines = HeaderLines(485, 0);
  lines.push_back("N=2");
  lines.push_back("SET A=1");
  lines.push_back("SAVE");
  Open(lines);
  ASSERT_TRUE(image.ReadImageHeader());
  int count = 0;
  // The count comes right after the header and has to be read before the bodies, since each call
  // takes the next line of the file.
  ASSERT_EQ(image.ReadCommandCount(count), FirmwareImage::CountResult::kOk);
  EXPECT_EQ(count, 2);
  std::string body;
  ASSERT_TRUE(image.ReadCommandBody(body));
  EXPECT_EQ(body, "SET A=1");
  ASSERT_TRUE(image.ReadCommandBody(body));
  EXPECT_EQ(body, "SAVE");
  EXPECT_FALSE(image.ReadCommandBody(body));

  // kNoCount means that a line was read but gave no number. kReadFailed means that no line could
  // be read, at the end of the file or because it is too long: 2 + 96 characters make 98, one over
  // the limit.
  const std::pair<std::vector<std::string>, FirmwareImage::CountResult> cases[] = {
      {{"COUNT 2"}, FirmwareImage::CountResult::kNoCount},
      {{"N=x"}, FirmwareImage::CountResult::kNoCount},
      {{}, FirmwareImage::CountResult::kReadFailed},
      {{"N=" + std::string(96, '1')}, FirmwareImage::CountResult::kReadFailed},
  };
  for (const auto& [after, result] : cases) {
    lines = HeaderLines(485, 0);
    lines.insert(lines.end(), after.begin(), after.end());
    Open(lines);
    ASSERT_TRUE(image.ReadImageHeader());
    EXPECT_EQ(image.ReadCommandCount(count), result);
  }
  lines = HeaderLines(485, 0);
  lines.push_back("N=1");
  // One character more than a line may have, so the body fails although the file does contain it.
  lines.push_back(std::string(98, 'c'));
  Open(lines);
  ASSERT_TRUE(image.ReadImageHeader());
  ASSERT_EQ(image.ReadCommandCount(count), FirmwareImage::CountResult::kOk);
  EXPECT_FALSE(image.ReadCommandBody(body));
}

TEST_F(FirmwareImageTest, OpenFailsForAMissingFile) {
  EXPECT_FALSE(image.Open(folder.Path("missing.eec")));
  EXPECT_FALSE(image.IsOpen());
  // With no file open the header read reports failure, just as it does for an invalid header.
  EXPECT_FALSE(image.ReadImageHeader());
}

}  // namespace
}  // namespace tervane
