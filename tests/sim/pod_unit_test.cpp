// The simulated control pod where the updates do not reach it: its replies as the loader reads
// them, flash rules in its NVM, what it keeps and loses when a sender is slow to heed its XOFF,
// the application it goes back to when a download is given up, and its options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/sim_options.h"
#include "sim/simulated_unit.h"
#include "support/unit_wire.h"

namespace tervane::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::UnitBench;

SimulatedUnitConfig PodConfig(int subModel) {
  SimulatedUnitConfig config;
  config.protocol = 100;
  config.startInBootloader = true;
  config.podSubModel = subModel;
  config.podNvmSize = 4 * 65536;
  return config;
}

TEST(PodUnit, AnswersEachCommandAsALineOrWithItsPrompt) {
  struct Case {
    int subModel;
    const char* command;
    const char* reply;
  };
  const Case cases[] = {
      {1, "\r", ">"},
      {1, "\r\r\r*abt\r Q\r\r", ">"},  // the first of the prompts
      {1, "vers\r", ":1.4.2 DSPA VexoCP\r"},
      {2, "vers\r", "VexoCP DSPA5 V2.1.0\r"},
      {3, "vers\r", "VexoCP DSPA5-PLUS V3.0.2\r"},
      {0, "vers\r", "VexoCP XR7 V1.0.0\r"},
      {1, "xma\r", "262144\r"},
      {2, "xma\r", "262144 4096\r"},
      {1, "xme 0x10000 0xA55A\r", "erase done, sector 1\r"},
      {1, "xme 0x10000 0x1234\r", "!erase refused\r"},
      {1, "xme 0x8000 0xA55A\r", "!erase refused\r"},
      {2, "xmc 0xA55A 7\r", "erase done, sector 7\r"},
      {1, "*CEXT\r", "saw 00\r"},          // a new pod holds an old image
      {1, "*CEXT 0x0 0x3\r", "0x0321\r"},  // CRC-16/MCRF4XX of four 0x00 bytes
      {2, "*CEXT 0x0 0x3\r", "0x2400\r"},  // CRC-16/MODBUS of them
      {1, "bdld 4 0 300000 2000\r", "!bdld refused\r"},
      {1, "*LOAD\r", "?\r"},
      {3, "*LOAD\r", ":loading\r"},
  };
  for (const Case& c : cases) {
    UnitBench bench(PodConfig(c.subModel));
    EXPECT_EQ(bench.AskText(c.command), c.reply) << c.subModel << " " << c.command;
  }
}

TEST(PodUnit, ErasesToFfAndADownloadOnlyClearsBits) {
  UnitBench bench(PodConfig(1));
  // Into the old image without an erase: nothing changes there.
  EXPECT_EQ(bench.AskText("bdld 4 0 2 2000\r"), "ready for 2 bytes\r");
  EXPECT_EQ(bench.Send({0xF0, 0x0F}, 10)[0].Text(), ">");
  EXPECT_EQ(bench.unit().PodNvmImage(), (Bytes{0x00, 0x00}));

  bench.SendText("xme 0x0 0xA55A\r", 100);
  EXPECT_EQ(bench.AskText("*CEXT\r", 200), "saw FF\r");
  bench.SendText("bdld 4 0 2 2000\r", 300);
  bench.Send({0xF0, 0x0F}, 310);
  bench.SendText("bdld 4 0 2 2000\r", 400);
  bench.Send({0x3C, 0xFF}, 410);
  EXPECT_EQ(bench.unit().PodNvmImage(), (Bytes{0x30, 0x0F}));
  ASSERT_EQ(bench.unit().podDownloads().size(), 3u);
  EXPECT_EQ(bench.unit().podDownloads()[2].bytes, (Bytes{0x3C, 0xFF}));
}

TEST(PodUnit, HoldsTheSenderWithXoffAndKeepsWhatWasOnItsWay) {
  SimulatedUnitConfig config = PodConfig(1);
  config.podChunkWriteMs = 40;
  UnitBench bench(config);
  bench.SendText("xme 0x0 0xA55A\r");
  bench.SendText("bdld 4 0 1024 2000\r", 100);
  Bytes file;
  for (int i = 0; i < 1024; ++i) file.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  const auto chunk = [&file](std::size_t from, std::size_t size) {
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(from),
                 file.begin() + static_cast<std::ptrdiff_t>(from + size));
  };
  const auto replies = bench.Send(chunk(0, 128), 110);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].bytes, Bytes{0x13});
  EXPECT_EQ(replies[0].delayMs, 0u);
  EXPECT_EQ(replies[1].bytes, Bytes{0x11});
  EXPECT_EQ(replies[1].delayMs, 40u);
  // The next chunk was on its way before the XOFF held the sender (a pseudo terminal on a busy
  // machine holds a whole one): it waits in the receive buffer and lands where it belongs.
  const auto held = bench.Send(chunk(128, 128), 120);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[1].bytes, Bytes{0x11});
  EXPECT_EQ(held[1].delayMs, 40u);
  for (std::size_t from = 256; from < 1024; from += 128) bench.Send(chunk(from, 128), 100 + from);
  EXPECT_EQ(bench.unit().podBytesDuringXoff(), 0u);
  ASSERT_EQ(bench.unit().podDownloads().size(), 1u);
  EXPECT_EQ(bench.unit().PodNvmImage(), file);

  // A sender that goes on regardless fills the buffer: what finds no room there is lost.
  bench.SendText("bdld 4 0 1024 2000\r", 3000);
  bench.Send(chunk(0, 128), 3010);
  bench.Send(chunk(128, 600), 3011);
  EXPECT_EQ(bench.unit().podBytesDuringXoff(), 128u + 600u - 256u);
  EXPECT_EQ(bench.unit().podDownloads().size(), 1u) << "the second download came up short";

  // A sender quiet for longer than the download's time-out has given up: the pod is back at
  // its normal work and answers the application's probe, not its own prompt.
  EXPECT_EQ(bench.AskText("\r", 6000), "");
  EXPECT_EQ(bench.AskText(config.probeCommand + "\r", 6100),
            WithLineChecksum(":00GAR=01") + config.lineEnding);
}

TEST(PodUnit, OptionsAndFaultsByName) {
  SimOptions options;
  std::string error;
  ASSERT_TRUE(ParseSimOptions({"--protocol",    "150",           "--sub-model",  "3",
                               "--nvm-size",    "131072",        "--free-bytes", "1000",
                               "--sector-size", "8192",          "--chunk-ms",   "90",
                               "--fault",       "chunk-error=4", "--fault",      "crc-mismatch",
                               "--fault",       "no-saw-ff",     "--fault",      "load-never-ends",
                               "--device-id",   "4000"},
                              options, error))
      << error;
  EXPECT_EQ(options.config.protocol, 150);
  EXPECT_EQ(options.config.podSubModel, 3);
  EXPECT_EQ(options.config.podNvmSize, 131072u);
  EXPECT_EQ(options.config.podFreeBytes, 1000u);
  EXPECT_EQ(options.config.podSectorSize, 8192u);
  EXPECT_EQ(options.config.podChunkWriteMs, 90u);
  EXPECT_EQ(options.faults.podChunkError, 4);
  EXPECT_TRUE(options.faults.podCrcMismatch);
  EXPECT_TRUE(options.faults.podNoSawFf);
  EXPECT_TRUE(options.faults.podLoadNeverEnds);
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--sub-model", "4"},
                                             {"--nvm-size", "0"},
                                             {"--sector-size", "0"},
                                             {"--fault", "chunk-error=0"},
                                             {"--fault", "crc-mismatch=1"}}) {
    SimOptions refused;
    EXPECT_FALSE(ParseSimOptions(bad, refused, error)) << bad[0] << " " << bad[1];
  }
}

}  // namespace
}  // namespace tervane::sim
