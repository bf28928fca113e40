// tervane-sim with a USB HID bootloader (8750), in real time: its sysfs entry and its hidraw
// node in a real FUSE mount, reached through the updater's own hidraw bus. Every wait is
// bounded; the mount never outlives a test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/hidraw_bus.h"
#include "platform/posix/poll_event_loop.h"
#include "tests/sim/support/hid_requests.h"
#include "tests/support/image_files.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"
#include "tools/image/intel_hex.h"

namespace tervane::sim {
namespace {

namespace fs = std::filesystem;
using platform::HidInterface;
using platform::HidReport;
using platform::HidTransfer;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr char kBootloaderId[] = "HID\\VID_04D8&PID_003C";
constexpr std::uint32_t kReplyMs = 2000;
constexpr platform::EventLoop::TimerId kGiveUpTimer = 1;

std::uint32_t Little32(const HidReport& report, std::size_t at) {
  return report[at] | (static_cast<std::uint32_t>(report[at + 1]) << 8) |
         (static_cast<std::uint32_t>(report[at + 2]) << 16) |
         (static_cast<std::uint32_t>(report[at + 3]) << 24);
}

// An 8750 image over [start, end] in device addresses, with its reboot command ":01REBOOT"
// and probe ":01VER" (lines end in CR LF).
std::string WriteImage(const test::TempFolder& dir, const std::string& start,
                       const std::string& end) {
  const std::string path = dir.Path("unit.eec");
  std::vector<std::string> lines = test::HeaderLines(8750, 0, start, end);
  lines.push_back(":00000001FF");
  test::WriteScrambledFile(path, lines);
  return path;
}

bool Mounted(const std::string& folder) {
  std::error_code failure;
  const std::string wanted = fs::weakly_canonical(folder, failure).string();
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint;
    fields >> id >> parent >> device >> root >> mountPoint;
    if (mountPoint == wanted) return true;
  }
  return false;
}

// The unit's application on the pty: sends a command line, returns the reply line ("" when
// none came within `ms`).
std::string AskLine(int fd, const std::string& line, int ms = 2000) {
  const std::string sent = line + "\r\n";
  EXPECT_EQ(write(fd, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  std::string reply;
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (reply.empty() || reply.back() != '\n') {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd watched{fd, POLLIN, 0};
    if (left <= 0 || poll(&watched, 1, static_cast<int>(left)) <= 0) return "";
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return "";
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  return reply;
}

int OpenPty(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return fd;
  termios tio{};
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);
  return fd;
}

class TervaneSimHidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      GTEST_SKIP() << "/dev/fuse cannot be opened here: the HID node needs a FUSE mount";
    }
    fs::create_directories(sysfs_);
    fs::create_directories(dev_);
  }

  void TearDown() override {
    writer_.reset();
    reader_.reset();
    if (pty_ >= 0) close(pty_);
    if (sim_) {
      sim_->Signal(SIGTERM);
      EXPECT_EQ(sim_->WaitExit(5000), 0) << "tervane-sim did not stop on SIGTERM";
      sim_.reset();  // killed if it is still there
    }
    // The last resort, so no test leaves a mount behind.
    if (Mounted(dev_)) test::RunProgram({"/usr/bin/fusermount3", "-u", "-z", dev_});
    EXPECT_FALSE(Mounted(dev_));
  }

  // Starts tervane-sim for an 8750 unit with the test's folders; true once it is up.
  bool Start(std::vector<std::string> args) {
    std::vector<std::string> command = {TERVANE_BINARY_DIR "/sim/tervane-sim", "--hid-sysfs",
                                        sysfs_, "--hid-dev", dev_};
    command.insert(command.end(), args.begin(), args.end());
    sim_ = std::make_unique<test::BackgroundProcess>(command);
    ptyPath_ = sim_->started() ? sim_->FirstLine(5000) : "";
    return !ptyPath_.empty();
  }

  std::vector<HidInterface> Listing() {
    std::vector<HidInterface> listed;
    EXPECT_TRUE(bus_.List(listed));
    return listed;
  }

  // Runs the loop with the bus rescanning, as the updater's does, until `done` holds after a
  // change or `ms` pass.
  bool WaitUntil(const std::function<bool()>& done, std::uint32_t ms = 5000) {
    if (done()) return true;
    bus_.RegisterForChanges([&](platform::HidDeviceEvent) {
      if (done()) loop_.Quit(1);
    });
    loop_.SetTimer(kGiveUpTimer, ms, [this](platform::EventLoop::TimerId) { loop_.Quit(0); });
    const int result = loop_.Run();
    loop_.KillTimer(kGiveUpTimer);
    return result == 1;
  }

  bool Open(const std::string& path) {
    std::uint32_t writeError = 0;
    std::uint32_t readError = 0;
    writer_ = bus_.OpenWrite(path, writeError);
    reader_ = bus_.OpenRead(path, readError);
    return writer_ && reader_;
  }

  HidTransfer Send(const HidReport& report) { return writer_->Write(report, kReplyMs); }

  // Sends a request and reads its reply.
  HidTransfer Ask(const HidReport& report, HidReport& reply, std::uint32_t ms = kReplyMs) {
    const HidTransfer sent = Send(report);
    return sent == HidTransfer::kDone ? reader_->Read(reply, ms) : sent;
  }

  // The updater's wait for an erase: a query every 100 ms until one is answered (false when
  // none is within `limit`); `unanswered` counts those lost.
  bool QueryUntilAnswered(HidReport& reply, int& unanswered,
                          std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto until = Clock::now() + limit;
    unanswered = 0;
    while (Ask(Request(0x02), reply, 100) != HidTransfer::kDone) {
      if (Clock::now() >= until) return false;
      ++unanswered;
    }
    return true;
  }

  test::TempFolder temp_;
  const std::string sysfs_ = temp_.Path("sys/class/hidraw");
  const std::string dev_ = temp_.Path("dev");
  platform::PollEventLoop loop_;
  platform::HidrawBus bus_{loop_, platform::HidrawRoots{sysfs_, dev_}};
  std::unique_ptr<test::BackgroundProcess> sim_;
  std::string ptyPath_;
  int pty_ = -1;
  std::unique_ptr<platform::HidWriteHandle> writer_;
  std::unique_ptr<platform::HidReadHandle> reader_;
};

TEST_F(TervaneSimHidTest, RebootBringsTheBootloaderUpAndItsRestartTakesItAway) {
  const std::string image = WriteImage(temp_, "0800", "47FF");
  ASSERT_TRUE(Start({"--image", image, "--hid-number", "3", "--bytes-per-address", "2",
                     "--restart-ms", "100", "--fault", "second-device"}));
  EXPECT_TRUE(Listing().empty());
  std::uint32_t error = 0;
  EXPECT_EQ(bus_.OpenWrite(dev_ + "/hidraw3", error), nullptr);
  EXPECT_EQ(error, platform::kHidErrorFileNotFound);

  pty_ = OpenPty(ptyPath_);
  ASSERT_GE(pty_, 0);
  ASSERT_NE(AskLine(pty_, ":01REBOOT"), "");
  ASSERT_TRUE(WaitUntil([&] { return Listing().size() == 2; }));
  // The fault's second device, with the same IDs, comes after it.
  const std::vector<HidInterface> expected = {{kBootloaderId, dev_ + "/hidraw3"},
                                              {kBootloaderId, dev_ + "/hidraw4"}};
  EXPECT_EQ(Listing(), expected);
  // In its bootloader the unit is deaf on the line.
  EXPECT_EQ(AskLine(pty_, ":01VER", 300), "");

  ASSERT_TRUE(Open(dev_ + "/hidraw3"));
  HidReport reply{};
  ASSERT_EQ(Ask(Request(0x02), reply), HidTransfer::kDone);
  EXPECT_EQ(reply[0], 0);  // the ID byte the read puts back
  EXPECT_EQ(reply[3], 2);  // bytes per address
  // Region 0 is the image's range in device addresses; the list ends after it.
  EXPECT_EQ(reply[4], 0x01);
  EXPECT_EQ(Little32(reply, 5), 0x0800u);
  EXPECT_EQ(Little32(reply, 9), 0x4000u);
  EXPECT_EQ(reply[13], 0xFF);

  ASSERT_EQ(Send(Request(0x08)), HidTransfer::kDone);
  ASSERT_TRUE(WaitUntil([&] { return Listing().empty(); }));
  EXPECT_FALSE(fs::exists(sysfs_ + "/hidraw3"));
  EXPECT_FALSE(fs::exists(dev_ + "/hidraw3"));
  EXPECT_EQ(reader_->Read(reply, kReplyMs), HidTransfer::kFailed);
  EXPECT_EQ(Send(Request(0x02)), HidTransfer::kFailed);
  // Its application runs again once the restart time has passed.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_NE(AskLine(pty_, ":01VER"), "");
}

TEST_F(TervaneSimHidTest, EraseKeepsItDeafForItsEraseTime) {
  constexpr int kEraseMs = 600;
  ASSERT_TRUE(Start({"--protocol", "8750", "--boot", "--erase-ms", std::to_string(kEraseMs)}));
  ASSERT_TRUE(WaitUntil([&] { return Listing().size() == 1; }));
  ASSERT_TRUE(Open(dev_ + "/hidraw0"));

  const auto erased = Clock::now();
  ASSERT_EQ(Send(Block(0x04, 0, {})), HidTransfer::kDone);
  HidReport reply{};
  int unanswered = 0;
  ASSERT_TRUE(QueryUntilAnswered(reply, unanswered));
  EXPECT_GE(Clock::now() - erased, std::chrono::milliseconds(kEraseMs));
  EXPECT_GE(unanswered, 1);
  EXPECT_EQ(reply[1], 0x02);
}

TEST_F(TervaneSimHidTest, BlocksWrittenReadBackAndReachTheDumpAtByteAddresses) {
  const std::string image = WriteImage(temp_, "1000", "10FF");
  const std::string dump = temp_.Path("memory.hex");
  ASSERT_TRUE(Start({"--image", image, "--boot", "--bytes-per-address", "2", "--erase-ms", "50",
                     "--dump", dump, "--exit-after-run", "--fault", "verify-flip=1030"}));
  ASSERT_TRUE(WaitUntil([&] { return Listing().size() == 1; }));
  ASSERT_TRUE(Open(dev_ + "/hidraw0"));
  HidReport reply{};
  ASSERT_EQ(Send(Block(0x04, 0, {})), HidTransfer::kDone);
  int unanswered = 0;
  ASSERT_TRUE(QueryUntilAnswered(reply, unanswered));

  // Two blocks of 56 bytes: 28 device addresses each.
  const Bytes first = Pattern(56, 1, 7);
  const Bytes second = Pattern(56, 90, 7);
  ASSERT_EQ(Send(Block(0x05, 0x1000, first)), HidTransfer::kDone);
  ASSERT_EQ(Send(Block(0x05, 0x101C, second)), HidTransfer::kDone);
  ASSERT_EQ(Send(Request(0x06)), HidTransfer::kDone);

  ASSERT_EQ(Ask(Block(0x07, 0x1000, first), reply), HidTransfer::kDone);
  EXPECT_EQ(Bytes(reply.end() - 56, reply.end()), first);
  // Device address 0x1030 is byte 8 of the second block: read back with bit 0 flipped.
  ASSERT_EQ(Ask(Block(0x07, 0x101C, second), reply), HidTransfer::kDone);
  Bytes flipped = second;
  flipped[(0x1030 - 0x101C) * 2] ^= 0x01;
  EXPECT_EQ(Bytes(reply.end() - 56, reply.end()), flipped);

  ASSERT_EQ(Send(Request(0x08)), HidTransfer::kDone);
  writer_.reset();
  reader_.reset();
  // With --exit-after-run it leaves once the handles are closed, and unmounts.
  EXPECT_EQ(sim_->WaitExit(5000), 0);
  sim_.reset();
  EXPECT_FALSE(Mounted(dev_));
  EXPECT_FALSE(fs::exists(sysfs_ + "/hidraw0"));

  std::vector<image_tool::IntelHexRecord> records;
  std::string error;
  ASSERT_TRUE(image_tool::ParseIntelHex(test::ReadFile(dump), records, error)) << error;
  std::map<std::uint32_t, std::uint8_t> dumped;
  std::uint32_t upper = 0;
  for (const auto& record : records) {
    if (record.type == 4) upper = (record.data[0] << 24) | (record.data[1] << 16);
    if (record.type != 0) continue;
    for (std::size_t i = 0; i < record.data.size(); ++i) {
      dumped[upper + record.address + static_cast<std::uint32_t>(i)] = record.data[i];
    }
  }
  std::map<std::uint32_t, std::uint8_t> written;
  for (std::size_t i = 0; i < 56; ++i) {
    written[0x2000 + static_cast<std::uint32_t>(i)] = first[i];
    written[0x2038 + static_cast<std::uint32_t>(i)] = second[i];
  }
  EXPECT_EQ(dumped, written);
}

// The node holds each write until the unit takes it, as a device NAKs its OUT endpoint while
// it programs a block: a burst of blocks takes the unit's programming time, block by block,
// and the read behind them answers what they wrote. Only lower bounds are checked.
TEST_F(TervaneSimHidTest, WritesAreHeldWhileTheUnitProgramsTheBlockBefore) {
  constexpr int kBlockMs = 40;
  constexpr int kBlocks = 4;
  ASSERT_TRUE(Start({"--protocol", "8750", "--boot", "--erase-ms", "50", "--block-ms",
                     std::to_string(kBlockMs)}));
  ASSERT_TRUE(WaitUntil([&] { return Listing().size() == 1; }));
  ASSERT_TRUE(Open(dev_ + "/hidraw0"));
  HidReport reply{};
  ASSERT_EQ(Send(Block(0x04, 0, {})), HidTransfer::kDone);
  int unanswered = 0;
  ASSERT_TRUE(QueryUntilAnswered(reply, unanswered));
  const Bytes data = Pattern(58, 3, 5);
  const auto started = Clock::now();
  for (int i = 0; i < kBlocks; ++i) {
    ASSERT_EQ(Send(Block(0x05, 0x1000 + 58 * static_cast<std::uint32_t>(i), data)),
              HidTransfer::kDone);
  }
  // The last block is taken once the ones before it are programmed (less a millisecond: the
  // unit's clock counts whole ones).
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds((kBlocks - 1) * kBlockMs - 1));
  ASSERT_EQ(Ask(Block(0x07, 0x1000 + 58 * (kBlocks - 1), data), reply), HidTransfer::kDone);
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(kBlocks * kBlockMs - 1));
  EXPECT_EQ(Bytes(reply.end() - 58, reply.end()), data);
}

TEST_F(TervaneSimHidTest, RemovalFaultFailsEveryHandleOnTheNode) {
  ASSERT_TRUE(
      Start({"--protocol", "8750", "--boot", "--region", "0,1000", "--fault", "remove-after=2"}));
  ASSERT_TRUE(WaitUntil([&] { return Listing().size() == 1; }));
  ASSERT_TRUE(Open(dev_ + "/hidraw0"));
  HidReport reply{};
  ASSERT_EQ(Ask(Request(0x02), reply), HidTransfer::kDone);

  // A plain blocking read, held by the node until the device goes.
  const int blocking = open((dev_ + "/hidraw0").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(blocking, 0);
  std::atomic<ssize_t> heldResult{0};
  std::atomic<int> heldError{0};
  std::thread held([&] {
    std::uint8_t buffer[64];
    heldResult = read(blocking, buffer, sizeof buffer);
    heldError = errno;
  });

  ASSERT_EQ(Send(Block(0x05, 0x00, Pattern(58, 3, 7))), HidTransfer::kDone);
  // The unit takes the second block, then leaves the bus.
  EXPECT_EQ(Send(Block(0x05, 0x3A, Pattern(58, 4, 7))), HidTransfer::kDone);
  held.join();
  EXPECT_EQ(heldResult, -1);
  EXPECT_EQ(heldError, EIO);
  close(blocking);

  EXPECT_EQ(reader_->Read(reply, kReplyMs), HidTransfer::kFailed);
  EXPECT_EQ(Send(Request(0x02)), HidTransfer::kFailed);
  ASSERT_TRUE(WaitUntil([&] { return Listing().empty(); }));
  std::uint32_t error = 0;
  EXPECT_EQ(bus_.OpenRead(dev_ + "/hidraw0", error), nullptr);
  EXPECT_EQ(error, platform::kHidErrorFileNotFound);
}

void OnSignal(int) {}

TEST_F(TervaneSimHidTest, TheNodeTakesWholeReportsAndHoldsBlockingReadsUntilAReplyOrASignal) {
  ASSERT_TRUE(Start({"--protocol", "8750", "--boot", "--fault", "slow=300"}));
  ASSERT_TRUE(WaitUntil([&] { return Listing().size() == 1; }));
  const std::string node = dev_ + "/hidraw0";
  const int writer = open(node.c_str(), O_WRONLY | O_CLOEXEC);
  const int quick = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int blocking = open(node.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_GE(quick, 0);
  ASSERT_GE(blocking, 0);

  const HidReport query = Request(0x02);
  EXPECT_EQ(write(writer, query.data(), 64), -1);  // one byte short of a report
  EXPECT_EQ(errno, EINVAL);
  std::uint8_t buffer[64];
  EXPECT_EQ(read(quick, buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EAGAIN);

  // The reply comes 300 ms late to every reading handle: poll() on one wakes for it, and the
  // other's blocking read gets it too.
  ASSERT_EQ(write(writer, query.data(), query.size()), static_cast<ssize_t>(query.size()));
  // Woken by the node when the reply is there, not by the time-out's last look.
  constexpr int kPollLimitMs = 10000;
  pollfd watched{quick, POLLIN, 0};
  const auto polled = Clock::now();
  ASSERT_EQ(poll(&watched, 1, kPollLimitMs), 1);
  EXPECT_LT(Clock::now() - polled, std::chrono::milliseconds(kPollLimitMs / 2));
  EXPECT_EQ(watched.revents, POLLIN);
  EXPECT_EQ(read(quick, buffer, sizeof buffer), 64);
  EXPECT_EQ(buffer[0], 0x02);
  ASSERT_EQ(read(blocking, buffer, sizeof buffer), 64);
  EXPECT_EQ(buffer[0], 0x02);

  // Nothing asked: a signal ends the held read.
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = OnSignal;  // without SA_RESTART
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, &previous);
  std::atomic<bool> returned{false};
  const pthread_t reader = pthread_self();
  std::thread signaller([&] {
    // Until the read has returned: a signal before the read started would be missed. A node
    // that never lets go of the read fails the test instead of hanging it: its end aborts the
    // read.
    for (int tries = 0; !returned; ++tries) {
      if (tries == 50) sim_->Signal(SIGKILL);
      pthread_kill(reader, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const ssize_t interrupted = read(blocking, buffer, sizeof buffer);
  const int interruptError = errno;
  returned = true;
  signaller.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(interrupted, -1);
  EXPECT_EQ(interruptError, EINTR);

  close(writer);
  close(quick);
  close(blocking);
}

}  // namespace
}  // namespace tervane::sim
