// A real port: tests/scenarios/wine/serial_device.sh links the prefix's COM9 to a pty and answers from its
// other end. Run alone (no TERVANE_TEST_COM), the test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/win32/win32_serial.h"

namespace tervane::platform {
namespace {

TEST(Win32SerialDeviceTest, TalksToThePeerAndWaitsNoLongerThanAsked) {
  const char* name = std::getenv("TERVANE_TEST_COM");
  if (name == nullptr)
    GTEST_SKIP() << "no TERVANE_TEST_COM: run through tests/scenarios/wine/serial_device.sh";
  Win32SerialPorts ports;
  std::unique_ptr<SerialDevice> device = ports.Open(name);
  ASSERT_NE(device, nullptr);

  SerialLineSettings settings;
  ASSERT_TRUE(device->GetLineSettings(settings));
  settings.baudRate = 19200;
  settings.byteSize = 8;
  settings.parity = SerialLineSettings::kNoParity;
  settings.stopBits = SerialLineSettings::kOneStopBit;
  settings.dtrControl = SerialLineSettings::kDtrDisable;
  settings.rtsControl = SerialLineSettings::kRtsDisable;
  settings.outX = true;
  settings.xonChar = 0x11;
  settings.xoffChar = 0x13;
  ASSERT_TRUE(device->SetLineSettings(settings));
  SerialLineSettings back;
  ASSERT_TRUE(device->GetLineSettings(back));
  EXPECT_EQ(back.baudRate, 19200u);
  EXPECT_TRUE(back.outX);
  EXPECT_FALSE(back.inX);
  EXPECT_EQ(back.xonChar, 0x11);
  EXPECT_EQ(back.xoffChar, 0x13);
  settings.outX = false;
  ASSERT_TRUE(device->SetLineSettings(settings));

  const SerialTimeouts timeouts{0xFFFFFFFF, 0, 0, 2, 50};
  ASSERT_TRUE(device->SetTimeouts(timeouts));
  SerialTimeouts readBack;
  ASSERT_TRUE(device->GetTimeouts(readBack));
  EXPECT_EQ(readBack, timeouts);
  ASSERT_TRUE(device->Purge(kPurgeAll));

  // The peer is silent until it has read "ping\n": the wait ends with its time-out, and a read
  // finds nothing without waiting.
  EXPECT_FALSE(device->WaitReadable(200));
  std::uint8_t buffer[16];
  EXPECT_EQ(device->Read(buffer, sizeof buffer), 0);

  const std::string ping = "ping\n";
  std::size_t written = 0;
  ASSERT_TRUE(
      device->Write(reinterpret_cast<const std::uint8_t*>(ping.data()), ping.size(), written));
  EXPECT_EQ(written, ping.size());

  // The answer ends a long wait as soon as it comes.
  std::string answer;
  while (answer.size() < 5 && device->WaitReadable(10000)) {
    const long count = device->Read(buffer, sizeof buffer);
    ASSERT_GE(count, 0);
    answer.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(count));
  }
  EXPECT_EQ(answer, "pong\n");
}

}  // namespace
}  // namespace tervane::platform
