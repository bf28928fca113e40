/*
 * Checks CSerialPort in two settings. PtySerialPortTest runs it on a real pseudo-terminal in real
 * time, where the tty's own settings, byte handling, locking and hang-up matter.
 * VirtualSerialPortTest runs it on a fake line with a virtual clock, where driver failures can be
 * switched on and read times compared to the millisecond. In both, a port is opened, configured
 * and given its time-outs, in that order, before data moves, and a scripted message view records
 * the boxes shown, so a test can also prove that none appeared.
 */
#include "updater/serial/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/termios_serial.h"
#include "platform/virtual/virtual_clock.h"
#include "support/fake_serial.h"
#include "tests/support/pty_link.h"
#include "tests/support/scripted_message_view.h"

namespace tervane {
namespace {

using platform::SerialLineSettings;
using test::ScriptedMessageView;

// Clock for the pty tests: real milliseconds, since the pty delivers in real time.
class SteadyClock final : public platform::Clock {
 public:
  // Monotonic time does not jump when the wall clock is set, so time-outs measured with it hold.
  // Nanoseconds are cut down to whole milliseconds: 2 s and 345,678,901 ns give 2345.
  std::uint64_t NowMs() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  }
  void Sleep(std::uint32_t ms) override { usleep(ms * 1000); }
};

// The count is passed on because the data may hold zero bytes, which would end a plain C string
// early.
std::string Text(const std::uint8_t* bytes, std::uint32_t count) {
  return std::string(reinterpret_cast<const char*>(bytes), count);
}

// CSerialPort on a real tty: a pty slave mapped to COM5 through a COM folder.
class PtySerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    folder_.Link("COM5", pty_.slavePath());
  }

  // Reads the settings through the test's own descriptor. They belong to the tty and not to a
  // descriptor, so this shows what CSerialPort set through its own.
  termios SlaveTermios() {
    termios tio{};
    EXPECT_EQ(tcgetattr(pty_.slave(), &tio), 0);
    return tio;
  }

  // The line every serial path uses: raw 19,200 8N1, no flow control.
  void ExpectRaw19200NoFlow(const termios& tio) {
    EXPECT_EQ(cfgetispeed(&tio), B19200);
    EXPECT_EQ(cfgetospeed(&tio), B19200);
    // CSIZE is a field of several bits, so it is compared with CS8 as a whole; the single-bit
    // flags can be tested against zero.
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(tio.c_cflag & CREAD, 0u);
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | INPCK | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // With VMIN and VTIME both 0, a read returns at once with whatever is there, even nothing. The
    // waiting in ReadWithTimeout therefore cannot come from the tty.
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
  }

  void OpenAndSetUp(CSerialPort& port) {
    ASSERT_EQ(port.OpenPort("COM5"), 1);
    ASSERT_EQ(port.ConfigureLink(), 1);
    ASSERT_EQ(port.SetLinkTimeouts(), 1);
  }

  test::Pty pty_;
  test::ComFolder folder_;
  // The order of these members matters: ports_ is built from the path of folder_, and port_ refers
  // to ports_, clock_ and messages_, so it comes last and is destroyed first.
  platform::PosixSerialPorts ports_{platform::ComMap::Folder(folder_.path())};
  SteadyClock clock_;
  ScriptedMessageView messages_;
  CSerialPort port_{ports_, clock_, messages_};
};

TEST_F(PtySerialPortTest, ConfiguresRaw19200EightNoneOneAndPassesBytesUntouched) {
  // Start from a cooked line, as a tty is after boot.
  termios cooked = SlaveTermios();
  cooked.c_lflag |= ICANON | ECHO;
  cooked.c_iflag |= ICRNL | IXON;
  cooked.c_oflag |= OPOST | ONLCR;
  cfsetospeed(&cooked, B9600);
  cfsetispeed(&cooked, B9600);
  ASSERT_EQ(tcsetattr(pty_.slave(), TCSANOW, &cooked), 0);

  EXPECT_EQ(port_.OpenPort("COM5"), 1);
  EXPECT_TRUE(port_.IsOpened());
  EXPECT_FALSE(port_.IsConfigured());
  EXPECT_EQ(port_.ConfigureLink(), 1);
  EXPECT_TRUE(port_.IsConfigured());
  EXPECT_EQ(port_.SetLinkTimeouts(), 1);
  ExpectRaw19200NoFlow(SlaveTermios());

  // A cooked tty would alter or act on most of these: ICRNL turns CR into LF, IXON swallows 0x11
  // and 0x13, ISIG takes 0x03 as an interrupt and ICANON takes 0x7F as erase.
  const std::string inbound("\r\n\x11\x13\x03\x7f\xff", 7);
  ASSERT_TRUE(pty_.SendFromUnit(inbound, 7));
  std::uint8_t buffer[16];
  std::uint32_t got = 0;
  EXPECT_EQ(port_.ReadWithTimeout(buffer, 7, got, 1000), 1);
  EXPECT_EQ(Text(buffer, got), inbound);

  const std::uint8_t outbound[] = {'\n', '\r', 0x11, 0x00};
  std::uint32_t written = 0;
  EXPECT_EQ(port_.WriteBlock(outbound, 4, written), 1);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(port_.WriteByte(0x13), 1);
  // BytesWritten gives 1 and not 5, so the four bytes of the block before are not added in.
  EXPECT_EQ(port_.BytesWritten(), 1u);
  // The length is given because the expected text contains a zero byte.
  EXPECT_EQ(pty_.ReceiveAtUnit(5), std::string("\n\r\x11\x00\x13", 5));
  EXPECT_TRUE(messages_.boxes.empty());
}

TEST_F(PtySerialPortTest, ReadTakesWhatCameAndEndsOnSilence) {
  OpenAndSetUp(port_);
  std::uint8_t buffer[16] = {};
  // The 99 is a marker: a read that finds nothing has to set the count to 0 itself.
  std::uint32_t got = 99;

  ASSERT_TRUE(pty_.SendFromUnit("ABCDEFGH", 8));
  EXPECT_EQ(port_.ReadWithTimeout(buffer, 8, got, 1000), 1);
  EXPECT_EQ(Text(buffer, got), "ABCDEFGH");

  got = 99;
  EXPECT_EQ(port_.ReadWithTimeout(buffer, 8, got, 20), 0);
  EXPECT_EQ(got, 0u);

  // 0 ms: only what has arrived already.
  ASSERT_TRUE(pty_.SendFromUnit("xyz", 3));
  // Three bytes of the eight wanted are enough for a result of 1; 0 means that none came. A caller
  // that needs a full reply has to compare the count.
  EXPECT_EQ(port_.ReadWithTimeout(buffer, 8, got, 0), 1);
  EXPECT_EQ(Text(buffer, got), "xyz");
  EXPECT_EQ(port_.ReadWithTimeout(buffer, 8, got, 0), 0);
  EXPECT_EQ(got, 0u);
}

TEST_F(PtySerialPortTest, ReadWaitsForBytesThatComeLater) {
  // An empty raw tty reads 0 just as a hung-up one does: a reply still on its way must be
  // waited for, not taken for a lost port.
  OpenAndSetUp(port_);
  std::thread unit([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pty_.SendFromUnit("late", 4);
  });
  std::uint8_t buffer[8] = {};
  std::uint32_t got = 0;
  // This is EXPECT and not ASSERT so that join() is still reached. Returning early would destroy a
  // joinable thread, and that ends the program.
  EXPECT_EQ(port_.ReadWithTimeout(buffer, 4, got, 2000), 1);
  unit.join();
  EXPECT_EQ(Text(buffer, got), "late");
}

TEST_F(PtySerialPortTest, PurgeDiscardsInputOnlyWhenAskedTo) {
  struct Case {
    unsigned flags;
    bool inputKept;
  };
  // Either receive flag alone empties the input, while the transmit flags leave it. The case that
  // keeps its input comes last, and its read takes the four bytes out again.
  const Case cases[] = {
      {platform::kPurgeAll, false},
      {platform::kPurgeRxClear, false},
      {platform::kPurgeRxAbort, false},
      {platform::kPurgeTxClear | platform::kPurgeTxAbort, true},
  };
  OpenAndSetUp(port_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    ASSERT_TRUE(pty_.SendFromUnit("junk", 4));
    EXPECT_EQ(port_.Purge(c.flags), 1);
    std::uint8_t buffer[8];
    std::uint32_t got = 0;
    EXPECT_EQ(port_.ReadWithTimeout(buffer, 8, got, 0), c.inputKept ? 1 : 0);
    EXPECT_EQ(got, c.inputKept ? 4u : 0u);
  }
}

TEST_F(PtySerialPortTest, XonXoffFlowControlStopsOutputAndSwitchesOffAgain) {
  OpenAndSetUp(port_);
  // Switching flow control on must leave speed and framing as ConfigureLink set them, which the
  // checks below confirm.
  ASSERT_EQ(port_.SetFlowControl(kFlowXonXoff, 0x11, 0x13), 1);
  termios tio = SlaveTermios();
  EXPECT_NE(tio.c_iflag & IXON, 0u);
  EXPECT_EQ(tio.c_cc[VSTART], 0x11);
  EXPECT_EQ(tio.c_cc[VSTOP], 0x13);
  EXPECT_EQ(cfgetospeed(&tio), B19200);
  EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));

  // The unit says XOFF; the marker behind it proves the XOFF was taken.
  ASSERT_TRUE(pty_.SendFromUnit("\x13m", 1));
  std::uint8_t marker = 0;
  std::uint32_t got = 0;
  ASSERT_EQ(port_.ReadWithTimeout(&marker, 1, got, 1000), 1);
  EXPECT_EQ(marker, 'm');
  const std::uint8_t block[] = {'A'};
  std::uint32_t written = 99;
  // A write that times out still returns 1, so only `written` tells that nothing went out.
  EXPECT_EQ(port_.WriteBlock(block, 1, written), 1);  // cut short by the write time-out
  EXPECT_EQ(written, 0u);

  // Turning flow control off also frees the output that XOFF had stopped: the same block now goes
  // through although the unit sent no XON.
  ASSERT_EQ(port_.SetFlowControl(kFlowNone, 0, 0), 1);
  ExpectRaw19200NoFlow(SlaveTermios());
  EXPECT_EQ(port_.WriteBlock(block, 1, written), 1);
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(pty_.ReceiveAtUnit(1), "A");
  EXPECT_TRUE(port_.IsConfigured());
  EXPECT_TRUE(messages_.boxes.empty());
}

TEST_F(PtySerialPortTest, CloseIsSafeTwiceAndFreesThePort) {
  OpenAndSetUp(port_);
  port_.ClosePort();
  port_.ClosePort();
  EXPECT_FALSE(port_.IsOpened());
  EXPECT_FALSE(port_.IsConfigured());
  std::uint8_t byte = 0;
  std::uint32_t written = 0;
  EXPECT_EQ(port_.WriteBlock(&byte, 1, written), 0);
  EXPECT_EQ(port_.Purge(platform::kPurgeAll), 0);

  // Opening does not bring back the earlier configuration, so ConfigureLink is needed after each
  // OpenPort.
  EXPECT_EQ(port_.OpenPort("COM5"), 1);
  EXPECT_EQ(port_.ConfigureLink(), 1);
  // Opening the open port again lets go of it first instead of locking itself out.
  EXPECT_EQ(port_.OpenPort("COM5"), 1);
  EXPECT_TRUE(port_.IsOpened());
  EXPECT_FALSE(port_.IsConfigured());
}

TEST_F(PtySerialPortTest, MissingOrMalformedPortsFailWithoutABox) {
  // Only COM5 is linked in the folder, so COM9 is a well-formed name with nothing behind it. The
  // spellings close to COM5 must not reach the linked port, and the ones with a slash must not be
  // followed as paths.
  for (const char* name : {"COM9", "COM0", "COM05", "COM128", "com5", "COM5/", "COM5/..", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(port_.OpenPort(name), 0);
    EXPECT_FALSE(port_.IsOpened());
  }
  EXPECT_TRUE(messages_.boxes.empty());
}

TEST_F(PtySerialPortTest, APortInUseIsRefused) {
  OpenAndSetUp(port_);
  // The second port shares ports_ with the first, so the refusal comes from the port being held
  // and not from a different name mapping.
  CSerialPort second(ports_, clock_, messages_);
  EXPECT_EQ(second.OpenPort("COM5"), 0);
  EXPECT_FALSE(second.IsOpened());

  // Another program holding the lock (root passes TIOCEXCL, so the lock is what stops it).
  port_.ClosePort();
  int other = open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  // A flock lock belongs to the open file description, so it shuts out another open even within
  // this process. LOCK_NB makes a conflict fail here instead of blocking the test.
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(second.OpenPort("COM5"), 0);
  // Closing the only descriptor of that open file drops its lock, so the same call that just
  // failed can succeed.
  close(other);
  EXPECT_EQ(second.OpenPort("COM5"), 1);
  EXPECT_TRUE(messages_.boxes.empty());
}

TEST_F(PtySerialPortTest, ReadEndsWhenTheUnitGoesAway) {
  OpenAndSetUp(port_);
  ASSERT_TRUE(pty_.SendFromUnit("Z", 1));
  pty_.Close();
  std::uint8_t buffer[4];
  std::uint32_t got = 0;
  // What came before the hang-up is still delivered; then the read ends instead of spinning.
  port_.ReadWithTimeout(buffer, 4, got, 30);
  // The bound accepts 0 as well as 1 byte, and the first read's result is not checked. The firm
  // demand is on the second read, which has to come back empty.
  EXPECT_LE(got, 1u);
  EXPECT_EQ(port_.ReadWithTimeout(buffer, 4, got, 30), 0);
  EXPECT_EQ(got, 0u);
}

// At the fast pace ports ask their driver for low latency; a pty has no such setting, and the
// port works on as it would without.
TEST_F(PtySerialPortTest, LowLatencyIsAskedForAndAPtyGoesOnWithout) {
  std::unique_ptr<platform::TermiosSerialDevice> device =
      platform::TermiosSerialDevice::Open(pty_.slavePath());
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(device->RequestLowLatency());
  // The direct handle is let go before port_ opens the same tty, since a port in use is refused.
  device.reset();

  // Set before the opening so that it covers the port opened next.
  ports_.SetLowLatency(true);
  OpenAndSetUp(port_);
  ASSERT_TRUE(pty_.SendFromUnit("OK", 2));
  std::uint8_t buffer[2];
  std::uint32_t got = 0;
  EXPECT_EQ(port_.ReadWithTimeout(buffer, 2, got, 1000), 1);
  EXPECT_EQ(Text(buffer, got), "OK");
  EXPECT_TRUE(messages_.boxes.empty());
}

// CSerialPort against a fake device in virtual time.
class VirtualSerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    line_ = &ports_.lines["COM3"];
    // These settings differ from the ones ConfigureLink has to write, so a value it failed to set
    // would show. The XON and XOFF characters are the exception: they have to survive.
    line_->settings.baudRate = 9600;
    line_->settings.parity = SerialLineSettings::kEven;
    line_->settings.stopBits = SerialLineSettings::kTwoStopBits;
    line_->settings.outxCtsFlow = true;
    line_->settings.rtsControl = SerialLineSettings::kRtsHandshake;
    line_->settings.outX = true;
    line_->settings.inX = true;
    line_->settings.xonChar = 0x21;
    line_->settings.xoffChar = 0x23;
  }

  void OpenAndSetUp() {
    ASSERT_EQ(port_.OpenPort("COM3"), 1);
    ASSERT_EQ(port_.ConfigureLink(), 1);
    ASSERT_EQ(port_.SetLinkTimeouts(), 1);
  }

  // Schedules input at an absolute time of the virtual clock. The lambda holds its own copy of the
  // bytes, because it runs after this call has returned.
  void ArriveAt(std::uint64_t atMs, std::string bytes) {
    clock_.ScheduleAt(atMs, [this, bytes] {
      line_->received.insert(line_->received.end(), bytes.begin(), bytes.end());
    });
  }

  platform::VirtualClock clock_{1000};
  test::FakeSerialPorts ports_{clock_};
  test::FakeLine* line_ = nullptr;
  ScriptedMessageView messages_;
  CSerialPort port_{ports_, clock_, messages_};
};

TEST_F(VirtualSerialPortTest, WritesTheLineSettingsAndTimeouts) {
  OpenAndSetUp();
  const SerialLineSettings& s = line_->settings;
  EXPECT_EQ(s.baudRate, 19200u);
  EXPECT_EQ(s.byteSize, 8);
  EXPECT_EQ(s.parity, SerialLineSettings::kNoParity);
  EXPECT_EQ(s.stopBits, SerialLineSettings::kOneStopBit);
  EXPECT_FALSE(s.outxCtsFlow || s.outxDsrFlow || s.outX || s.inX || s.parityCheck);
  EXPECT_EQ(s.dtrControl, SerialLineSettings::kDtrDisable);
  EXPECT_EQ(s.rtsControl, SerialLineSettings::kRtsDisable);
  EXPECT_EQ(s.xonChar, 0x21);  // what the driver reported stays
  EXPECT_EQ(line_->timeouts, (platform::SerialTimeouts{0xFFFFFFFF, 0, 0, 2, 50}));
  // The port's own copy of the settings has to agree with what the line received.
  EXPECT_EQ(port_.LineSettings(), s);
}

TEST_F(VirtualSerialPortTest, FlowControlModesChangeOnlyFlowControl) {
  struct Case {
    std::uint16_t mode;
    bool cts, dsr, outX;
    std::uint8_t dtr, rts, xon, xoff;
  };
  constexpr auto kDtrOff = SerialLineSettings::kDtrDisable;
  constexpr auto kRtsOff = SerialLineSettings::kRtsDisable;
  // The cases run one after another on the same open port, so each mode also has to undo the one
  // before: kFlowDtrDsr must clear the CTS flag and RTS handshake left by kFlowRtsCts. The unknown
  // mode 0x0800 acts like kFlowNone. Incoming XON/XOFF, inX, stays off throughout.
  const Case cases[] = {
      {kFlowXonXoff, false, false, true, kDtrOff, kRtsOff, 0x11, 0x13},
      {kFlowNone, false, false, false, kDtrOff, kRtsOff, 0x11, 0x13},
      {kFlowRtsCts, true, false, false, kDtrOff, SerialLineSettings::kRtsHandshake, 0x11, 0x13},
      {kFlowDtrDsr, false, true, false, SerialLineSettings::kDtrHandshake, kRtsOff, 0x11, 0x13},
      {0x0800, false, false, false, kDtrOff, kRtsOff, 0x11, 0x13},
  };
  OpenAndSetUp();
  // Changed on the line behind the port's back. It survives only if SetFlowControl starts from the
  // driver's present settings and not from the copy the port kept.
  line_->settings.parityCheck = true;  // reported by the driver: kept
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(port_.SetFlowControl(c.mode, 0x11, 0x13), 1);
    const SerialLineSettings& s = line_->settings;
    EXPECT_EQ(s.outxCtsFlow, c.cts);
    EXPECT_EQ(s.outxDsrFlow, c.dsr);
    EXPECT_EQ(s.outX, c.outX);
    EXPECT_FALSE(s.inX);
    EXPECT_EQ(s.dtrControl, c.dtr);
    EXPECT_EQ(s.rtsControl, c.rts);
    EXPECT_EQ(s.xonChar, c.xon);
    EXPECT_EQ(s.xoffChar, c.xoff);
    EXPECT_EQ(s.baudRate, 19200u);
    EXPECT_EQ(s.byteSize, 8);
    EXPECT_EQ(s.parity, SerialLineSettings::kNoParity);
    EXPECT_EQ(s.stopBits, SerialLineSettings::kOneStopBit);
    EXPECT_TRUE(s.parityCheck);
  }
  EXPECT_TRUE(port_.IsConfigured());
}

// Failures differ in what they leave behind. ConfigureLink and a failed setting of the time-outs
// show a box and close the port; SetFlowControl closes it without a box; a failure to read the
// time-outs returns 0 but leaves the port open.
TEST_F(VirtualSerialPortTest, DriverFailuresShowTheirBoxAndCloseThePort) {
  struct Case {
    bool test::FakeLine::*failure;
    int step;  // 0 ConfigureLink, 1 SetLinkTimeouts, 2 SetFlowControl
    const char* text;
    const char* caption;
    bool staysOpen;
  };
  const Case cases[] = {
      {&test::FakeLine::failGetSettings, 0, "GetCommState Error", "Error", false},
      {&test::FakeLine::failSetSettings, 0, "SetCommState Error", "Error", false},
      {&test::FakeLine::failSetTimeouts, 1, "StCommTimeouts function failed", "Com Port Error",
       false},
      {&test::FakeLine::failGetTimeouts, 1, nullptr, nullptr, true},
      {&test::FakeLine::failGetSettings, 2, nullptr, nullptr, false},
      {&test::FakeLine::failSetSettings, 2, nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "no box");
    // Boxes and line start fresh for each case, so neither an earlier failure flag nor the
    // `closed` mark carries over.
    messages_.boxes.clear();
    *line_ = test::FakeLine{};
    ASSERT_EQ(port_.OpenPort("COM3"), 1);
    if (c.step >= 1) {
      ASSERT_EQ(port_.ConfigureLink(), 1);
    }
    if (c.step >= 2) {
      ASSERT_EQ(port_.SetLinkTimeouts(), 1);
    }
    // Set only after the earlier steps have succeeded, so the failure hits the step under test.
    // `c.failure` binds first, then ->* picks that member of the line.
    line_->*c.failure = true;
    int result = c.step == 0   ? port_.ConfigureLink()
                 : c.step == 1 ? port_.SetLinkTimeouts()
                               : port_.SetFlowControl(kFlowXonXoff, 0x11, 0x13);
    EXPECT_EQ(result, 0);
    // A null text stands for no box; the expected BoxCall is built only when there is a text.
    if (c.text) {
      ASSERT_EQ(messages_.boxes.size(), 1u);
      EXPECT_EQ(messages_.boxes[0],
                (ScriptedMessageView::BoxCall{c.text, c.caption, kMbOk | kMbIconError}));
    } else {
      EXPECT_TRUE(messages_.boxes.empty());
    }
    EXPECT_EQ(port_.IsOpened(), c.staysOpen);
    EXPECT_EQ(line_->closed, !c.staysOpen);
    if (!c.staysOpen) {
      EXPECT_FALSE(port_.IsConfigured());
    }
    // Needed for the case that stays open, so that the next one starts from a closed port.
    port_.ClosePort();
  }
}

TEST_F(VirtualSerialPortTest, ConfiguringAClosedPortReportsTheDriverError) {
  EXPECT_EQ(port_.ConfigureLink(), 0);
  ASSERT_EQ(messages_.boxes.size(), 1u);
  EXPECT_EQ(messages_.boxes[0].text, "GetCommState Error");
  EXPECT_EQ(port_.SetLinkTimeouts(), 0);
  EXPECT_EQ(port_.SetFlowControl(kFlowNone, 0, 0), 0);
  // Still one box: on a closed port only ConfigureLink reports, while the other two calls just
  // return 0.
  EXPECT_EQ(messages_.boxes.size(), 1u);
}

TEST_F(VirtualSerialPortTest, OpeningAgainReleasesThePortOpenBefore) {
  // Naming COM4 adds a fake line for it, so it can be opened. COM7 is not added, and its failed
  // opening still releases COM4, leaving no port open.
  ports_.lines["COM4"];
  ASSERT_EQ(port_.OpenPort("COM3"), 1);
  ASSERT_EQ(port_.OpenPort("COM4"), 1);
  EXPECT_TRUE(line_->closed);
  EXPECT_EQ(port_.OpenPort("COM7"), 0);
  EXPECT_TRUE(ports_.lines["COM4"].closed);
  EXPECT_FALSE(port_.IsOpened());
}

TEST_F(VirtualSerialPortTest, ReadTimingInVirtualTime) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::string>> arrivals;  // at ms after the start
    std::uint32_t wanted, timeoutMs, readCostMs;
    std::string expected;
    std::uint64_t endsAfterMs;
  };
  // The time-out runs from the start of the read and is not renewed by a byte: with 50 ms, an `a`
  // at 40 still ends the read at 51. It ends only a wait on an empty line, so six bytes at 20 ms
  // each are all read, taking 120 ms. With 0xFFFFFFFF, a limit of one more worked out in 32 bits
  // would wrap to 0 and miss the `q` at 5 ms.
  const Case cases[] = {
      {"all within the time-out: no wait for it", {{10, "12345678"}}, 8, 500, 0, "12345678", 10},
      {"trickle within the time-out", {{10, "1234"}, {30, "5678"}}, 8, 500, 0, "12345678", 30},
      {"silence: just past the time-out", {}, 8, 100, 0, "", 101},
      {"a lull past the time-out ends it", {{40, "a"}, {120, "b"}}, 8, 50, 0, "a", 51},
      {"0 ms: what is there now", {{0, "xy"}, {5, "z"}}, 8, 0, 0, "xy", 1},
      {"0 ms and nothing there", {}, 8, 0, 0, "", 1},
      {"a steady stream reads on past the time-out", {{0, "abcdef"}}, 6, 50, 20, "abcdef", 120},
      {"longest time-out", {{5, "q"}}, 1, 0xFFFFFFFF, 0, "q", 5},
  };
  OpenAndSetUp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line_->received.clear();
    line_->readCostMs = c.readCostMs;
    // One byte per read makes the read cost add up: 6 reads of 20 ms are the 120 ms expected.
    line_->maxPerRead = c.readCostMs ? 1 : 1000;
    line_->reads = line_->waits = 0;
    const std::uint64_t start = clock_.NowMs();
    for (const auto& [at, bytes] : c.arrivals) {
      // Input for time 0 is put in directly, so it is there before the first read without the
      // clock having to move.
      if (at == 0) {
        line_->received.insert(line_->received.end(), bytes.begin(), bytes.end());
      } else {
        ArriveAt(start + at, bytes);
      }
    }
    std::uint8_t buffer[16] = {};
    std::uint32_t got = 99;
    EXPECT_EQ(port_.ReadWithTimeout(buffer, c.wanted, got, c.timeoutMs),
              c.expected.empty() ? 0 : 1);
    EXPECT_EQ(Text(buffer, got), c.expected);
    EXPECT_EQ(clock_.NowMs() - start, c.endsAfterMs);
    // Waiting, not spinning: a handful of reads per arrival, whatever the time-out.
    EXPECT_LE(line_->reads, 2 * static_cast<int>(c.arrivals.size() + c.expected.size()) + 2);
    // Arrivals the read did not wait for, such as the `b` at 120 ms, happen now, and the next case
    // clears them out. The 1000 ms reach past the latest arrival in the table.
    clock_.AdvanceTo(clock_.NowMs() + 1000);  // let what is left of this case pass
  }
}

TEST_F(VirtualSerialPortTest, AFailedOrClosedPortWaitsOutTheTimeoutWithoutSpinning) {
  OpenAndSetUp();
  line_->received = {'o', 'k'};
  line_->failed = true;
  std::uint8_t buffer[8];
  std::uint32_t got = 0;
  std::uint64_t start = clock_.NowMs();
  // The failed line is read once, and the rest of the time is waited out. The two bytes lying
  // there are not delivered, and the call lasts 201 ms just as on a silent line.
  EXPECT_EQ(port_.ReadWithTimeout(buffer, 8, got, 200), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(clock_.NowMs() - start, 201u);
  EXPECT_EQ(line_->reads, 1);

  port_.ClosePort();
  start = clock_.NowMs();
  // A closed port takes just as long, so a caller cannot tell it from silence by the time spent.
  EXPECT_EQ(port_.ReadWithTimeout(buffer, 8, got, 200), 0);
  EXPECT_EQ(clock_.NowMs() - start, 201u);
}

TEST_F(VirtualSerialPortTest, BytesBeforeAFailureAreKept) {
  OpenAndSetUp();
  line_->received = {'o', 'k'};
  // The two bytes are there at the start and the failure comes 10 ms later, while the read waits
  // for six more. What it already holds is returned with a result of 1.
  clock_.ScheduleAt(clock_.NowMs() + 10, [this] { line_->failed = true; });
  std::uint8_t buffer[8];
  std::uint32_t got = 0;
  EXPECT_EQ(port_.ReadWithTimeout(buffer, 8, got, 100), 1);
  EXPECT_EQ(Text(buffer, got), "ok");
}

}  // namespace
}  // namespace tervane
