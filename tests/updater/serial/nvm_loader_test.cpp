/*
 * Tests the loader that talks to a control pod in text commands: attaching, reading version and
 * memory size, erasing sectors, transferring the data file, then checking its CRC and writing the
 * valid code. Two setups are used: ProtocolFixture plays scripted replies for exact timing and odd
 * answers, and PodFixture connects a simulated pod for whole sequences. Both run in virtual time.
 * The phases share the window's nvm state and its open data file: the erase opens the file, the
 * transfer reads and closes it, and ValidateAndLoad runs after that as a single call.
 */
#include "updater/serial/nvm_loader.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "platform/virtual/virtual_serial.h"
#include "sim/simulated_unit.h"
#include "tests/updater/serial/support/protocol_fixture.h"
#include "updater/serial/nvm_valid_codes.h"
#include "updater/serial/pod_crc.h"
#include "updater/window/update_window.h"

namespace tervane {
namespace {

using ByteVector = std::vector<std::uint8_t>;
using test::Bytes;
using test::ProtocolFixture;

// Turns sent bytes into a string, so they can be compared with command text. Zero bytes survive,
// because the length comes from the vector.
std::string Text(const ByteVector& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A data file for `subModel`: its valid code, low byte first, then `payload` bytes.
ByteVector DataFile(int subModel, std::size_t size) {
  // `size` counts the two code bytes, so a file of 300 has 298 bytes of payload. As 29 is odd, the
  // payload runs through all 256 byte values before it repeats, so longer files also contain
  // carriage returns and the flow control characters, which must pass as plain data.
  const std::uint16_t code = NvmValidCode(subModel);
  ByteVector bytes = {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8)};
  for (std::size_t i = 2; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 29 + 7));
  return bytes;
}

void WriteFile(const std::string& path, const ByteVector& bytes) {
  // Binary mode keeps line-feed bytes from being translated. The stream is a temporary that closes
  // at the end of the statement, so the file is complete before a phase opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The window's loader state as the steps before a phase leave it: the data file written and
// named by the header (by full path here), its size known, the pod's sub-model and sectors.
void UseDataFile(CNvFirmwareUpdaterDlg& window, const std::string& path, const ByteVector& bytes,
                 int subModel, std::int32_t sectorSize) {
  WriteFile(path, bytes);
  window.image.header().name = path;
  window.image.header().BootLoaderProtocol = kProtocolNvm100;
  window.nvm.subModel = subModel;
  // The phases work from this size, so it must match what was just written.
  window.nvm.fileSize = static_cast<std::int32_t>(bytes.size());
  window.nvm.sectorSize = sectorSize;
}

// Calls a phase once a tick, the clock moving on by a tick between calls, until it finishes.
template <typename Phase>
int RunPhase(CNvFirmwareUpdaterDlg& window, platform::VirtualClock& clock, Phase phase,
             std::uint16_t phaseOk, int limit = 2000) {
  window.phase.phaseOk = phaseOk;
  window.phase.phaseInit = true;
  for (int calls = 1; calls <= limit; ++calls) {
    if (phase(window)) return calls;
    // Skipped after the finishing call, so the clock then shows when the phase ended. The sleep
    // moves the virtual clock and gives a simulated pod time to answer between ticks.
    clock.Sleep(CNvFirmwareUpdaterDlg::kStepPeriodMs);
  }
  ADD_FAILURE() << "phase did not finish";
  return limit;
}

// The update window with a simulated control pod on COM3, the port set up as the sequencer
// leaves it, in virtual time.
struct PodFixture {
  explicit PodFixture(int subModel) : unit(PodConfig(subModel)) {
    // The pod is attached before the port is opened, and the port number has to agree with the
    // name COM3 below.
    ports.AddPort(3, &unit);
    window.portList.chosenPort = 3;
    EXPECT_EQ(window.serialPort.OpenPort("COM3"), 1);
    EXPECT_EQ(window.serialPort.ConfigureLink(), 1);
    EXPECT_EQ(window.serialPort.SetLinkTimeouts(), 1);
  }

  // Static because it runs in the initialiser list, while the fixture is still being built.
  static sim::SimulatedUnitConfig PodConfig(int subModel) {
    sim::SimulatedUnitConfig config;
    config.protocol = kProtocolNvm100;
    config.startInBootloader = true;
    config.podSubModel = subModel;
    return config;
  }

  void UseData(const ByteVector& bytes) {
    // Keeps a copy of the file, so tests can compare the pod's contents with it after the phases.
    data = bytes;
    // Sub-model 1 has a fixed sector size. The others take it from the simulated pod's settings,
    // so the loader and the pod agree on where sectors begin.
    UseDataFile(window, folder.Path("pod.bin"), bytes, unit.config().podSubModel,
                unit.config().podSubModel == 1
                    ? kPodSubModel1SectorSize
                    : static_cast<std::int32_t>(unit.config().podSectorSize));
  }

  // Erases and downloads the data file, as steps 17 and 18 do. The number of transfer calls.
  int EraseAndTransfer() {
    // The order matters: the erase leaves the data file open in the window and the transfer reads
    // from it. Tests that go straight to the transfer open the file themselves.
    EXPECT_NE(RunPhase(window, clock, EraseSectors, 3), 0);
    EXPECT_NE(window.phase.phaseOk, 0);
    return RunPhase(window, clock, TransferImage, 1);
  }

  // What the program wrote after the first `from` bytes.
  std::string WrittenText(std::size_t from = 0) const {
    // `from` must not exceed what has been written. Callers pass an earlier count to leave out the
    // traffic before the step they look at.
    const ByteVector written = ports.Written(3);
    return std::string(written.begin() + static_cast<std::ptrdiff_t>(from), written.end());
  }

  // Members are built in this order and destroyed in reverse. The clock comes first because the
  // loop and ports are built on it, and the window comes after the views, loop and ports it is
  // given, so it is gone before they are.
  platform::VirtualClock clock;
  platform::VirtualEventLoop loop{clock};
  platform::VirtualSerialPorts ports{clock};
  sim::SimulatedUnit unit;
  test::ScriptedWindowView view;
  test::IdlePortDialogView dialogView;
  CNvFirmwareUpdaterDlg window{view, dialogView, loop, ports};
  test::TempFolder folder;
  ByteVector data;
};

// ---- CRCs and reply parsing ------------------------------------------------------------------

TEST(PodCrc, MatchesTheCheckValuesWholeAndInChunks) {
  const std::string check = "123456789";
  const ByteVector bytes(check.begin(), check.end());
  const std::span<const std::uint8_t> all(bytes);
  EXPECT_EQ(CrcMcrf4xx(kPodCrcInitial, all), 0x6F91);
  EXPECT_EQ(CrcModbus(kPodCrcInitial, all), 0x4B37);
  // Feeding the first result in as the start value of the second must equal one pass over
  // everything. Splits 0 and 9 make one part empty, which has to leave the running CRC unchanged.
  for (std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{9}}) {
    EXPECT_EQ(CrcMcrf4xx(CrcMcrf4xx(kPodCrcInitial, all.first(split)), all.subspan(split)), 0x6F91);
    EXPECT_EQ(CrcModbus(CrcModbus(kPodCrcInitial, all.first(split)), all.subspan(split)), 0x4B37);
  }
  // Sub-model 1 uses the MCRF4XX form and the other two the Modbus form. Mixing them up would make
  // a good download look damaged.
  EXPECT_EQ(PodCrc(1, kPodCrcInitial, all), 0x6F91);
  EXPECT_EQ(PodCrc(2, kPodCrcInitial, all), 0x4B37);
  EXPECT_EQ(PodCrc(3, kPodCrcInitial, all), 0x4B37);
}

TEST(PodReplies, SubModelsHexValuesAndEraseCommands) {
  // This name also contains DSPA5, and both contain DSPA, so the longest match has to be tried
  // first.
  EXPECT_EQ(PodSubModelOf("VexoCP DSPA5-PLUS V3.0.2"), 3) << "never 2";
  EXPECT_EQ(PodSubModelOf("VexoCP DSPA5 V2.1.0"), 2);
  EXPECT_EQ(PodSubModelOf(":1.4.2 DSPA"), 1);
  EXPECT_EQ(PodSubModelOf("VexoCP XR7"), 0);

  std::uint32_t value = 0;
  ASSERT_TRUE(ReadPodHexValue("0x1ABCD\r", value));
  EXPECT_EQ(value, 0x1ABCDu);
  // Eleven digits do not fit in 32 bits. Digits pushed out at the top do no harm, as the CRC
  // comparison uses the low 16 bits.
  ASSERT_TRUE(ReadPodHexValue("0xfedcba98765\r", value));
  EXPECT_EQ(value & 0xFFFF, 0x8765u) << "the low bits survive any length";
  // Refused are a prefix without digits, digits without the prefix, a leading space and an empty
  // reply.
  for (const char* bad : {"0x\r", "1234\r", " 0x12\r", ""})
    EXPECT_FALSE(ReadPodHexValue(bad, value)) << bad;

  // Sub-model 1 is given the sector's address, so sector 1 becomes 0x10000. The other two are
  // given the sector's index in decimal, so 12 stays 12 whatever the sector size.
  EXPECT_EQ(PodEraseCommand(1, 0, kPodSubModel1SectorSize), "xme 0x0 0xA55A\r");
  EXPECT_EQ(PodEraseCommand(1, 1, kPodSubModel1SectorSize), "xme 0x10000 0xA55A\r");
  EXPECT_EQ(PodEraseCommand(2, 12, 4096), "xmc 0xA55A 12\r");
  EXPECT_EQ(PodEraseCommand(3, 0, 4096), "xmc 0xA55A 0\r");
}

// ---- Link helpers ----------------------------------------------------------------------------

TEST(ReadPodReply, EndsAtACrOrAfterItsTimeOutAndKeeps127Bytes) {
  struct Case {
    const char* name;
    std::string sent;
    // When false, a CR is ordinary data and the read runs for its full time, which collects a
    // prompt that follows the CR.
    bool crEnds;
    int result;
    std::string reply;
    std::uint64_t tookMs;
  };
  // The bytes arrive 5 ms after the start. A read ended by a CR or by a full buffer takes just
  // that long, and one that has to wait takes the 1000 ms limit plus one.
  const Case cases[] = {
      {"CR ends", "done\r\n>", true, 1, "done\r", 5},
      {"full time-out", "done\r\n>", false, 1, "done\r\n>", 1001},
      {"silence", "", true, 0, "", 1001},
      {"128th byte ends unkept", std::string(200, 'x'), false, 1, std::string(127, 'x'), 5},
  };
  for (const Case& c : cases) {
    ProtocolFixture f;
    f.OpenPort();
    if (!c.sent.empty()) f.line.Deliver(Bytes(c.sent), 5);
    const std::uint64_t start = f.clock.NowMs();
    std::string reply;
    EXPECT_EQ(ReadPodReply(f.window, reply, 1000, c.crEnds), c.result) << c.name;
    EXPECT_EQ(reply, c.reply) << c.name;
    EXPECT_EQ(f.clock.NowMs() - start, c.tookMs) << c.name;
  }
}

TEST(SendPodBytes, OneByteAWriteAndAByteKeptBackIsAFailure) {
  ProtocolFixture f;
  f.OpenPort();
  EXPECT_EQ(SendPodText(f.window, "xma\r"), 1);
  // Four characters make four writes. Sending singly lets the pod's flow control stop the sender
  // between any two bytes.
  EXPECT_EQ(f.line.writes.size(), 4u);
  EXPECT_EQ(Text(f.line.sent), "xma\r");
  // The write itself succeeds but takes no byte. That has to count as a failure just like the
  // write error below, or a command would go out with a letter missing.
  f.line.keepBackWrites = 1;
  EXPECT_EQ(SendPodText(f.window, "vers\r"), 0);
  f.line.failWrites = 1;
  EXPECT_EQ(SendPodText(f.window, "vers\r"), 0);
  EXPECT_EQ(PurgePodInput(f.window), 1);
  EXPECT_EQ(f.line.lastPurge, unsigned{platform::kPurgeRxClear});
  f.window.serialPort.ClosePort();
  EXPECT_EQ(PurgePodInput(f.window), 0) << "no port in use";
}

// ---- Attach, version, memory size ------------------------------------------------------------

TEST(AttachPod, BreaksInNudgesAndGivesUp) {
  {  // At its prompt at once; the prompts it showed are purged.
    PodFixture f(1);
    EXPECT_EQ(AttachPod(f.window), 1);
    EXPECT_EQ(f.WrittenText(), "\r\r\r*abt\r Q\r\r");
    // Prompts left in the input would be taken for the answer to the next command.
    EXPECT_EQ(f.ports.PendingInput(3), 0u);
  }
  {  // Still starting up: silent to the break-in, the nudge a second later brings the prompt.
    ProtocolFixture f;
    f.OpenPort();
    // Arrives after the first second of silence and before the second is over, so exactly one
    // extra CR has gone out by then.
    f.line.Deliver(Bytes(">"), 1500);
    EXPECT_EQ(AttachPod(f.window), 1);
    EXPECT_EQ(Text(f.line.sent), "\r\r\r*abt\r Q\r\r\r");
  }
  {  // Silent: four nudges a second apart, then no.
    ProtocolFixture f;
    f.OpenPort();
    EXPECT_EQ(AttachPod(f.window), 0);
    // The break-in text as above, followed by one CR for each of the four nudges.
    EXPECT_EQ(Text(f.line.sent), "\r\r\r*abt\r Q\r\r\r\r\r\r");
    EXPECT_GE(f.clock.NowMs(), 4000u);
    EXPECT_LT(f.clock.NowMs(), 4200u);
  }
  {  // Talking without ever showing the prompt: given up after kPodAttachReplyLimit replies.
    ProtocolFixture f;
    f.OpenPort();
    // A line every 300 ms keeps each one-second wait from ending in silence. Without a limit on
    // replies this pod would hold the attach for as long as it kept talking.
    for (int i = 0; i < 1000; ++i) f.line.Deliver(Bytes("busy\r\n"), 300u * i + 10);
    EXPECT_EQ(AttachPod(f.window), 0);
    EXPECT_EQ(Text(f.line.sent), "\r\r\r*abt\r Q\r\r") << "replies are no reason to nudge";
    EXPECT_LE(f.clock.NowMs(), kPodAttachReplyLimit * 1001u + 200u);
  }
}

TEST(ReadPodVersion, ClassifiesTheReplyAndReadsTheVersion) {
  struct Case {
    const char* reply;
    int result;
    int subModel;
    std::array<std::int32_t, 3> version;
  };
  // A version is required for sub-model 1, which fails without one. A DSPA5 reply with no V passes
  // with zeros, but a V followed by something unreadable fails. The sub-model is kept even when
  // the version fails.
  const Case cases[] = {
      {":1.4.2 DSPA VexoCP\r\n", 1, 1, {1, 4, 2}},
      {"7.0.12 DSPA\r\n", 1, 1, {7, 0, 12}},
      {":DSPA without a version\r\n", 0, 1, {0, 0, 0}},
      {"VexoCP DSPA5 V2.1.0\r\n", 1, 2, {2, 1, 0}},
      {"VexoCP DSPA5\r\n", 1, 2, {0, 0, 0}},
      {"VexoCP DSPA5 Vx.1\r\n", 0, 2, {0, 0, 0}},
      {"VexoCP DSPA5-PLUS V3.0.2\r\n", 1, 3, {3, 0, 2}},
      {"VexoCP XR7 V1.0.0\r\n", 0, 0, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    ProtocolFixture f;
    f.OpenPort();
    // Each CR sent releases the next queued reply, so answers follow the commands instead of the
    // clock.
    f.line.triggerByte = '\r';
    // Three copies, because an unknown name is asked for three times; the other cases use just the
    // first.
    for (int i = 0; i < 3; ++i) f.line.QueueText(c.reply);
    EXPECT_EQ(ReadPodVersion(f.window), c.result) << c.reply;
    EXPECT_EQ(f.window.nvm.subModel, c.subModel) << c.reply;
    EXPECT_EQ(f.window.nvm.version, c.version) << c.reply;
    // A reply that names no sub-model is asked for three times.
    EXPECT_EQ(Text(f.line.sent), c.subModel == 0 ? "vers\rvers\rvers\r" : "vers\r") << c.reply;
  }
}

TEST(ReadPodMemorySize, ReadsFreeBytesAndSectorSize) {
  struct Case {
    int subModel;
    const char* reply;  // "" for none
    int result;
    long freeBytes;
    std::int32_t sectorSize;
  };
  // Sub-model 1 reports free bytes alone and its sector size is fixed at 65536. The others must
  // send both numbers, and a missing or zero sector size fails, since the file size is later
  // divided by it.
  const Case cases[] = {
      {1, "1048576\r\n", 1, 1048576, 65536},
      {2, "4194304 4096\r\n", 1, 4194304, 4096},
      {3, "4194304 8192\r\n", 1, 4194304, 8192},
      {2, "4194304\r\n", 0, 4194304, 0},
      {2, "4194304 0\r\n", 0, 4194304, 0},                         // nothing to count sectors by
      {2, "99999999999999999999999 4096\r\n", 1, LONG_MAX, 4096},  // held, not overflowed
      {1, "lots\r\n", 0, 0, 0},
      {1, "", 0, 0, 0},
  };
  for (const Case& c : cases) {
    ProtocolFixture f;
    f.OpenPort();
    f.line.triggerByte = '\r';
    if (*c.reply) f.line.QueueText(c.reply);
    f.window.nvm.subModel = c.subModel;
    EXPECT_EQ(ReadPodMemorySize(f.window), c.result) << c.reply;
    EXPECT_EQ(Text(f.line.sent), "xma\r");
    // After a failure the stored values are not checked, so the numbers in the failing rows have
    // no effect.
    if (c.result) {
      EXPECT_EQ(f.window.nvm.freeBytes, c.freeBytes) << c.reply;
      EXPECT_EQ(f.window.nvm.sectorSize, c.sectorSize) << c.reply;
    }
  }
}

// ---- Erase -----------------------------------------------------------------------------------

TEST(EraseSectors, ErasesEverySectorTheFileNeedsThenEndsTheErase) {
  struct Case {
    int subModel;
    std::size_t fileSize;
    std::vector<std::string> commands;
    std::string readOut;
  };
  // The sector count is the file size divided by the sector size, rounded up. 65537 bytes need two
  // sectors of 65536, where 65536 bytes need one, and 9000 bytes need three of 4096. The read-out
  // shows the last sector's address for sub-model 1 and the number of sectors done for the others.
  const Case cases[] = {
      {1, 65537, {"xme 0x0 0xA55A", "xme 0x10000 0xA55A", "*CEXT"}, "Erasing Address: 00010000"},
      {1, 65536, {"xme 0x0 0xA55A", "*CEXT"}, "Erasing Address: 00000000"},
      {2, 9000, {"xmc 0xA55A 0", "xmc 0xA55A 1", "xmc 0xA55A 2", "*CEXT"}, "Erasing Sectors: 0003"},
      {3, 4096, {"xmc 0xA55A 0", "*CEXT"}, "Erasing Sectors: 0001"},
  };
  for (const Case& c : cases) {
    PodFixture f(c.subModel);
    f.UseData(DataFile(c.subModel, c.fileSize));
    const int calls = RunPhase(f.window, f.clock, EraseSectors, 3);
    // One sector a tick, and the closing *CEXT goes out in the same tick as the last sector, so
    // there is one call fewer than there are commands.
    EXPECT_EQ(calls, static_cast<int>(c.commands.size()) - 1) << c.fileSize;
    EXPECT_EQ(f.window.phase.phaseOk, 3);
    EXPECT_EQ(f.unit.receivedLines(), c.commands);
    EXPECT_EQ(f.view.addressText, c.readOut);
    EXPECT_EQ(f.view.progress, 25);
    EXPECT_NE(f.window.nvmFile, nullptr) << "kept open for the transfer";
  }
}

TEST(EraseSectors, DoneWithoutItsSectorOnlyReadsAgain) {
  ProtocolFixture f;
  f.OpenPort();
  UseDataFile(f.window, f.folder.Path("pod.bin"), DataFile(1, 65537), 1, kPodSubModel1SectorSize);
  f.line.triggerByte = '\r';
  f.line.QueueText("erase done, sector 0\r");
  // The reply to the second erase first names sector 0 again. Taking it as done would go on before
  // sector 1 is erased, so the step must wait for the line that names its own sector.
  f.line.QueueReply({{5, Bytes("erase done, sector 0\r")}, {400, Bytes("erase done, sector 1\r")}});
  f.line.QueueText("saw FF\r");
  EXPECT_EQ(RunPhase(f.window, f.clock, EraseSectors, 3), 3);
  // Three calls but just two erase commands: the middle call ended on the stale line, and the
  // third read again without sending.
  EXPECT_EQ(Text(f.line.sent), "xme 0x0 0xA55A\rxme 0x10000 0xA55A\r*CEXT\r");
  EXPECT_EQ(f.window.phase.phaseOk, 3);
  EXPECT_EQ(f.view.addressText, "Erasing Address: 00000001") << "nothing sent: the index shows";
}

TEST(EraseSectors, SilenceCostsTwoAndAMissingSawFfIsAskedAgain) {
  {  // Silent: two failures for the first read, then the count is spent.
    ProtocolFixture f;
    f.OpenPort();
    UseDataFile(f.window, f.folder.Path("pod.bin"), DataFile(1, 300), 1, kPodSubModel1SectorSize);
    EXPECT_EQ(RunPhase(f.window, f.clock, EraseSectors, 3), 3);
    EXPECT_EQ(f.window.phase.phaseOk, 0);
    EXPECT_EQ(Text(f.line.sent), "xme 0x0 0xA55A\r") << "sent once, then read again";
  }
  struct Case {
    int answeredWithoutSawFf;
    bool succeeded;
  };
  // Three answers without the erased value are put up with, and the fourth ends the phase.
  for (const Case c : {Case{3, true}, Case{4, false}}) {
    ProtocolFixture f;
    f.OpenPort();
    UseDataFile(f.window, f.folder.Path("pod.bin"), DataFile(1, 300), 1, kPodSubModel1SectorSize);
    f.line.triggerByte = '\r';
    f.line.QueueText("erase done, sector 0\r");
    for (int i = 0; i < c.answeredWithoutSawFf; ++i) {
      // Each answer has two lines, and neither says "saw FF". One reply is released for each
      // *CEXT, so the number queued is the number of failed checks.
      f.line.QueueReply({{5, Bytes("busy\r")}, {20, Bytes("saw 00\r")}});
    }
    // Used in the first case alone; in the second the phase has ended before it is asked for.
    f.line.QueueText("saw FF\r");
    RunPhase(f.window, f.clock, EraseSectors, 3);
    EXPECT_EQ(f.window.phase.phaseOk != 0, c.succeeded) << c.answeredWithoutSawFf;
    EXPECT_EQ(f.window.nvm.eraseConfirmed, c.succeeded) << c.answeredWithoutSawFf;
  }
}

// ---- Transfer --------------------------------------------------------------------------------

TEST(TransferImage, SendsChunksOf128WithTheValidCodeHeldBack) {
  PodFixture f(2);
  f.UseData(DataFile(2, 300));
  // Stands in for the erase phase, which would have left the file open.
  f.window.nvmFile = std::fopen(f.folder.Path("pod.bin").c_str(), "rb");
  const std::size_t before = f.ports.Written(3).size();
  // One chunk a tick: 128 + 128 + 44 bytes.
  EXPECT_EQ(RunPhase(f.window, f.clock, TransferImage, 1), 3);
  EXPECT_EQ(f.window.phase.phaseOk, 1);
  EXPECT_EQ(f.window.nvmFile, nullptr);

  ByteVector expected = f.data;
  // The first two bytes go out as 0xFF, the erased value. A download that breaks off therefore
  // leaves no valid code in flash, and the real code can still be written over them later.
  expected[0] = expected[1] = 0xFF;
  EXPECT_EQ(f.WrittenText(before), "bdld 4 0 300 2000\r" + Text(expected));
  ASSERT_EQ(f.unit.podDownloads().size(), 1u);
  EXPECT_EQ(f.unit.podDownloads()[0].bytes, expected);
  EXPECT_EQ(f.unit.podXoffCount(), 2) << "after each of the two whole chunks";
  EXPECT_EQ(f.unit.podBytesDuringXoff(), 0u);
  // The bar is 25 plus the bytes sent over a fiftieth of the file, here 300 / 50 = 6. 128 / 6 is
  // 21 and gives 46, 256 / 6 is 42 and gives 67, and 300 / 6 is 50 and gives 75.
  EXPECT_EQ(f.view.progressHistory, (std::vector<int>{46, 67, 75}));
  EXPECT_EQ(f.view.addressText, "Processing Address: 0012C");
  // Output flow control has to end with the transfer. Left on, a stray XOFF could block the
  // commands that follow.
  EXPECT_FALSE(f.ports.LineSettings(3).outX) << "flow control off again";
}

TEST(TransferImage, SmallFilesKeepTheBarInTheTransfersSpan) {
  // Under 50 bytes there is no fiftieth of the file to divide by; under 100 the plain formula
  // would pass the transfer's top (25 + 99).
  for (const auto& [size, shown] : {std::pair{30, 55}, std::pair{99, 75}}) {
    PodFixture f(1);
    f.UseData(DataFile(1, static_cast<std::size_t>(size)));
    f.window.nvmFile = std::fopen(f.folder.Path("pod.bin").c_str(), "rb");
    EXPECT_EQ(RunPhase(f.window, f.clock, TransferImage, 1), 1);
    EXPECT_EQ(f.window.phase.phaseOk, 1);
    // For 30 bytes the divisor is taken as 1, so the bar shows 25 + 30 = 55. For 99 bytes, 99 / 50
    // is 1 and the sum would be 124, so it is held at 75.
    EXPECT_EQ(f.view.progressHistory, std::vector<int>{shown}) << size;
  }
}

TEST(TransferImage, XoffHoldsTheSenderAcrossTicksWithoutLosingAByte) {
  PodFixture f(1);
  f.unit.config().podChunkWriteMs = 230;  // longer than a tick and a write time-out
  f.UseData(DataFile(1, 600));
  f.window.nvmFile = std::fopen(f.folder.Path("pod.bin").c_str(), "rb");
  const int calls = RunPhase(f.window, f.clock, TransferImage, 1);
  EXPECT_EQ(f.window.phase.phaseOk, 1);
  // 600 bytes make four whole chunks and one of 88, so five calls would do if none were held up.
  EXPECT_GT(calls, 5) << "some ticks ended with a byte held back";
  ByteVector expected = f.data;
  expected[0] = expected[1] = 0xFF;
  ASSERT_EQ(f.unit.podDownloads().size(), 1u);
  EXPECT_EQ(f.unit.podDownloads()[0].bytes, expected) << "nothing dropped, nothing sent twice";
  // One XOFF after each of the four whole chunks and none after the last, shorter one.
  EXPECT_EQ(f.unit.podXoffCount(), 4);
  EXPECT_EQ(f.unit.podBytesDuringXoff(), 0u);
}

TEST(TransferImage, APodThatNeverSendsXonFailsTheTransferAfterTheStallLimit) {
  PodFixture f(1);
  // An hour in milliseconds, far longer than the sender is prepared to wait.
  f.unit.config().podChunkWriteMs = 3600000;
  f.UseData(DataFile(1, 600));
  f.window.nvmFile = std::fopen(f.folder.Path("pod.bin").c_str(), "rb");
  f.window.phase.phaseOk = 1;
  f.window.phase.phaseInit = true;
  // The first call sends the command and one whole chunk. The ticks are then run by hand, because
  // the length of each call is measured as well as the total.
  ASSERT_EQ(TransferImage(f.window), 0);
  const std::uint64_t firstChunkAt = f.clock.NowMs();
  int calls = 1;
  std::uint64_t longestCallMs = 0;
  for (; calls < 1000; ++calls) {
    f.clock.Sleep(CNvFirmwareUpdaterDlg::kStepPeriodMs);
    const std::uint64_t start = f.clock.NowMs();
    const int finished = TransferImage(f.window);
    longestCallMs = std::max(longestCallMs, f.clock.NowMs() - start);
    if (finished) break;
  }
  EXPECT_EQ(f.window.phase.phaseOk, 0);
  EXPECT_EQ(f.window.nvmFile, nullptr);
  // Counted from the end of the first chunk, when the pod had stopped the sender, so the command
  // and the chunk's own sending time are left out.
  const std::uint64_t heldMs = f.clock.NowMs() - firstChunkAt;
  EXPECT_GE(heldMs, kPodXoffStallLimitMs);
  EXPECT_LT(heldMs, kPodXoffStallLimitMs + 200);
  EXPECT_LE(longestCallMs, 52u) << "each tick waits one write time-out at most";
  // Just the command and the first 128 bytes were written. The byte held back did not slip out
  // when the transfer gave up.
  EXPECT_EQ(f.ports.Written(3).size(), std::string("bdld 4 0 600 2000\r").size() + 128);
}

TEST(TransferImage, AnExclamationMarkStopsIt) {
  PodFixture f(1);
  f.unit.faults().podChunkError = 2;
  f.UseData(DataFile(1, 600));
  f.window.nvmFile = std::fopen(f.folder.Path("pod.bin").c_str(), "rb");
  EXPECT_EQ(RunPhase(f.window, f.clock, TransferImage, 1), 2);
  EXPECT_EQ(f.window.phase.phaseOk, 0);
  // The pod answers the second chunk with the mark, and that chunk is not added to the count,
  // which stays at what was accepted.
  EXPECT_EQ(f.window.nvm.bytesSent, 128);
}

// ---- Validate and load -----------------------------------------------------------------------

TEST(ValidateAndLoad, ComparesTheCrcThenWritesTheValidCodeAndLoads) {
  for (int subModel : {1, 2, 3}) {
    PodFixture f(subModel);
    f.UseData(DataFile(subModel, 300));
    ASSERT_EQ(f.EraseAndTransfer(), 3);
    // Remembered so that the lines of the erase and transfer can be left out of the comparison
    // below.
    const std::size_t before = f.unit.receivedLines().size();
    ASSERT_EQ(ValidateAndLoad(f.window), 1) << subModel << f.view.Log();
    EXPECT_EQ(f.window.nvmFile, nullptr);
    EXPECT_EQ(f.view.progress, 100);
    // Offsets run from 0, so the last of 300 bytes is 299, the 0x12B in the CRC command below.
    EXPECT_EQ(f.window.phase.currentAddress, 299u);
    // Now equal to the file including its first two bytes, which the transfer had sent as 0xFF.
    EXPECT_EQ(f.unit.PodNvmImage(), f.data) << subModel;
    // The valid code goes in a download of its own, after the CRC has matched, so a damaged image
    // is never marked as valid.
    EXPECT_EQ(f.unit.podDownloads().back().bytes, ByteVector(f.data.begin(), f.data.begin() + 2));
    std::vector<std::string> lines(f.unit.receivedLines().begin() + static_cast<long>(before),
                                   f.unit.receivedLines().end());
    std::vector<std::string> expected = {"*CEXT 0x0 0x12B", "bdld 4 0 2 2000"};
    // Each ":loading" is answered with a CR until the prompt comes.
    if (subModel != 1) {
      expected.push_back("*LOAD");
      // The CRs that answer ":loading" appear as empty lines and their number depends on how long
      // the load takes. Resizing adds that many empty strings, with a minimum of four lines in
      // all, so at least one such CR is required.
      expected.resize(std::max<std::size_t>(lines.size(), 4));
    }
    EXPECT_EQ(lines, expected) << subModel;
    EXPECT_EQ(f.unit.podLoads(), subModel == 1 ? 0 : 1);
  }
}

TEST(ValidateAndLoad, ComparesOnlyTheLow16BitsOfTheCrc) {
  ProtocolFixture f;
  f.OpenPort();
  const ByteVector data = DataFile(1, 300);
  UseDataFile(f.window, f.folder.Path("pod.bin"), data, 1, kPodSubModel1SectorSize);
  ByteVector downloaded = data;
  // The pod's CRC covers what is in its flash, and at this point the first two bytes there are
  // 0xFF. A CRC over the file as it stands would not match.
  downloaded[0] = downloaded[1] = 0xFF;
  char crcReply[32];
  // Puts a digit 3 above the 16 bits, so a CRC of 0x1234 would be sent as 0x31234. Comparing the
  // whole number would fail.
  std::snprintf(crcReply, sizeof crcReply, "0x3%04X\r", CrcMcrf4xx(kPodCrcInitial, downloaded));
  f.line.triggerByte = '\r';
  f.line.QueueText(crcReply);
  // The two valid-code bytes hold no CR: the prompt after them comes with the download's reply.
  f.line.QueueReply({{5, Bytes("ready\r")}, {50, Bytes(">")}});
  EXPECT_EQ(ValidateAndLoad(f.window), 1) << f.view.Log();
  // The valid code follows its command as two raw bytes, low byte first as in the file, with no CR
  // after them.
  EXPECT_EQ(Text(f.line.sent), "*CEXT 0x0 0x12B\rbdld 4 0 2 2000\r" + Text({0x5A, 0xA5}));
}

TEST(ValidateAndLoad, AWrongMissingOrUnreadableCrcFails) {
  struct Case {
    const char* name;
    const char* reply;  // "" for none
    const char* logged;
  };
  // Silence has a message of its own, while a reply that cannot be read as a number is reported as
  // a mismatch.
  const Case cases[] = {
      {"silent", "", "Reading the CRC from VexoCP Error!\r\n"},
      {"mismatch", "0x1234\r", "CRC from VexoCP does not match the calculated CRC!\r\n"},
      {"not hexadecimal", "CRC=1234\r", "CRC from VexoCP does not match the calculated CRC!\r\n"},
  };
  for (const Case& c : cases) {
    ProtocolFixture f;
    f.OpenPort();
    UseDataFile(f.window, f.folder.Path("pod.bin"), DataFile(1, 300), 1, kPodSubModel1SectorSize);
    f.line.triggerByte = '\r';
    if (*c.reply) f.line.QueueText(c.reply);
    EXPECT_EQ(ValidateAndLoad(f.window), 0) << c.name;
    EXPECT_EQ(f.view.Log(), c.logged) << c.name;
    // Without a matching CRC the second download must not start, since it would mark a bad image
    // as valid.
    EXPECT_FALSE(Contains(Text(f.line.sent), "bdld")) << c.name;
    EXPECT_EQ(f.window.nvmFile, nullptr) << c.name;
  }
}

TEST(ValidateAndLoad, ALoadThatNeverShowsThePromptFailsWithinItsLimit) {
  PodFixture f(3);
  // The pod accepts the load command but does not return to its prompt.
  f.unit.faults().podLoadNeverEnds = true;
  f.UseData(DataFile(3, 300));
  ASSERT_EQ(f.EraseAndTransfer(), 3);
  const std::uint64_t start = f.clock.NowMs();
  EXPECT_EQ(ValidateAndLoad(f.window), 0);
  EXPECT_EQ(f.view.Log(),
            "CRC OK but write 2 valid code failed or cannot load DSPA5/+ RAM from Flash. \r\n");
  EXPECT_GE(f.clock.NowMs() - start, kPodLoadLimitMs);
  // The time also includes the CRC query and the writing of the valid code, which come before the
  // load; the 5000 ms leave room for them.
  EXPECT_LT(f.clock.NowMs() - start, kPodLoadLimitMs + 5000);
  EXPECT_EQ(f.unit.PodNvmImage(), f.data) << "the valid code went in before the load";
}

}  // namespace
}  // namespace tervane
