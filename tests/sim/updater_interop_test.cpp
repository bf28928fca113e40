// The updater's own exchange routines against the simulated unit over a virtual line: the two
// sides are written apart, so these catch a slip on either.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/virtual/virtual_clock.h"
#include "platform/virtual/virtual_serial.h"
#include "sim/simulated_unit.h"
#include "sim/unit_codec.h"
#include "tests/support/scripted_message_view.h"
#include "updater/core/firmware_image.h"
#include "updater/serial/frame_codec.h"
#include "updater/serial/framed_bootloader.h"
#include "updater/serial/serial_port.h"
#include "updater/serial/unit_handshake.h"

namespace tervane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One updater port wired to one simulated unit, both on the same virtual clock. Members are built
// in the order they are declared: `ports` takes `clock`, and `port` takes `ports`, `clock` and
// `view`, so these must stay above it. The constructor body runs after that, when the unit can be
// attached as port 3 and opened as COM3.
struct Line {
  explicit Line(sim::SimulatedUnitConfig config) : unit(std::move(config)) {
    ports.AddPort(3, &unit);
    EXPECT_EQ(port.OpenPort("COM3"), 1);
    EXPECT_EQ(port.ConfigureLink(), 1);
    EXPECT_EQ(port.SetLinkTimeouts(), 1);
  }

  // `command` comes without its line ending, which is passed separately from the unit's own
  // configuration. A failed send is recorded by EXPECT, but the test goes on with whatever reply
  // there is.
  std::string Send(const std::string& command) {
    std::string reply;
    EXPECT_EQ(SendCommandLine(port, clock, unit.config().lineEnding, command, reply), 1);
    return reply;
  }

  // Reports failure through its result and not through an expectation, because the fault steps
  // need exchanges that fail.
  bool Exchange(const Bytes& frame, FrameReply& reply) {
    return ExchangeFrame(port, clock, unit.config().protocol, frame, reply) == 1;
  }

  platform::VirtualClock clock;
  platform::VirtualSerialPorts ports{clock};
  test::NoBoxMessageView view;
  sim::SimulatedUnit unit;
  CSerialPort port{ports, clock, view};
};

// Fills the updater's header from the unit's configuration, so both sides work with the same
// commands, device and line ending.
ImageHeader HeaderFor(const sim::SimulatedUnitConfig& config) {
  ImageHeader header;
  header.BootLoaderProtocol = config.protocol;
  header.deviceId = config.deviceId;
  header.probeCommand = config.probeCommand;
  header.enableCommand = config.enableCommand;
  header.rebootCommand = config.rebootCommand;
  header.errorReply = config.errorReply;
  header.commandLineEnding = config.lineEnding;
  // The same ending as a number: CR LF is 0x0D followed by 0x0A, so 0xD0A, and CR alone is 0xD.
  header.commandEndCode = config.lineEnding == "\r\n" ? 0xD0A : 0xD;
  return header;
}

TEST(UpdaterInteropTest, HandshakeRepliesPassTheUpdatersRules) {
  for (const std::string ending : {"\r", "\r\n"}) {
    sim::SimulatedUnitConfig config;
    config.protocol = 1310;
    config.address = "01";
    config.lineEnding = ending;
    config.enableCommand = sim::WithLineChecksum(":00PWD=1234");
    Line line(config);
    const ImageHeader header = HeaderFor(config);

    const std::string probeReply = line.Send(config.probeCommand);
    EXPECT_TRUE(AcceptProbeReply(probeReply, header)) << probeReply;
    // In a reply such as ":00GAR=12" the address begins at index 7, right after the equals sign.
    EXPECT_EQ(probeReply.substr(7, 2), "01");

    // The enable re-addressed to the unit, as the updater does when the address differs.
    std::string enable = config.enableCommand;
    ASSERT_EQ(AddressCommand(enable, kAddressReplace, {'0', '1'}), 1);
    EXPECT_TRUE(AcceptEnableReply(line.Send(enable), header));
    // The checksum is computed for this line too, so the password is the only thing wrong with it.
    std::string wrong = sim::WithLineChecksum(":01PWD=9999");
    EXPECT_FALSE(AcceptEnableReply(line.Send(wrong), header));

    line.Send(config.rebootCommand);
    // The sequencer's wait before the first bootloader request.
    line.clock.Sleep(2500);
    FrameReply reply;
    ASSERT_TRUE(line.Exchange({0x0F, 0x0F, 0x00, 0x00, 0x00, 0x04}, reply)) << ending.size();
    std::int8_t major = 0;
    std::int8_t minor = 0;
    ASSERT_TRUE(ReadBootloaderVersion(1310, reply, major, minor));
    // Compared with the configuration's default version, which this test leaves unset.
    EXPECT_EQ(major, config.versionMajor);
    EXPECT_EQ(minor, config.versionMinor);
  }
}

TEST(UpdaterInteropTest, FramedBootloadersEraseWriteAndReadBackThroughTheUpdatersExchange) {
  struct Case {
    std::uint16_t protocol;
    Bytes versionRequest, idRequest, runRequest;
  };
  // The fixed requests are literal bytes, so they do not depend on the updater's BuildFrame; the
  // erase, write and read frames below are built with it.
  const Case cases[] = {
      {851,
       {0x0F, 0x0F, 0x00, 0x02, 0xFE, 0x04},
       {0x0F, 0x0F, 0x01, 0x02, 0xFE, 0xFF, 0x3F, 0xC1, 0x04},
       {0x0F, 0x0F, 0x05, 0x05, 0x01, 0xFF, 0x7F, 0x00, 0x00, 0x7C, 0x04}},
      {1310,
       {0x0F, 0x0F, 0x00, 0x00, 0x00, 0x04},
       {0x0F, 0x01, 0xFE, 0xFF, 0x3F, 0x00, 0x02, 0x00, 0xB4, 0x6D, 0x04},
       {0x0F, 0x08, 0x08, 0x81, 0x04}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    sim::SimulatedUnitConfig config;
    config.protocol = c.protocol;
    // Starting in the bootloader skips the text handshake, which the test above covers.
    config.startInBootloader = true;
    config.deviceId = 633;
    config.versionMajor = 3;
    config.versionMinor = 9;
    // The write requests below count in these blocks: 1310 sends one block of 16 bytes, 851 two
    // blocks of 8, so both carry the same 16 bytes.
    config.writeBlockSize = c.protocol == 1310 ? 16 : 8;
    config.eraseBlockSize = 64;
    // Old firmware covers 0xFC0, the address used below. Without it the memory would already read
    // 0xFF and a missing erase would go unnoticed.
    config.oldFirmwareFirst = 0x800;
    config.oldFirmwareLast = 0x7FFF;
    Line line(config);

    FrameReply reply;
    ASSERT_TRUE(line.Exchange(c.versionRequest, reply));
    std::int8_t major = 0;
    std::int8_t minor = 0;
    ASSERT_TRUE(ReadBootloaderVersion(c.protocol, reply, major, minor));
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 9);

    ASSERT_TRUE(line.Exchange(c.idRequest, reply));
    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
    ASSERT_TRUE(ReadDeviceIdBytes(c.protocol, reply, lo, hi));
    EXPECT_EQ(DeviceNumber(lo, hi), 633);

    // One 64-byte row or block at 0xFC0, then 16 bytes full of control values into it.
    Bytes data(16);
    // Both values are control values, so each data byte needs an escape and the 16 bytes take 32
    // on the line.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = i % 2 ? 0x05 : 0x0F;
    // The layouts differ: 1310 has four address bytes and then the block count, 851 has the count
    // first and then three address bytes. In both the address goes low byte first, so 0xC0, 0x0F
    // is 0xFC0.
    Bytes erase = c.protocol == 1310 ? Bytes{0x03, 0xC0, 0x0F, 0x00, 0x00, 0x01}
                                     : Bytes{0x03, 0x01, 0xC0, 0x0F, 0x00};
    ASSERT_TRUE(line.Exchange(BuildFrame(c.protocol, erase), reply));
    Bytes write = c.protocol == 1310 ? Bytes{0x04, 0xC0, 0x0F, 0x00, 0x00, 0x01}
                                     : Bytes{0x02, 0x02, 0xC0, 0x0F, 0x00};
    write.insert(write.end(), data.begin(), data.end());
    ASSERT_TRUE(line.Exchange(BuildFrame(c.protocol, write), reply));
    // Looks into the unit's memory directly, before the read request, so that a failed write can
    // be told from a failed read.
    EXPECT_EQ(line.unit.memory().Read(0xFC0, 16), data);

    // Asks for 64 bytes, the whole erased block and not just the 16 written. 1310 gives the length
    // in two bytes after the address, 851 in one byte before it.
    Bytes read = c.protocol == 1310 ? Bytes{0x01, 0xC0, 0x0F, 0x00, 0x00, 0x40, 0x00}
                                    : Bytes{0x01, 0x40, 0xC0, 0x0F, 0x00};
    ASSERT_TRUE(line.Exchange(BuildFrame(c.protocol, read), reply));
    const std::size_t dataAt = c.protocol == 1310 ? 1 : 7;
    // At least 65 bytes for 1310 and 71 for 851. This has to stop the test before the slices below
    // reach past the reply.
    ASSERT_GE(reply.length, dataAt + 64);
    EXPECT_EQ(Bytes(reply.bytes.begin() + dataAt, reply.bytes.begin() + dataAt + 16), data);
    // The 48 bytes after the data were old firmware before; 0xFF shows that the erase covered the
    // full 64 and the write went no further than its 16.
    EXPECT_EQ(Bytes(reply.bytes.begin() + dataAt + 16, reply.bytes.begin() + dataAt + 64),
              Bytes(48, 0xFF));

    // A lost reply and a corrupted one both fail the exchange; the next one goes through.
    line.unit.faults().loseReply = line.unit.repliesMeant() + 1;
    EXPECT_FALSE(line.Exchange(c.versionRequest, reply));
    // The count is read again because the lost reply has moved it on; each fault names a single
    // reply by its number, so the exchange after it succeeds.
    line.unit.faults().corruptReply = line.unit.repliesMeant() + 1;
    EXPECT_FALSE(line.Exchange(c.versionRequest, reply));
    EXPECT_TRUE(line.Exchange(c.versionRequest, reply));

    ASSERT_TRUE(line.Exchange(c.runRequest, reply));
    // The run request gets its reply first, and by then the unit has left the bootloader.
    EXPECT_EQ(line.unit.mode(), sim::SimulatedUnit::Mode::kApplication);
    EXPECT_TRUE(line.unit.ranAfterProgramming());
  }
}

}  // namespace
}  // namespace tervane
