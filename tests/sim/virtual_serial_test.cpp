#include "platform/virtual/virtual_serial.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/virtual/virtual_clock.h"
#include "sim/simulated_unit.h"
#include "tests/support/scripted_message_view.h"
#include "updater/serial/serial_port.h"

namespace tervane::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A peer that answers every write with "ok" after 30 ms and records what it heard and when.
class EchoPeer final : public VirtualSerialPeer {
 public:
  void SetSender(Sender sender) override { sender_ = std::move(sender); }
  void OnBytes(const std::uint8_t* data, std::size_t size, std::uint64_t nowMs) override {
    heard.append(reinterpret_cast<const char*>(data), size);
    heardAt.push_back(nowMs);
    if (sender_) sender_({'o', 'k'}, 30);
  }
  void OnLineSettings(const SerialLineSettings& settings) override { lastBaud = settings.baudRate; }

  std::string heard;
  std::vector<std::uint64_t> heardAt;
  std::uint32_t lastBaud = 0;
  bool attached() const { return static_cast<bool>(sender_); }

 private:
  Sender sender_;
};

std::string ReadAll(SerialDevice& device) {
  std::uint8_t buffer[64];
  long n = device.Read(buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, buffer + n) : "";
}

bool WriteText(SerialDevice& device, const std::string& text) {
  std::size_t written = 0;
  return device.Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), written) &&
         written == text.size();
}

TEST(VirtualSerialTest, PortsAreListedAndOpenedExclusively) {
  VirtualClock clock;
  VirtualSerialPorts ports(clock);
  ports.AddPort(7);
  ports.AddPort(3);
  std::vector<ComPortEntry> list;
  ASSERT_TRUE(ports.List(list));
  EXPECT_EQ(list, (std::vector<ComPortEntry>{{3, "virtual:COM3"}, {7, "virtual:COM7"}}));

  auto first = ports.Open("COM3");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(ports.IsOpen(3));
  EXPECT_EQ(ports.Open("COM3"), nullptr);
  for (const char* name : {"COM4", "COM03", "com3", "COM", "COM128"}) {
    EXPECT_EQ(ports.Open(name), nullptr) << name;
  }
  first.reset();
  EXPECT_FALSE(ports.IsOpen(3));
  EXPECT_NE(ports.Open("COM3"), nullptr);
  EXPECT_EQ(ports.OpenCount(3), 2);

  ports.SetListFails(true);
  EXPECT_FALSE(ports.List(list));
  EXPECT_TRUE(list.empty());
}

TEST(VirtualSerialTest, RepliesLandAtTheirVirtualInstant) {
  VirtualClock clock(1000);
  VirtualSerialPorts ports(clock);
  EchoPeer peer;
  ports.AddPort(1, &peer);
  auto device = ports.Open("COM1");
  ASSERT_TRUE(WriteText(*device, "hi"));
  EXPECT_EQ(peer.heard, "hi");
  EXPECT_EQ(peer.heardAt, std::vector<std::uint64_t>{1000});
  EXPECT_EQ(ports.Written(1), (Bytes{'h', 'i'}));

  // Nothing yet, and a read does not wait.
  EXPECT_EQ(ReadAll(*device), "");
  EXPECT_EQ(clock.NowMs(), 1000u);
  // Too short a wait runs to its deadline and finds nothing.
  EXPECT_FALSE(device->WaitReadable(20));
  EXPECT_EQ(clock.NowMs(), 1020u);
  // A longer one stops when the reply lands, not at its deadline.
  EXPECT_TRUE(device->WaitReadable(500));
  EXPECT_EQ(clock.NowMs(), 1030u);
  EXPECT_EQ(ReadAll(*device), "ok");
}

TEST(VirtualSerialTest, PurgeClosingAndReopeningDropInput) {
  VirtualClock clock;
  VirtualSerialPorts ports(clock);
  ports.AddPort(2);
  auto device = ports.Open("COM2");
  ports.SendFromUnit(2, {'a', 'b'}, 5);
  clock.Sleep(10);
  EXPECT_EQ(ports.PendingInput(2), 2u);
  ASSERT_TRUE(device->Purge(kPurgeTxClear));
  EXPECT_EQ(ports.PendingInput(2), 2u);
  ASSERT_TRUE(device->Purge(kPurgeAll));
  EXPECT_EQ(ports.PendingInput(2), 0u);
  EXPECT_EQ(ports.PurgeCount(2), 2);
  EXPECT_EQ(ports.LastPurgeFlags(2), static_cast<unsigned>(kPurgeAll));

  // Bytes that land on a closed port are lost.
  device.reset();
  ports.SendFromUnit(2, {'c'}, 5);
  clock.Sleep(10);
  device = ports.Open("COM2");
  EXPECT_EQ(ReadAll(*device), "");
  ports.SendFromUnit(2, {'d'}, 0);
  clock.Sleep(0);
  EXPECT_EQ(ReadAll(*device), "d");
}

TEST(VirtualSerialTest, RemovalMakesTheOpenDeviceFail) {
  VirtualClock clock;
  VirtualSerialPorts ports(clock);
  EchoPeer peer;
  ports.AddPort(5, &peer);
  auto device = ports.Open("COM5");
  // Removed while a read waits: the wait ends at the removal with the read failing.
  clock.ScheduleAt(300, [&] { ports.RemovePort(5); });
  EXPECT_TRUE(device->WaitReadable(10000));
  EXPECT_EQ(clock.NowMs(), 300u);
  std::uint8_t byte;
  EXPECT_EQ(device->Read(&byte, 1), -1);
  std::size_t written = 0;
  EXPECT_FALSE(device->Write(&byte, 1, written));
  SerialLineSettings settings;
  EXPECT_FALSE(device->GetLineSettings(settings));
  EXPECT_FALSE(device->Purge(kPurgeAll));
  std::vector<ComPortEntry> list;
  ports.List(list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(ports.Open("COM5"), nullptr);

  // Back again as a new port: the old device stays failed, a new open works.
  ports.AddPort(5, &peer);
  EXPECT_EQ(device->Read(&byte, 1), -1);
  EXPECT_NE(ports.Open("COM5"), nullptr);
}

TEST(VirtualSerialTest, SettingsAreKeptAndFailuresAndStallsAreOnRequest) {
  VirtualClock clock;
  VirtualSerialPorts ports(clock);
  EchoPeer peer;
  ports.AddPort(4, &peer);
  auto device = ports.Open("COM4");
  SerialLineSettings settings;
  settings.baudRate = 19200;
  ASSERT_TRUE(device->SetLineSettings(settings));
  EXPECT_EQ(ports.LineSettings(4), settings);
  EXPECT_EQ(peer.lastBaud, 19200u);
  SerialTimeouts timeouts{0xFFFFFFFF, 0, 0, 2, 50};
  ASSERT_TRUE(device->SetTimeouts(timeouts));
  EXPECT_EQ(ports.Timeouts(4), timeouts);

  ports.SetFailures(4, {.setLineSettings = true, .stallWrites = true});
  EXPECT_FALSE(device->SetLineSettings(settings));
  EXPECT_TRUE(device->GetLineSettings(settings));
  // A stalled write takes its write time-out (2 ms a byte + 50 ms) and gets nothing out.
  std::size_t written = 99;
  const std::uint8_t data[10] = {};
  EXPECT_TRUE(device->Write(data, sizeof data, written));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(clock.NowMs(), 70u);
  EXPECT_EQ(peer.heard, "");
}

// A peer that answers its second byte with XOFF at once and XON 25 ms later, as a unit that
// stops the sender while it stores what it got.
class PausingPeer final : public VirtualSerialPeer {
 public:
  void SetSender(Sender sender) override { sender_ = std::move(sender); }
  void OnBytes(const std::uint8_t*, std::size_t size, std::uint64_t nowMs) override {
    for (std::size_t i = 0; i < size; ++i) heardAt.push_back(nowMs);
    if (heardAt.size() == 2 && sender_) {
      sender_({0x13}, 0);
      sender_({0x11}, 25);
    }
  }
  std::vector<std::uint64_t> heardAt;

 private:
  Sender sender_;
};

TEST(VirtualSerialTest, XoffHoldsTheOutputUntilXonOrTheWriteTimeOut) {
  VirtualClock clock;
  VirtualSerialPorts ports(clock);
  PausingPeer peer;
  ports.AddPort(1, &peer);
  auto device = ports.Open("COM1");
  ASSERT_TRUE(device->SetTimeouts({0xFFFFFFFF, 0, 0, 2, 50}));
  SerialLineSettings settings;
  settings.outX = true;
  ASSERT_TRUE(device->SetLineSettings(settings));

  // Stopped after the second byte; the rest waits for XON and goes out then.
  std::size_t written = 0;
  const std::uint8_t data[4] = {'a', 'b', 'c', 'd'};
  ASSERT_TRUE(device->Write(data, sizeof data, written));
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(peer.heardAt, (std::vector<std::uint64_t>{0, 0, 25, 25}));
  // The driver took both characters for itself.
  EXPECT_EQ(ReadAll(*device), "");

  // No XON: the write gives up after its time-out (2 ms a byte + 50 ms) with nothing out.
  ports.SendFromUnit(1, {'x', 0x13, 'y'});
  clock.Sleep(0);
  EXPECT_EQ(ReadAll(*device), "xy");
  ASSERT_TRUE(device->Write(data, 2, written));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(clock.NowMs(), 25u + 54u);
  EXPECT_EQ(ports.Written(1).size(), 4u);

  // Flow control off: the output goes on, and the two characters are data again.
  settings.outX = false;
  ASSERT_TRUE(device->SetLineSettings(settings));
  ASSERT_TRUE(device->Write(data, 2, written));
  EXPECT_EQ(written, 2u);
  ports.SendFromUnit(1, {0x13, 0x11});
  clock.Sleep(0);
  EXPECT_EQ(ReadAll(*device), "\x13\x11");
}

TEST(VirtualSerialTest, DetachedOrReplacedPeerHearsNothingMore) {
  VirtualClock clock;
  VirtualSerialPorts ports(clock);
  EchoPeer first;
  EchoPeer second;
  ports.AddPort(1, &first);
  ports.AttachPeer(1, &second);
  EXPECT_FALSE(first.attached());
  EXPECT_TRUE(second.attached());
  auto device = ports.Open("COM1");
  WriteText(*device, "x");
  EXPECT_EQ(first.heard, "");
  EXPECT_EQ(second.heard, "x");
}

// The updater's port class over the virtual line to a simulated unit: the line setting the
// unit needs, and a probe answered at the unit's own pace.
TEST(VirtualSerialTest, UpdaterPortTalksToASimulatedUnit) {
  test::NoBoxMessageView view;
  VirtualClock clock;
  VirtualSerialPorts ports(clock);
  sim::SimulatedUnit unit;
  ports.AddPort(3, &unit);
  CSerialPort port(ports, clock, view);
  ASSERT_EQ(port.OpenPort("COM3"), 1);
  ASSERT_EQ(port.ConfigureLink(), 1);
  ASSERT_EQ(port.SetLinkTimeouts(), 1);
  const SerialLineSettings line = ports.LineSettings(3);
  EXPECT_EQ(line.baudRate, 19200u);
  EXPECT_EQ(line.byteSize, 8);
  EXPECT_EQ(line.parity, SerialLineSettings::kNoParity);
  EXPECT_EQ(line.stopBits, SerialLineSettings::kOneStopBit);
  EXPECT_EQ(ports.Timeouts(3), (SerialTimeouts{0xFFFFFFFF, 0, 0, 2, 50}));

  const std::string probe = unit.config().probeCommand + "\r";
  for (char c : probe) ASSERT_EQ(port.WriteByte(static_cast<std::uint8_t>(c)), 1);
  std::uint8_t reply[100];
  std::uint32_t got = 0;
  ASSERT_EQ(port.ReadWithTimeout(reply, 12, got, 500), 1);
  EXPECT_EQ(std::string(reply, reply + got), ":00GAR=0128\r");
  // 10 ms to think, 7 ms for 12 bytes on the line.
  EXPECT_EQ(clock.NowMs(), 17u);
  EXPECT_EQ(unit.receivedLines(), std::vector<std::string>{unit.config().probeCommand});
}

}  // namespace
}  // namespace tervane::platform
