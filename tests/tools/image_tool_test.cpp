// The tervane-image program end to end: what it packs, the updater's reader reads back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/image_files.h"
#include "tests/support/scripted_message_view.h"
#include "tests/support/temp_folder.h"
#include "tools/image/intel_hex.h"
#include "updater/core/firmware_image.h"
#include "updater/core/row_image.h"
#include "updater/core/scramble.h"
#include "updater/serial/nvm_valid_codes.h"

namespace tervane {
namespace {

// What one run of the program left behind: its exit status, or -1 when there was no normal exit,
// and its two output streams kept apart.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Binary mode keeps CR, LF and zero bytes as given, and trunc replaces an earlier file, so a test
// can use a name again. The unnamed stream is closed at the end of the statement, so the content
// is on file before a program is started to read it.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Makes one shell word of any argument. Within single quotes the shell treats nothing as special
// but the quote itself, so that one is written by closing the quotes, adding an escaped quote and
// opening them again: it's becomes 'it'\''s'. Without this, backslashes, question marks and spaces
// in the arguments would be changed on the way.
std::string Quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Splits at LF alone: a CR stays at the end of its line, which the check of the stored lines
// relies on, and a final LF gives no empty last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// gtest builds a new fixture object for each test, so each has a folder of its own and the fixed
// file names used here cannot clash between tests.
class ImageToolTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so a program that was not built gives
  // one clear message instead of a failure at each later check.
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kTool)) << "build the tervane-image target first";
  }
  std::string Path(const std::string& name) const { return folder_.Path(name); }

  // Runs the program through the shell and waits for it. Both streams go to files in the test's
  // folder, which the next run overwrites, so they are read into the result at once. With an empty
  // list the program runs without arguments.
  ToolRun Tool(const std::vector<std::string>& args) {
    std::string command = Quote(kTool);
    for (const std::string& arg : args) command += " " + Quote(arg);
    command += " >" + Quote(Path("stdout")) + " 2>" + Quote(Path("stderr"));
    const int status = std::system(command.c_str());
    ToolRun run;
    // The value from system is a wait status and not the exit status: on Linux an exit with 2
    // comes back as 0x200, from which WEXITSTATUS takes the 2.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = test::ReadFile(Path("stdout"));
    run.err = test::ReadFile(Path("stderr"));
    return run;
  }

  // `size` bytes of a fixed pattern placed at `address` by objcopy, as Intel HEX.
  std::string ObjcopyHex(std::size_t size, std::uint32_t address, std::string& binary) {
    binary.clear();
    // The pattern runs 3, 10, 17 and so on. As 7 and 256 share no factor, a value comes again only
    // after 256 bytes, so data shifted by less than that cannot pass for the right data.
    for (std::size_t i = 0; i < size; ++i) binary.push_back(static_cast<char>((i * 7 + 3) & 0xFF));
    WriteFile(Path("firmware.bin"), binary);
    char change[32];
    std::snprintf(change, sizeof change, "0x%X", address);
    // A raw binary starts at address 0 for objcopy, so the amount of the change is the load
    // address itself.
    const std::string command = "objcopy -I binary -O ihex --change-addresses " +
                                std::string(change) + " " + Quote(Path("firmware.bin")) + " " +
                                Quote(Path("firmware.hex"));
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return Path("firmware.hex");
  }

  // The data the updater's programming reader delivers, by full address.
  std::map<std::uint32_t, std::uint8_t> ReadBack(const std::string& image, int& records) {
    // These three depend on each other in this order: the catalogue reports to the view, and the
    // reader is built on the catalogue.
    test::ScriptedMessageView view;
    MessageCatalogue catalogue(view);
    FirmwareImage reader(catalogue);
    std::map<std::uint32_t, std::uint8_t> memory;
    records = 0;
    // gtest's ASSERT macros need a function that returns void. This one returns the map, so its
    // checks are EXPECTs and the code goes on after a failure.
    EXPECT_TRUE(reader.Open(image));
    EXPECT_TRUE(reader.ReadImageHeader());
    // The bound stops the loop when no end record ever arrives, as could happen after a failed
    // open.
    for (int guard = 0; guard < 100000; ++guard) {
      EXPECT_EQ(reader.ReadNextRecord(), 1);
      const HexRecord& r = reader.record();
      if (r.type == kRecordEndOfFile) break;
      if (r.type != kRecordData) continue;
      ++records;
      EXPECT_LE(r.count, 16);
      // Keyed by full address, the map does not depend on the order of the records, and a byte
      // delivered twice counts once.
      for (std::size_t i = 0; i < r.count; ++i) memory[r.FullAddress() + i] = reader.data()[i];
    }
    return memory;
  }

  const std::string kTool = TERVANE_BINARY_DIR "/tools/tervane-image";
  test::TempFolder folder_;
};

// Takes known bytes from objcopy through pack, then looks at the result in three ways: the
// updater's own reader must give back the same bytes at the same addresses, info must sum up the
// file, and unpack must show its plain lines.
TEST_F(ImageToolTest, ObjcopyHexRoundTrip) {
  // The addresses are chosen for the boundaries their data crosses. 100 bytes from 0x1FFF0 reach
  // 0x20053, with 16 of them below 0x20000 and 84 from there on. 64 bytes from 0x12FFF8 reach
  // 0x130037, with 8 below 0x130000 and 56 from there on.
  struct Case {
    std::uint32_t address;
    std::size_t size;
    int protocol;
  };
  // Below 64 KiB; across 64 KiB with segment records; above 1 MiB with linear records.
  const Case cases[] = {{0x0800, 300, 1310}, {0x1FFF0, 100, 8750}, {0x12FFF8, 64, 8750}};
  for (const Case& c : cases) {
    std::string binary;
    const std::string hex = ObjcopyHex(c.size, c.address, binary);
    const std::string image = Path("out.eec");
    const ToolRun pack =
        Tool({"pack",        "-o",     image,           "--protocol", std::to_string(c.protocol),
              "--device-id", "674",    "--start",       "0800",       "--end",
              "0x7FFFFF",    "--name", "PIC24F-SAMPLE", "--reboot",   "pp\\r:01BOOT",
              "--probe",     "VER",    "--error-reply", "?",          "--enable",
              "ENABLE",      hex});
    ASSERT_EQ(pack.status, 0) << pack.err;
    // objcopy also writes a start-address record. Pack leaves it out of the image and reports that
    // on stderr, although the run succeeds.
    EXPECT_NE(pack.err.find("dropped 1 start-address record"), std::string::npos) << pack.err;

    int records = 0;
    const auto memory = ReadBack(image, records);
    // The equal size and the look-up of each expected address below together show that no byte is
    // missing and none was added.
    ASSERT_EQ(memory.size(), c.size);
    for (std::size_t i = 0; i < c.size; ++i) {
      ASSERT_EQ(memory.at(c.address + static_cast<std::uint32_t>(i)),
                static_cast<std::uint8_t>(binary[i]))
          << "at " << i;
    }

    const ToolRun info = Tool({"info", image});
    ASSERT_EQ(info.status, 0) << info.err;
    const std::string protocol = std::to_string(c.protocol);
    // Of the protocols used here, 1310 has block sizes for device 674, and 8750 reports both as 0.
    const bool table = c.protocol == 1310;
    // Data records, added or kept 04 records, and the end record.
    const int lines = static_cast<int>(Lines(test::ReadFile(image)).size()) - 10;
    // Comparing the whole text also fixes the order and wording of the lines. The record count is
    // the number of lines in the file less the ten header lines, and the end code 0xD0A is CR and
    // LF written as one number.
    EXPECT_EQ(info.out,
              "start: 0x0800\nend: 0x7FFFFF\ndevice-id: 674\nname: PIC24F-SAMPLE\n"
              "reboot: pp\\r:01BOOT\nprobe: VER\nerror-reply: ?\nenable: ENABLE\n"
              "end-code: 0xD0A\nprotocol: " +
                  protocol + "\nwrite-block: " + (table ? "64" : "0") +
                  "\nerase-block: " + (table ? "64" : "0") + "\nrecords: " + std::to_string(lines) +
                  "\nchecksums: ok\n");
    // The reader's count covers data records alone. The file has the end record too, and address
    // records where the data lies above 64 KiB, hence a lower bound and not an equality.
    EXPECT_GE(lines, records + 1);

    const ToolRun unpack = Tool({"unpack", image});
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    const auto plain = Lines(unpack.out);
    // Protects the fixed indexes below: ten header lines, then at least one record.
    ASSERT_GT(plain.size(), 10u);
    // Unpack shows the header in the file's own wording, so the numbers come without the 0x that
    // info puts in front. The reboot text still has its backslash and r as two characters, not as
    // a CR.
    EXPECT_EQ(plain[0], "Offset: 0800");
    EXPECT_EQ(plain[1], "End Address: 7FFFFF");
    EXPECT_EQ(plain[2], "DeviceID: 674");
    EXPECT_EQ(plain[3], "Processor: PIC24F-SAMPLE");
    EXPECT_EQ(plain[4], "Reboot Cmd: pp\\r:01BOOT");
    EXPECT_EQ(plain[5], "Probe Query: VER");
    EXPECT_EQ(plain[6], "Error Response: ?");
    EXPECT_EQ(plain[7], "Enable:   ENABLE");
    EXPECT_EQ(plain[8], "CommandEndCode: D0A");
    EXPECT_EQ(plain[9], "BootLoader Protocol: " + protocol);
    EXPECT_EQ(plain.back(), ":00000001FF");
  }
}

// Protocol 180 is packed without an INPUT, so the file holds the ten header lines and nothing
// else. In the file a line is its scrambled text, then one ~, then CR LF; Lines removes the LF,
// which leaves ~ and CR to compare.
TEST_F(ImageToolTest, StoredLinesAreScrambledWithTheExtraCharacterAndCrLf) {
  const ToolRun pack = Tool({"pack", "-o", Path("n.eec"), "--protocol", "180", "--device-id", "7",
                             "--start", "0", "--end", "FFFF", "--name", "unit.bin"});
  ASSERT_EQ(pack.status, 0) << pack.err;
  const std::string stored = test::ReadFile(Path("n.eec"));
  const auto lines = Lines(stored);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], ScrambleLine("Offset: 0000") + "~\r");
  EXPECT_EQ(lines[3], ScrambleLine("Processor: unit.bin") + "~\r");
  // The plain header word must not occur anywhere in the stored bytes.
  EXPECT_EQ(stored.find("Offset"), std::string::npos);

  const ToolRun info = Tool({"info", Path("n.eec")});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("name: unit.bin\n"), std::string::npos);
  EXPECT_NE(info.out.find("protocol: 180\nwrite-block: 0\nerase-block: 0\nrecords: 0\n"),
            std::string::npos)
      << info.out;
}

TEST_F(ImageToolTest, CommandListRoundTrip) {
  // The blank line and the mixed line ends are there on purpose: pack has to drop the one and
  // strip the others, which leaves three commands.
  WriteFile(Path("commands.txt"), "SET LED=1\r\n\r\nSET LED=2\nSAVE\n");
  const ToolRun pack =
      Tool({"pack", "-o", Path("c.eec"), "--protocol", "485", "--device-id", "0", "--start", "0",
            "--end", "0", "--end-code", "D", Path("commands.txt")});
  ASSERT_EQ(pack.status, 0) << pack.err;
  const ToolRun info = Tool({"info", Path("c.eec")});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("end-code: 0xD\nprotocol: 485\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("commands: 3\n"), std::string::npos) << info.out;

  test::ScriptedMessageView view;
  MessageCatalogue catalogue(view);
  FirmwareImage reader(catalogue);
  ASSERT_TRUE(reader.Open(Path("c.eec")));
  ASSERT_TRUE(reader.ReadImageHeader());
  // The end code was given as hexadecimal D, which the reader returns as a single CR.
  EXPECT_EQ(reader.header().commandLineEnding, "\r");
  int count = 0;
  ASSERT_EQ(reader.ReadCommandCount(count), FirmwareImage::CountResult::kOk);
  ASSERT_EQ(count, 3);
  std::string body;
  for (const char* expected : {"SET LED=1", "SET LED=2", "SAVE"}) {
    ASSERT_TRUE(reader.ReadCommandBody(body));
    EXPECT_EQ(body, expected);
  }
}

// Status 1 stands for files or texts that cannot be packed, 2 for a command line that cannot be
// used. After either one stderr must give a reason and there must be no output file, so that a
// refused image cannot be taken for a finished one.
TEST_F(ImageToolTest, RefusesWhatTheUpdaterCouldNotReadBack) {
  // The bytes 04, 00, 00, 00, 01, 02, 03 and 04 add up to 0x0E, and the checksum F2 brings that to
  // 0x100, whose low byte is 0. The next file has F3 instead, which breaks the rule.
  WriteFile(Path("ok.hex"), ":0400000001020304F2\n:00000001FF\n");
  WriteFile(Path("badsum.hex"), ":0400000001020304F3\n:00000001FF\n");
  // The type 04 record sets the upper address to 0x0100, so the data begins at 0x01000000, the
  // first address past 16 MiB.
  WriteFile(Path("high.hex"), ":020000040100F9\n:0400000001020304F2\n:00000001FF\n");
  // One character more than the 45 that a command may have.
  WriteFile(Path("long.txt"), std::string(46, 'c') + "\n");
  WriteFile(Path("tab.txt"), "SET\tA\n");
  const std::vector<std::string> base = {"--protocol", "1310", "--device-id", "674",
                                         "--start",    "0",    "--end",       "7FFF"};
  struct Case {
    std::string what;
    std::vector<std::string> args;
    int status;
  };
  // The two name lengths stand on either side of the limit: 19 characters pack and 20 do not.
  // Likewise 65536 is the first device ID that does not fit in 16 bits.
  const Case cases[] = {
      {"a valid image", {Path("ok.hex")}, 0},
      {"20-character name", {"--name", std::string(20, 'n'), Path("ok.hex")}, 1},
      {"19-character name", {"--name", std::string(19, 'n'), Path("ok.hex")}, 0},
      {"control character in a text", {"--probe", "V\tR", Path("ok.hex")}, 1},
      {"record checksum", {Path("badsum.hex")}, 1},
      {"data above 16 MiB", {Path("high.hex")}, 1},
      {"missing input", {Path("nothing.hex")}, 1},
      {"485 line over 45 characters", {"--protocol", "485", Path("long.txt")}, 1},
      {"485 line with a tab", {"--protocol", "485", Path("tab.txt")}, 1},
      {"no INPUT for a HEX protocol", {}, 2},
      {"INPUT for protocol 100", {"--protocol", "100", Path("ok.hex")}, 2},
      {"device ID too big", {"--device-id", "65536", Path("ok.hex")}, 2},
      {"start not hexadecimal", {"--start", "12G", Path("ok.hex")}, 2},
      {"unknown option", {"--speed", "9", Path("ok.hex")}, 2},
  };
  for (const Case& c : cases) {
    // An image left by an earlier row that packed would otherwise look like output of this one.
    std::filesystem::remove(Path("out.eec"));
    std::vector<std::string> args = {"pack", "-o", Path("out.eec")};
    // The arguments of the case go last because a later option replaces an earlier one: the row
    // with protocol 100 is refused for its INPUT although the base says 1310.
    args.insert(args.end(), base.begin(), base.end());
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = Tool(args);
    EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
    EXPECT_EQ(std::filesystem::exists(Path("out.eec")), c.status == 0) << c.what;
    if (c.status != 0) {
      EXPECT_FALSE(run.err.empty()) << c.what;
    }
  }
  EXPECT_EQ(Tool({"pack", "-o", Path("out.eec"), "--device-id", "1", "--start", "0", "--end", "1",
                  Path("ok.hex")})
                .status,
            2);  // no protocol
  EXPECT_EQ(Tool({}).status, 2);
  EXPECT_EQ(Tool({"info"}).status, 2);
}

// A raw-byte bootloader image holds only what the updater's row image takes; the rest is
// refused when it is packed, not in the middle of an update.
TEST_F(ImageToolTest, RawByteImagesHoldOnlyWhatTheRowImageTakes) {
  // A row covers 0x80 byte addresses, so 0x180 / 0x80 is row 3 and 0xE00 / 0x80 is row 28.
  const std::vector<std::uint8_t> word4 = {0x11, 0x22, 0x33, 0x00};
  // Rows 3 and 28 (byte addresses 0x180 and 0xE00), written as one file.
  WriteFile(Path("rows.hex"), test::Record(0, 0x0180, word4) + "\n" +
                                  test::Record(0, 0x0E00, word4) + "\n" + test::Record(1, 0, {}) +
                                  "\n");
  ASSERT_EQ(Tool({"pack", "-o", Path("rows.eec"), "--protocol", "1094", "--device-id", "9",
                  "--start", "0", "--end", "7FFF", Path("rows.hex")})
                .status,
            0);
  test::ScriptedMessageView view;
  MessageCatalogue catalogue(view);
  FirmwareImage reader(catalogue);
  ASSERT_TRUE(reader.Open(Path("rows.eec")));
  ASSERT_TRUE(reader.ReadImageHeader());
  std::unique_ptr<RowImage> rows = MakeRowImage();
  InitRowImage(*rows);
  ASSERT_EQ(reader.LoadRowImage(*rows), 0);
  // NextUsedRow moves row on to the next row that has data. The row++ in the loop then steps past
  // it; without that the search would find row 3 again and never end.
  std::uint32_t row = 0;
  std::vector<std::uint32_t> used;
  while (NextUsedRow(row, *rows) != nullptr) used.push_back(row++);
  EXPECT_EQ(used, (std::vector<std::uint32_t>{3, 28}));
  // Two bytes form one word with the first byte on top: 0x11 and 0x22 give 0x1122, 0x33 and 0x00
  // give 0x3300.
  EXPECT_EQ(rows->rows[3].words[0], 0x1122);
  EXPECT_EQ(rows->rows[3].words[1], 0x3300);

  struct Case {
    const char* what;
    std::string hex;
    const char* address;  // named in the message
  };
  // The message names the address that is at fault, which need not be where the record starts. Six
  // bytes from 0x1FC run to 0x201, so 0x200 is the first inside the bootloader; four bytes from
  // 0xFFFE run past the last row at 0x10000. The bootloader ends with the word at 0xDFE, since
  // data at 0xE00 was packed above. An upper address of 0x00F8 puts the last case at 0xF80000.
  const Case cases[] = {
      {"odd address", test::Record(0, 0x0181, {1, 2}), "0x000181"},
      {"odd length", test::Record(0, 0x0180, {1, 2, 3}), "0x000180"},
      {"bootloader memory", test::Record(0, 0x0200, word4), "0x000200"},
      {"bootloader memory's last word", test::Record(0, 0x0DFE, {1, 2}), "0x000DFE"},
      {"running into the bootloader", test::Record(0, 0x01FC, {1, 2, 3, 4, 5, 6}), "0x000200"},
      {"past the last row", test::Record(0, 0xFFFE, {1, 2, 3, 4}), "0x010000"},
      {"configuration words",
       test::Record(4, 0, {0x00, 0xF8}) + "\n" + test::Record(0, 0x0000, word4), "0xF80000"},
  };
  for (const Case& c : cases) {
    // The row before this one ended by packing the same data for protocol 1310, which left this
    // file behind.
    std::filesystem::remove(Path("bad.eec"));
    // The cases give just their own records; the end record they share is added here.
    WriteFile(Path("bad.hex"), c.hex + "\n" + test::Record(1, 0, {}) + "\n");
    const ToolRun run = Tool({"pack", "-o", Path("bad.eec"), "--protocol", "1094", "--device-id",
                              "9", "--start", "0", "--end", "7FFF", Path("bad.hex")});
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_NE(run.err.find(c.address), std::string::npos) << c.what << ": " << run.err;
    EXPECT_FALSE(std::filesystem::exists(Path("bad.eec"))) << c.what;
    // The framed protocols have no row image: the same data packs for them.
    EXPECT_EQ(Tool({"pack", "-o", Path("bad.eec"), "--protocol", "1310", "--device-id", "674",
                    "--start", "0", "--end", "7FFF", Path("bad.hex")})
                  .status,
              0)
        << c.what;
  }
}

TEST_F(ImageToolTest, NvmWritesTheSubModelsValidCodeBeforeTheFirmware) {
  // The length is passed because the data contains a zero byte, where a plain literal would be cut
  // off.
  WriteFile(Path("pod.bin"), std::string("\x01\x02\xFF\x00\x7F", 5));
  for (int subModel : {1, 2, 3}) {
    const ToolRun run = Tool(
        {"nvm", "--sub-model", std::to_string(subModel), "-o", Path("nvm.bin"), Path("pod.bin")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::uint16_t code = NvmValidCode(subModel);
    // The code goes in front with its low byte first, and the input follows unchanged.
    const std::string expected =
        std::string{static_cast<char>(code & 0xFF), static_cast<char>(code >> 8)} +
        std::string("\x01\x02\xFF\x00\x7F", 5);
    EXPECT_EQ(test::ReadFile(Path("nvm.bin")), expected) << subModel;
  }
  EXPECT_NE(NvmValidCode(1), NvmValidCode(3));
  EXPECT_EQ(NvmValidCode(1), NvmValidCode(2));

  WriteFile(Path("empty.bin"), "");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
  };
  // The statuses divide as they do for pack: 2 for a wrong command line, 1 for an input that is
  // missing or empty.
  const Case cases[] = {
      {"sub-model 4", {"--sub-model", "4", "-o", Path("out.bin"), Path("pod.bin")}, 2},
      {"no sub-model", {"-o", Path("out.bin"), Path("pod.bin")}, 2},
      {"no output", {"--sub-model", "1", Path("pod.bin")}, 2},
      {"two inputs",
       {"--sub-model", "1", "-o", Path("out.bin"), Path("pod.bin"), Path("pod.bin")},
       2},
      {"missing input", {"--sub-model", "1", "-o", Path("out.bin"), Path("none.bin")}, 1},
      {"empty input", {"--sub-model", "1", "-o", Path("out.bin"), Path("empty.bin")}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"nvm"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = Tool(args);
    EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
    // No row may write this file, so unlike in the pack tests it is not removed between them.
    EXPECT_FALSE(std::filesystem::exists(Path("out.bin"))) << c.what;
  }
}

TEST_F(ImageToolTest, InfoRejectsFilesThatDoNotReadAsImages) {
  WriteFile(Path("ok.hex"), ":0400000001020304F2\n:0400040005060708DE\n:00000001FF\n");
  ASSERT_EQ(Tool({"pack", "-o", Path("ok.eec"), "--protocol", "1310", "--device-id", "48",
                  "--start", "0", "--end", "7FFF", Path("ok.hex")})
                .status,
            0);
  const ToolRun info = Tool({"info", Path("ok.eec")});
  EXPECT_EQ(info.status, 0);
  // Two data records and the end record make 3: info counts the end record as well.
  EXPECT_NE(info.out.find("write-block: 8\nerase-block: 64\nrecords: 3\nchecksums: ok\n"),
            std::string::npos)
      << info.out;
  // Device 48 is not one of this product's: the header reader's box becomes a warning.
  EXPECT_NE(info.err.find("The image file is not for this product"), std::string::npos);

  // One stored data digit changed: that record's checksum no longer holds.
  std::string stored = test::ReadFile(Path("ok.eec"));
  // The search works because a line is scrambled from its own text, regardless of where it stands
  // in the file.
  const std::size_t record = stored.find(ScrambleLine(":0400000001020304F2"));
  ASSERT_NE(record, std::string::npos);
  // In the plain record the colon, count, address and type take characters 0 to 8, so character 10
  // is the second digit of the first data byte.
  stored[record + 10] = static_cast<char>(stored[record + 10] + 1);
  WriteFile(Path("bad.eec"), stored);
  const ToolRun bad = Tool({"info", Path("bad.eec")});
  EXPECT_EQ(bad.status, 1);
  // The count is still 3, so a bad checksum is noted and the records after it are read all the
  // same.
  EXPECT_NE(bad.out.find("records: 3\nchecksums: 1 bad\n"), std::string::npos) << bad.out;

  // Header lines in plain text do not pass for an image, since the reader expects them scrambled.
  WriteFile(Path("plain.eec"), "Offset: 0000\nEnd Address: 7FFF\n");
  EXPECT_EQ(Tool({"info", Path("plain.eec")}).status, 1);
  EXPECT_EQ(Tool({"info", Path("missing.eec")}).status, 1);
  EXPECT_EQ(Tool({"unpack", Path("missing.eec")}).status, 1);
}

TEST_F(ImageToolTest, HelpDescribesTheCommands) {
  const ToolRun help = Tool({"--help"});
  EXPECT_EQ(help.status, 0);
  // Looks for a few phrases and not the whole text, so the rest of the help can be reworded
  // without changing this test.
  for (const char* text : {"tervane-image pack", "tervane-image nvm", "tervane-image info",
                           "tervane-image unpack", "checksums: ok", "Exit status"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
}

// The body conversion on its own: record sizes, address records, dropped records.
TEST(ConvertForImageTest, SplitsAndAddressesRecords) {
  using image_tool::ConvertForImage;
  using image_tool::FormatRecord;
  using image_tool::IntelHexRecord;
  std::vector<std::uint8_t> bytes40(40);
  // Each byte equals its index, so a slice taken from the wrong place shows in the formatted
  // record.
  for (std::size_t i = 0; i < bytes40.size(); ++i) bytes40[i] = static_cast<std::uint8_t>(i);
  auto slice = [&](std::size_t from, std::size_t n) {
    return std::vector<std::uint8_t>(bytes40.begin() + static_cast<std::ptrdiff_t>(from),
                                     bytes40.begin() + static_cast<std::ptrdiff_t>(from + n));
  };
  struct Case {
    std::string what;
    std::vector<IntelHexRecord> input;
    std::vector<std::string> output;
    int dropped;
  };
  // In the second case 16 bytes from 0xFFF8 meet 0x10000 after 8, so the rest starts again at
  // offset 0 under the upper address 0001. In the third, segment 0x1000 times 16 is 0x10000, which
  // gives the same linear record. In the last, the data after the end record does not reach the
  // output.
  const Case cases[] = {
      {"40 bytes become 16 + 16 + 8",
       {{0, 0x0100, bytes40}},
       {FormatRecord(0, 0x0100, slice(0, 16)), FormatRecord(0, 0x0110, slice(16, 16)),
        FormatRecord(0, 0x0120, slice(32, 8)), ":00000001FF"},
       0},
      {"a record across 64 KiB is split there, with a new upper address",
       {{0, 0xFFF8, slice(0, 16)}},
       {FormatRecord(0, 0xFFF8, slice(0, 8)), ":020000040001F9",
        FormatRecord(0, 0x0000, slice(8, 8)), ":00000001FF"},
       0},
      {"segment records become linear ones; start addresses are dropped",
       {{2, 0, {0x10, 0x00}}, {0, 0x0010, slice(0, 4)}, {3, 0, {0, 0, 8, 0}}, {5, 0, {0, 0, 8, 0}}},
       {":020000040001F9", FormatRecord(0, 0x0010, slice(0, 4)), ":00000001FF"},
       2},
      {"linear records are kept, even when they change nothing; the end record ends it all",
       {{4, 0, {0x00, 0x00}}, {0, 0x0000, slice(0, 2)}, {1, 0, {}}, {0, 0x10, slice(0, 2)}},
       {":020000040000FA", FormatRecord(0, 0x0000, slice(0, 2)), ":00000001FF"},
       0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    // No count can be -1, so a conversion that leaves dropped unset fails the comparison below.
    int dropped = -1;
    std::string error;
    ASSERT_TRUE(ConvertForImage(c.input, lines, dropped, error)) << c.what << ": " << error;
    EXPECT_EQ(lines, c.output) << c.what;
    EXPECT_EQ(dropped, c.dropped) << c.what;
  }
}

}  // namespace
}  // namespace tervane
