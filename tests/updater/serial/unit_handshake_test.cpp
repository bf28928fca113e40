/*
 * Tests the exchange between the updater and a unit over a serial line: building addressed
 * commands with checksums, sending a line and collecting its reply, probing a port, judging
 * replies, and sending upload lines. Tests that need a window take it from a ProtocolFixture,
 * whose fake line records what was sent and whose clock gives the time, so waits and limits are
 * checked in milliseconds. Tests that send put an image header in use first and then open the
 * port, unless the probe opens it or a closed port is the subject. Replies and faults are set on
 * the line before the call they affect.
 */
#include "updater/serial/unit_handshake.h"

#include <gtest/gtest.h>

#include "tests/updater/serial/support/protocol_fixture.h"

namespace tervane {
namespace {

using test::Bytes;
using test::ImageSpec;
using test::ProtocolFixture;

// The checksum is the two's complement of the byte sum as two hex digits. 01AB adds up to 0x30 +
// 0x31 + 0x41 + 0x42 = 0xE4, and 0x100 - 0xE4 = 0x1C; the colon is not counted. Insert puts the
// colon and address before the text, while replace drops the old address and the last two
// characters before it computes a new checksum. A refused text is left unchanged.
TEST(AddressCommand, InsertAndReplaceModes) {
  const char address01[2] = {'0', '1'};
  struct Case {
    const char* input;
    AddressMode mode;
    const char* output;
    int result;
  };
  const Case cases[] = {
      {"AB", kAddressInsert, ":01AB1C", 1}, {":00AB1D", kAddressReplace, ":01AB1C", 1},
      {"", kAddressInsert, ":019F", 1},     {":0012", kAddressReplace, ":019F", 1},
      {":00A", kAddressReplace, ":00A", 0},  // no room for address and checksum
  };
  for (const Case& c : cases) {
    std::string text = c.input;
    EXPECT_EQ(AddressCommand(text, c.mode, address01), c.result) << c.input;
    EXPECT_EQ(text, c.output) << c.input;
  }
  EXPECT_EQ(CommandLineChecksum("01AB"), "1C");
  // The complement of a zero sum has to wrap to 00 and stay two digits long.
  EXPECT_EQ(CommandLineChecksum(""), "00");
  // Characters above 0x7F count as their byte values.
  EXPECT_EQ(CommandLineChecksum("\xFF\x02"), "FF");
}

struct SendCase {
  const char* name;
  bool crLf;
  // A std::string, so that a row can hold NULs. Such rows must give the length, because
  // construction from a bare literal stops at the first NUL.
  std::string replyBytes;
  std::string expectedReply;
};

class SendCommandLineTest : public ::testing::TestWithParam<SendCase> {};

TEST_P(SendCommandLineTest, CollectsOneReply) {
  const SendCase& c = GetParam();
  ProtocolFixture f;
  ImageSpec imageSpec;
  imageSpec.crLf = c.crLf;
  f.UseHeader(imageSpec);
  f.OpenPort();
  // This is the last character of the line about to be sent, so it has to follow crLf.
  f.line.triggerByte = c.crLf ? '\n' : '\r';
  f.line.QueueText(c.replyBytes);

  // Old text in the buffer must not survive the call, not even when the unit stays silent.
  std::string reply = "stale";
  EXPECT_EQ(SendCommandLine(f.window, ":01VER", reply), 1);
  EXPECT_EQ(reply, c.expectedReply);
  // One write a character, the line ending appended.
  const std::string line = c.crLf ? ":01VER\r\n" : ":01VER\r";
  EXPECT_EQ(f.line.sent, Bytes(line));
  EXPECT_EQ(f.line.writes.size(), line.size());
}

// Without CR LF a reply ends at the first CR or LF, whichever comes first; with CR LF only LF ends
// it and earlier CRs are kept. Leading NULs are dropped, later ones stay. At 100 characters the
// reply ends without any terminator. The row names become test names, so they must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Replies, SendCommandLineTest,
    ::testing::Values(
        SendCase{"CrEndsAtFirstCr", false, ":00GAR\rMORE\r", ":00GAR\r"},
        SendCase{"CrLfKeepsCrEndsAtLf", true, ":00GAR\rX\r\nMORE", ":00GAR\rX\r\n"},
        SendCase{"LfEndsACrReplyToo", false, "OK\nMORE\r", "OK\n"},
        SendCase{"LeadingNulsRemoved", false, std::string("\0\0:00GAR\r", 9), ":00GAR\r"},
        SendCase{"NulsInsideKept", false, std::string(":0\0\0A\r", 6), std::string(":0\0\0A\r", 6)},
        SendCase{"OnlyNuls", false, std::string("\0\0\0", 3), ""},
        SendCase{"CappedAt100", false, std::string(150, 'x') + "\r", std::string(100, 'x')},
        SendCase{"Silence", true, "", ""}),
    [](const auto& info) { return info.param.name; });

// Silence still returns 1 with an empty reply: the result tells whether the line went out, not
// whether the unit answered. The full wait is 20 ms plus 500 ms of listening, so 520 ms, with up
// to 5 ms allowed on top.
TEST(SendCommandLine, WaitsTwentyMsThenListensHalfASecond) {
  ProtocolFixture f;
  f.UseHeader(ImageSpec{});
  f.OpenPort();
  const std::uint64_t start = f.clock.NowMs();
  std::string reply;
  EXPECT_EQ(SendCommandLine(f.window, ":01VER", reply), 1);
  EXPECT_EQ(reply, "");
  const std::uint64_t took = f.clock.NowMs() - start;
  EXPECT_GE(took, 520u);
  EXPECT_LE(took, 525u);

  // A reply that starts late in the window still counts; one after it does not.
  f.line.triggerByte = '\n';
  f.line.QueueText("LATE\r\n", 20 + 480);
  EXPECT_EQ(SendCommandLine(f.window, ":01VER", reply), 1);
  EXPECT_EQ(reply, "LATE\r\n");
  f.line.readable.clear();
  // 550 ms after the trigger is past the 520 ms at which listening ends, while LATE at 500 ms was
  // still inside.
  f.line.QueueText("TOOLATE\r\n", 20 + 530);
  EXPECT_EQ(SendCommandLine(f.window, ":01VER", reply), 1);
  EXPECT_EQ(reply, "");
}

// Each attempt starts again from the first character and is given up at its first failure. At 30
// ms a character the seventh write ends at 210 ms, past the 200 ms limit, so five attempts record
// 5 * 7 = 35 writes and the eighth character is never written. At 20 ms the whole line takes 160
// ms and passes. The byte kept back costs one attempt but is not among the 8 recorded writes.
TEST(SendCommandLine, RetriesAFailedLineFiveTimesInAll) {
  struct Case {
    const char* name;
    int failWrites;
    int keepBackWrites;
    std::uint32_t writeCostMs;
    int result;
    std::size_t writeCalls;  // successful write calls recorded
  };
  // ":01VER\r\n" is 8 characters.
  const Case cases[] = {
      {"four failed writes, fifth attempt goes out", 4, 0, 0, 1, 8},
      {"five failed writes", 5, 0, 0, 0, 0},
      {"a byte kept back spoils the attempt", 0, 1, 0, 1, 8},
      // 8 characters at 30 ms take 240 ms: every attempt passes the 200 ms limit.
      {"too slow every time", 0, 0, 30, 0, 5 * 7},
      {"slow but within the limit", 0, 0, 20, 1, 8},
  };
  for (const Case& c : cases) {
    ProtocolFixture f;
    f.UseHeader(ImageSpec{});
    f.OpenPort();
    f.line.failWrites = c.failWrites;
    f.line.keepBackWrites = c.keepBackWrites;
    f.line.writeCostMs = c.writeCostMs;
    std::string reply = "stale";
    EXPECT_EQ(SendCommandLine(f.window, ":01VER", reply), c.result) << c.name;
    EXPECT_EQ(f.line.writes.size(), c.writeCalls) << c.name;
    if (c.result == 1) {
      // The attempt that went out sent the whole line from its first character.
      const std::string tail(f.line.sent.end() - 8, f.line.sent.end());
      EXPECT_EQ(tail, ":01VER\r\n") << c.name;
    } else {
      EXPECT_EQ(reply, "") << c.name;
    }
  }
}

// The limit of 50 characters applies to the command text before the line ending is added. A longer
// text is refused whole, with nothing put on the line.
TEST(SendCommandLine, RefusesALineThatWouldBeCutOff) {
  ProtocolFixture f;
  f.UseHeader(ImageSpec{});
  f.OpenPort();
  std::string reply;
  EXPECT_EQ(SendCommandLine(f.window, std::string(50, 'A'), reply), 1);
  // Drops the accepted line, so that the check below sees only what the refused call sent.
  f.line.sent.clear();
  EXPECT_EQ(SendCommandLine(f.window, std::string(51, 'A'), reply), 0);
  EXPECT_TRUE(f.line.sent.empty());
}

TEST(SendCommandLine, ClosedPortIsNotSent) {
  ProtocolFixture f;
  f.UseHeader(ImageSpec{});
  std::string reply;
  EXPECT_EQ(SendCommandLine(f.window, ":01VER", reply), 0);
}

// Silence is judged by protocol: 100 and 8512 report no reply and close the port, while 1310 and
// 851 count as connected and keep it open. A line that could not be sent is a failure on 1310 too;
// its five failed writes use up all the attempts of SendCommandLine.
TEST(ProbeSelectedPort, Outcomes) {
  struct Case {
    const char* name;
    int protocol;
    int chosenPort;
    bool failSettings;
    int failWrites;
    const char* reply;  // nullptr: silence
    int outcome;
    bool openAfter;
  };
  const Case cases[] = {
      {"no port chosen", 100, -1, false, 0, ":00VER\r\n", kProbeNoPort, false},
      {"port missing", 100, 7, false, 0, ":00VER\r\n", kProbeCannotOpen, false},
      {"cannot configure", 100, 3, true, 0, ":00VER\r\n", kProbeCannotOpen, false},
      {"silent unit, 100", 100, 3, false, 0, nullptr, kProbeNoReply, false},
      {"silent unit, 8512", 8512, 3, false, 0, nullptr, kProbeNoReply, false},
      {"silent unit, 1310", 1310, 3, false, 0, nullptr, kProbeConnected, true},
      {"silent unit, 851", 851, 3, false, 0, nullptr, kProbeConnected, true},
      {"not sent", 1310, 3, false, 5, nullptr, kProbeNotSent, false},
      {"answered", 100, 3, false, 0, ":00VER\r\n", kProbeConnected, true},
  };
  for (const Case& c : cases) {
    ProtocolFixture f;
    ImageSpec imageSpec;
    imageSpec.protocol = c.protocol;
    f.UseHeader(imageSpec);
    f.window.portList.chosenPort = c.chosenPort;
    f.line.failGetSettings = c.failSettings;
    f.line.failWrites = c.failWrites;
    f.line.triggerByte = '\n';
    if (c.reply) f.line.QueueText(c.reply);

    EXPECT_EQ(ProbeSelectedPort(f.window), c.outcome) << c.name;
    EXPECT_EQ(f.window.serialPort.IsConfigured(), c.openAfter) << c.name;
    EXPECT_EQ(!f.line.closed, c.openAfter) << c.name;
    // This comparison depends on the numeric order of the outcome codes, so renumbering them
    // changes which rows are checked here.
    if (c.outcome >= kProbeNoReply && c.outcome != kProbeNotSent) {
      EXPECT_EQ(f.line.sent, Bytes(":01VER\r\n")) << c.name;
      EXPECT_EQ(f.line.lastPurge, platform::kPurgeAll) << c.name;
    }
    if (c.outcome == kProbeNoPort) {
      EXPECT_EQ(f.line.opens, 0) << c.name;
    }
  }
}

// A probe reply needs at least eight characters, the start :00 and no error text anywhere. The
// enable rule goes by length instead: one to five characters pass unless they are an error answer,
// six and seven are refused, and from eight on the character at index 7 decides. That is why
// :00?ERR 5 passes as an enable reply, with a space at index 7, and :00SET=? does not.
TEST(ReplyAcceptance, ProbeAndEnableRules) {
  struct Case {
    const char* name;
    std::string reply;
    std::string errorReply;
    bool probe;
    bool enable;
  };
  const Case cases[] = {
      {"address reply", ":00VER=05\r\n", "?ERR", true, true},
      {"not from address 00", ":01VER=05\r\n", "?ERR", false, true},
      {"seven characters", ":00VER\r", "?ERR", false, false},
      {"eight characters", ":00VER=\r", "?ERR", true, true},
      {"error text inside", ":00?ERR 5\r\n", "?ERR", false, true},
      {"error character at 7", ":00SET=?\r\n", "?ERR", true, false},
      {"short answer", "OK\r\n", "?ERR", false, true},
      {"short error answer", "?\r\n", "?ERR", false, false},
      {"five characters", "AB\r\n\n", "?ERR", false, true},
      {"six characters", "ABCD\r\n", "?ERR", false, false},
      // No answer at all is not an acceptance, whatever the buffer held before.
      {"empty", "", "?ERR", false, false},
      {"empty, no error text", "", "", false, false},
      // Without an error text there is nothing to find in a reply.
      {"no error text", ":00VER=05\r\n", "", true, true},
  };
  for (const Case& c : cases) {
    ImageHeader header;
    header.errorReply = c.errorReply;
    EXPECT_EQ(AcceptProbeReply(c.reply, header), c.probe) << c.name;
    EXPECT_EQ(AcceptEnableReply(c.reply, header), c.enable) << c.name;
  }
}

// The address is the two characters at index 7 and 8, so :00VER=05 gives 05. The reply :00VER=
// with a CR is long enough for AcceptProbeReply but has no address there, so nothing may change.
// Of the enable commands only the PWD and ZPW forms get the new address. The ZPW row ends in 00,
// although the checksum of 00ZPW=9X is D1: the last two characters are replaced without being
// checked.
TEST(ApplyUnitAddress, LearnsTheAddressAndReaddressesCommands) {
  struct Case {
    const char* name;
    std::string reply;
    std::string enable;
    int result;
    const char* address;
    std::string reboot;     // afterwards
    std::string enableOut;  // afterwards
  };
  const std::string reboot = ":00RBT=01" + CommandLineChecksum("00RBT=01");
  const std::string password = ":00PWD=12" + CommandLineChecksum("00PWD=12");
  const Case cases[] = {
      {"same address", ":00VER=01\r\n", ":00ENABLE", 1, "01", reboot, ":00ENABLE"},
      {"new address, plain enable", ":00VER=05\r\n", ":00ENABLE", 1, "05",
       ":05RBT=01" + CommandLineChecksum("05RBT=01"), ":00ENABLE"},
      {"new address, password", ":00VER=05\r\n", password, 1, "05",
       ":05RBT=01" + CommandLineChecksum("05RBT=01"),
       ":05PWD=12" + CommandLineChecksum("05PWD=12")},
      {"new address, ZPW password", ":00VER=05\r\n", ":00ZPW=9X00", 1, "05",
       ":05RBT=01" + CommandLineChecksum("05RBT=01"),
       ":05ZPW=9X" + CommandLineChecksum("05ZPW=9X")},
      {"refused reply", ":00?ERR=05\r\n", password, 0, "00", reboot, password},
      {"reply ends before the address", ":00VER=\r", password, 0, "00", reboot, password},
  };
  for (const Case& c : cases) {
    ProtocolFixture f;
    ImageSpec imageSpec;
    imageSpec.reboot = reboot;
    imageSpec.enable = c.enable;
    f.UseHeader(imageSpec);
    EXPECT_EQ(ApplyUnitAddress(f.window, c.reply), c.result) << c.name;
    EXPECT_EQ(std::string(f.window.unitAddress, 2), c.address) << c.name;
    EXPECT_EQ(f.window.image.header().rebootCommand, c.reboot) << c.name;
    EXPECT_EQ(f.window.image.header().enableCommand, c.enableOut) << c.name;
  }
}

// Only Busy leads to a repeat; another answer or silence refuses the line at once. The fourth
// reply in the third row would confirm the line, so a fourth send would show up as a wrong outcome
// as well as a wrong count.
TEST(SendUploadLine, RxdTakesTheLineBusyRepeatsItAtMostThreeTimes) {
  struct Case {
    const char* name;
    std::vector<const char*> replies;  // nullptr: silence
    int outcome;
    std::size_t sends;
  };
  const Case cases[] = {
      {"taken", {"Rxd\r\n"}, kUploadLineTaken, 1},
      {"busy, then taken", {"Busy\r\n", "Busy\r\n", "Rxd\r\n"}, kUploadLineTaken, 3},
      // The line is neither confirmed nor skipped: the update ends.
      {"busy three times", {"Busy\r\n", "Busy\r\n", "Busy\r\n", "Rxd\r\n"}, kUploadLineBusy, 3},
      {"other answer", {"ERR\r\n"}, kUploadLineRefused, 1},
      {"busy, then silence", {"Busy\r\n", nullptr}, kUploadLineRefused, 2},
  };
  for (const Case& c : cases) {
    ProtocolFixture f;
    f.UseHeader(ImageSpec{});
    f.OpenPort();
    f.window.unitAddress[0] = '0';
    f.window.unitAddress[1] = '7';
    f.line.triggerByte = '\n';
    // Silence is queued as an empty text, so that it keeps its place in the sequence of replies.
    for (const char* reply : c.replies) f.line.QueueText(reply ? reply : "");

    const std::uint64_t start = f.clock.NowMs();
    EXPECT_EQ(SendUploadLine(f.window, "W1234=ABCD"), c.outcome) << c.name;
    const std::string line = ":07W1234=ABCD" + CommandLineChecksum("07W1234=ABCD") + "\r\n";
    std::string expected;
    for (std::size_t i = 0; i < c.sends; ++i) expected += line;
    EXPECT_EQ(std::string(f.line.sent.begin(), f.line.sent.end()), expected) << c.name;
    // 200 ms before the first send, and again before each repeat.
    EXPECT_GE(f.clock.NowMs() - start, 200u * c.sends) << c.name;
  }
}

// The arguments are the total and the lines still left, and fractions are cut off: one of three
// sent gives 33. With 100 lines, both 2 and 3 left must give 97; whole-number division would give
// 98 for the first. An empty upload counts as finished.
TEST(UploadProgress, CountsLinesAndNeverDividesByZero) {
  EXPECT_EQ(UploadProgress(3, 2), 33);
  EXPECT_EQ(UploadProgress(3, 1), 66);
  EXPECT_EQ(UploadProgress(3, 0), 100);
  EXPECT_EQ(UploadProgress(100, 2), 97);
  EXPECT_EQ(UploadProgress(100, 3), 97);
  EXPECT_EQ(UploadProgress(100, 4), 96);
  EXPECT_EQ(UploadProgress(0, 0), 100);
}

}  // namespace
}  // namespace tervane
