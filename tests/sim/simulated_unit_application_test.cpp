/*
 * Drives the simulated unit's application over a bench that hands it text or bytes and returns its
 * replies with their delays. The tests follow the order an updater works in: probe, enable with a
 * password, reboot into the bootloader, and, for protocol 485, upload lines. Faults are set on the
 * unit before the exchange they should spoil, and counters such as accepted enables and stored
 * lines show what it did beyond its replies. Replies are checked by character position and by a
 * checksum worked out here, apart from the unit's own code.
 */
#include <gtest/gtest.h>

#include <string>

#include "sim/simulated_unit.h"
#include "sim/unit_codec.h"
#include "support/unit_wire.h"

namespace tervane::sim {
namespace {

using test::UnitBench;

// A checksum check of the test's own: character codes after the colon, checksum digits'
// value included, add up to 0 modulo 256.
bool ChecksumHolds(const std::string& line) {
  // The shortest line that can pass has a colon, two characters of body and two checksum digits.
  if (line.size() < 5 || line[0] != ':') return false;
  unsigned sum = std::stoul(line.substr(line.size() - 2), nullptr, 16);
  // Stops before the last two characters, whose value is already in the sum. For ":00GAR" the
  // codes add up to 314, so the digits C6 (198) bring it to 512, which is 0 modulo 256.
  for (std::size_t i = 1; i + 2 < line.size(); ++i) sum += static_cast<unsigned char>(line[i]);
  return (sum & 0xFF) == 0;
}

// The text returned for a missing ending does not begin with a colon, so ChecksumHolds rejects it
// and a badly ended reply cannot pass as valid.
std::string WithoutEnding(const std::string& reply, const std::string& ending) {
  if (reply.size() < ending.size() ||
      reply.compare(reply.size() - ending.size(), ending.size(), ending) != 0) {
    return "<no line ending>";
  }
  return reply.substr(0, reply.size() - ending.size());
}

// The address matters to the upload test: its lines begin with ":07" to reach this unit and ":08"
// to miss it.
SimulatedUnitConfig Config485() {
  SimulatedUnitConfig config;
  config.protocol = 485;
  config.address = "07";
  return config;
}

// The expected delay counts ten bits a byte and rounds up to a whole millisecond: 12 bytes would
// need 120000 / 19200 = 6.25 ms, counted as 7.
TEST(UnitApplicationTest, ProbeReplyCarriesTheAddressAndAValidChecksum) {
  for (const std::string ending : {"\r", "\r\n"}) {
    SimulatedUnitConfig config;
    config.address = "3B";
    config.lineEnding = ending;
    UnitBench bench(config);
    auto replies = bench.SendText(config.probeCommand + ending);
    ASSERT_EQ(replies.size(), 1u);
    const std::string reply = replies[0].Text();
    const std::string line = WithoutEnding(reply, ending);
    EXPECT_EQ(line.substr(0, 3), ":00");
    // Stops the test before the address is taken from characters 7 and 8, which a shorter line
    // would not have.
    ASSERT_GE(line.size(), 9u);
    EXPECT_EQ(line.substr(7, 2), "3B");
    EXPECT_TRUE(ChecksumHolds(line)) << line;
    EXPECT_EQ(line.find(config.errorReply), std::string::npos);
    // Thinking time plus the bytes' own time on the line at 19,200 baud (~0.52 ms a byte).
    EXPECT_EQ(replies[0].delayMs,
              config.applicationReplyMs + (reply.size() * 10000 + 19199) / 19200);
    EXPECT_EQ(bench.unit().receivedLines(), std::vector<std::string>{config.probeCommand});
  }
}

// Both the general address 00 and the unit's own 01 get an answer, while a well-formed line for 02
// gets silence, not an error. Bad lines are answered with an error.
TEST(UnitApplicationTest, CommandsAreTakenByBodyForThisUnitOrForAll) {
  SimulatedUnitConfig config;
  config.address = "01";
  struct Case {
    std::string line;
    const char* expect;  // "address", "error" or "none"
  };
  const Case cases[] = {
      {WithLineChecksum(":00GAR"), "address"},
      {WithLineChecksum(":01GAR"), "address"},
      {WithLineChecksum(":02GAR"), "none"},   // another unit's
      {":00GAR00", "error"},                  // wrong checksum
      {WithLineChecksum(":00XYZ"), "error"},  // unknown command
      {"hello", "error"},
  };
  for (const Case& c : cases) {
    UnitBench bench(config);
    const std::string reply = bench.AskText(c.line + "\r");
    const std::string what = c.expect;
    if (what == "none") {
      EXPECT_EQ(reply, "") << c.line;
    } else {
      ASSERT_GE(reply.size(), 9u) << c.line;
      // Character 7 tells the two answers apart: it is the first digit of the address "01" in a
      // good reply and the start of the error text in a refusal.
      EXPECT_EQ(reply.substr(7, 1), what == "address" ? "0" : "?") << c.line;
      EXPECT_TRUE(ChecksumHolds(WithoutEnding(reply, "\r"))) << c.line;
    }
  }
}

// With no password configured, the one inside the enable command counts, here 1234. A configured
// password replaces it, so with 4321 set even the configured enable command is refused.
TEST(UnitApplicationTest, EnableChecksThePassword) {
  struct Case {
    std::string unitPassword;  // "" : the image's own
    std::string sent;
    bool accepted;
  };
  const Case cases[] = {
      {"", WithLineChecksum(":00PWD=1234"), true},
      {"", WithLineChecksum(":01PWD=1234"), true},  // re-addressed to this unit
      {"", WithLineChecksum(":01PWD=9999"), false},
      {"", WithLineChecksum(":01PWD=123"), false},
      {"", WithLineChecksum(":01PWD="), false},
      {"4321", WithLineChecksum(":00PWD=1234"), false},
      {"4321", WithLineChecksum(":01PWD=4321"), true},
  };
  for (const Case& c : cases) {
    SimulatedUnitConfig config;
    config.enableCommand = WithLineChecksum(":00PWD=1234");
    config.password = c.unitPassword;
    UnitBench bench(config);
    const std::string reply = bench.AskText(c.sent + "\r");
    ASSERT_GE(reply.size(), 9u) << c.sent;
    // The updater's rule: character 7 is the error-reply character when refused.
    EXPECT_EQ(reply[7] != '?', c.accepted) << c.sent << " -> " << reply;
    EXPECT_EQ(bench.unit().enablesAccepted(), c.accepted ? 1 : 0) << c.sent;
  }
  // ZPW= is a password too.
  SimulatedUnitConfig config;
  config.enableCommand = WithLineChecksum(":00ZPW=77");
  UnitBench bench(config);
  // Both attempts go to the same unit, so this also shows that a refused password does not block
  // the right one after it.
  EXPECT_EQ(bench.AskText(WithLineChecksum(":01ZPW=78") + "\r")[7], '?');
  EXPECT_NE(bench.AskText(WithLineChecksum(":01ZPW=77") + "\r")[7], '?');
}

TEST(UnitApplicationTest, EnableErrorsAndProbeErrorsAnswerWithTheErrorText) {
  SimulatedUnitConfig config;
  config.errorReply = "NAK";
  UnitBench bench(config);
  // Each count is used up by its own kind of command: the failed probe leaves the enable error
  // waiting for the first enable.
  bench.unit().faults().enableErrors = 1;
  bench.unit().faults().probeErrors = 1;
  EXPECT_NE(bench.AskText(config.probeCommand + "\r").find("NAK"), std::string::npos);
  EXPECT_EQ(bench.AskText(config.probeCommand + "\r").find("NAK"), std::string::npos);
  EXPECT_EQ(bench.AskText(config.enableCommand + "\r")[7], 'N');
  EXPECT_NE(bench.AskText(config.enableCommand + "\r")[7], 'N');

  // A negative count does not run out, unlike the count of 1 above, which spoiled a single reply.
  bench.unit().faults().enableErrors = -1;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bench.AskText(config.enableCommand + "\r")[7], 'N');
}

TEST(UnitApplicationTest, RebootAnswersThenGoesQuietUntilTheBootloaderRuns) {
  SimulatedUnitConfig config;
  config.restartMs = 500;
  UnitBench bench(config);
  auto replies = bench.SendText(config.rebootCommand + "\r", 1000);
  ASSERT_EQ(replies.size(), 1u);
  // The mode changes as soon as the command is handled, while the unit is still restarting, so the
  // mode alone does not mean that the bootloader can answer.
  EXPECT_EQ(bench.unit().mode(), SimulatedUnit::Mode::kBootloader);
  // The restart time runs from when the reply is due, not from the command: with a reply delay of
  // 10 ms, ready would be 1000 + 10 + 500 = 1510. The same request goes unanswered one millisecond
  // earlier.
  const std::uint64_t ready = 1000 + replies[0].delayMs + config.restartMs;
  EXPECT_TRUE(bench.unit().RestartingAt(ready - 1));
  const std::vector<std::uint8_t> version = {0x0F, 0x0F, 0x00, 0x00, 0x00, 0x04};
  EXPECT_TRUE(bench.Send(version, ready - 1).empty());
  EXPECT_EQ(bench.Send(version, ready).size(), 1u);
  // The application is gone: a probe is no frame.
  EXPECT_TRUE(bench.SendText(config.probeCommand + "\r", ready + 10).empty());
}

TEST(UnitApplicationTest, RebootCommandWithACarriageReturnInsideIsOneCommand) {
  SimulatedUnitConfig config;
  config.protocol = 851;
  config.rebootCommand = "pp\rXYZ";
  config.lineEnding = "\r\n";
  UnitBench bench(config);
  auto replies = bench.SendText("pp\rXYZ\r\n");
  EXPECT_EQ(replies.size(), 1u);
  EXPECT_EQ(bench.unit().mode(), SimulatedUnit::Mode::kBootloader);
  // Had the inner carriage return ended the line, "pp" would be recorded on its own.
  EXPECT_EQ(bench.unit().receivedLines(), std::vector<std::string>{"pp\rXYZ"});

  // A line that only begins like it is an ordinary (unknown) line.
  UnitBench other(config);
  EXPECT_EQ(other.SendText("pp\rXY\r\n").size(), 1u);
  EXPECT_EQ(other.unit().mode(), SimulatedUnit::Mode::kApplication);
}

TEST(UnitApplicationTest, UploadLinesAreTakenAfterEnableWithRxdOrBusy) {
  UnitBench bench(Config485());
  const std::string line1 = WithLineChecksum(":07SET A=1");
  const std::string line2 = WithLineChecksum(":07SET B=2");
  // Not enabled yet: refused.
  EXPECT_EQ(bench.AskText(line1 + "\r").find("Rxd"), std::string::npos);
  EXPECT_NE(bench.AskText(Config485().enableCommand + "\r")[7], '?');

  bench.unit().faults().busyReplies = 2;
  EXPECT_NE(bench.AskText(line1 + "\r").find("Busy"), std::string::npos);
  EXPECT_NE(bench.AskText(line1 + "\r").find("Busy"), std::string::npos);
  const std::string rxd = bench.AskText(line1 + "\r");
  EXPECT_NE(rxd.find("Rxd"), std::string::npos);
  EXPECT_TRUE(ChecksumHolds(WithoutEnding(rxd, "\r")));
  EXPECT_NE(bench.AskText(line2 + "\r").find("Rxd"), std::string::npos);
  // Another unit's line is not answered nor stored; a broken one is refused.
  EXPECT_EQ(bench.AskText(WithLineChecksum(":08SET C=3") + "\r"), "");
  // The last two digits are read as the checksum. The codes of "07SET C=3" add up to 550, so DA
  // would be needed and 00 fails.
  EXPECT_EQ(bench.AskText(":07SET C=300\r").find("Rxd"), std::string::npos);
  // The first line was sent four times but is stored once: neither the refusal before the enable
  // nor the two busy replies kept a copy.
  EXPECT_EQ(bench.unit().uploadedLines(), (std::vector<std::string>{line1, line2}));
}

TEST(UnitApplicationTest, ReplyFaultsHitTheNumberedReplyOnly) {
  SimulatedUnitConfig config;
  const std::string probe = config.probeCommand + "\r";
  {
    UnitBench bench(config);
    bench.unit().faults().corruptReply = 2;
    EXPECT_TRUE(ChecksumHolds(WithoutEnding(bench.AskText(probe), "\r")));
    EXPECT_FALSE(ChecksumHolds(WithoutEnding(bench.AskText(probe), "\r")));
    EXPECT_TRUE(ChecksumHolds(WithoutEnding(bench.AskText(probe), "\r")));
  }
  {
    UnitBench bench(config);
    bench.unit().faults().loseReply = 1;
    EXPECT_EQ(bench.AskText(probe), "");
    EXPECT_NE(bench.AskText(probe), "");
    // A lost reply still counts as meant, so the numbering of later replies does not shift.
    EXPECT_EQ(bench.unit().repliesMeant(), 2);
  }
  {
    UnitBench bench(config);
    const auto normal = bench.SendText(probe);
    bench.unit().faults().slowReplyMs = 700;
    const auto slow = bench.SendText(probe);
    ASSERT_EQ(slow.size(), 1u);
    EXPECT_EQ(slow[0].delayMs, normal[0].delayMs + 700);
  }
  {
    UnitBench bench(config);
    bench.unit().faults().silentApplication = true;
    EXPECT_EQ(bench.AskText(probe), "");
    // The silent unit still reads and records the command; only its answer is held back.
    EXPECT_EQ(bench.unit().receivedLines().size(), 1u);
  }
}

// Damage on the line: the reply that a fault names arrives cut, flipped or twice, and a unit
// that goes silent after its second reply sends nothing more.
TEST(UnitApplicationTest, LineDamageHitsTheNumberedReply) {
  SimulatedUnitConfig config;
  const std::string probe = config.probeCommand + "\r";
  // A fresh, undamaged unit supplies the reference. The comparisons below rely on the same probe
  // getting the same text each time.
  const std::string whole = UnitBench(config).AskText(probe);
  ASSERT_GT(whole.size(), 4u);
  std::string flipped = whole;
  flipped[whole.size() / 2] ^= 0x01;
  struct Case {
    const char* what;
    // A plain function pointer takes only lambdas that capture nothing, so what a case expects
    // goes in its other fields.
    void (*fault)(SimulatedUnitFaults&);
    std::vector<std::string> sends;  // of the second reply, in order
  };
  const Case cases[] = {
      {"cut", [](SimulatedUnitFaults& f) { f.cutReply = 2; }, {whole.substr(0, whole.size() / 2)}},
      {"flipped", [](SimulatedUnitFaults& f) { f.flipReplyByte = 2; }, {flipped}},
      {"twice", [](SimulatedUnitFaults& f) { f.duplicateReply = 2; }, {whole, whole}},
      {"silent after 1", [](SimulatedUnitFaults& f) { f.silentAfterReplies = 1; }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UnitBench bench(config);
    c.fault(bench.unit().faults());
    EXPECT_EQ(bench.AskText(probe), whole);
    const auto sends = bench.SendText(probe);
    std::vector<std::string> texts;
    for (const auto& send : sends) texts.push_back(send.Text());
    EXPECT_EQ(texts, c.sends);
    // A copy starts when the first one has gone out.
    if (sends.size() == 2) {
      EXPECT_EQ(sends[1].delayMs, sends[0].delayMs + LineTimeMs(whole.size()));
    }
    // The third reply is whole again, since a numbered fault hits one reply. With
    // silentAfterReplies at 1, only the first gets through.
    EXPECT_EQ(bench.AskText(probe), c.sends.empty() ? "" : whole);
  }
}

TEST(UnitApplicationTest, AnotherLineSettingIsNoise) {
  UnitBench bench;
  platform::SerialLineSettings settings;
  settings.baudRate = 9600;
  bench.unit().OnLineSettings(settings);
  EXPECT_EQ(bench.AskText(bench.unit().config().probeCommand + "\r"), "");
  // Bytes sent at the wrong speed are counted as noise, not read as a command, and they do not
  // spoil the probe sent once the speed is back to 19200.
  EXPECT_GT(bench.unit().noiseBytes(), 0u);
  settings.baudRate = 19200;
  bench.unit().OnLineSettings(settings);
  EXPECT_NE(bench.AskText(bench.unit().config().probeCommand + "\r"), "");
}

}  // namespace
}  // namespace tervane::sim
