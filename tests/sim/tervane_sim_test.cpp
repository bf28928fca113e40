// tervane-sim in real time on a pseudo terminal. Every wait is bounded and short.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sim/unit_codec.h"
#include "support/unit_wire.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"
#include "tools/image/intel_hex.h"

namespace tervane::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The command line that starts tervane-sim with `args`.
std::vector<std::string> SimCommand(const std::vector<std::string>& args) {
  std::vector<std::string> command = {TERVANE_BINARY_DIR "/sim/tervane-sim"};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// Opens the terminal and switches it to raw mode. A terminal's default mode would turn the CR that
// ends a reply into LF, hold input back until a line is complete and take 0x04, the end byte of a
// frame, as end of file. O_NOCTTY keeps the pty from becoming the test's controlling terminal. A
// failed open comes back as a negative number, and the caller closes the descriptor.
int OpenRaw(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return fd;
  termios tio{};
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);
  return fd;
}

// Reads until `done` says the bytes are complete or `ms` pass.
Bytes ReadUntil(int fd, int ms, const std::function<bool(const Bytes&)>& done) {
  Bytes got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done(got)) {
    // The time left is worked out anew in each round, so `ms` bounds the whole read and not the
    // gap between two chunks.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    pollfd watched{fd, POLLIN, 0};
    // A negative timeout would make poll wait without end, so a deadline that has passed is caught
    // before the call.
    if (left <= 0 || poll(&watched, 1, static_cast<int>(left)) <= 0) break;
    std::uint8_t buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

// `line` must bring its own ending. The reply counts as complete when its last byte is CR; after 2
// s whatever has arrived is returned, so callers compare the text.
std::string Ask(int fd, const std::string& line) {
  EXPECT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  Bytes reply = ReadUntil(fd, 2000, [](const Bytes& b) { return !b.empty() && b.back() == '\r'; });
  return std::string(reply.begin(), reply.end());
}

// Each new chunk has the whole reply unescaped again from its first byte, because only an
// unescaped 0x04 ends a frame. The bytes are returned as they came, still escaped, and after 2 s
// possibly incomplete.
Bytes Exchange(int fd, const Bytes& frame) {
  EXPECT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  return ReadUntil(fd, 2000, [](const Bytes& b) {
    bool ended = false;
    test::UnescapeReply(b, ended);
    return ended;
  });
}

TEST(TervaneSimTest, AnswersOnItsPtyAndLeavesTheComLinkAndTheDump) {
  test::TempFolder dir;
  const std::string dump = dir.path() + "/memory.hex";
  test::BackgroundProcess sim(
      SimCommand({"--com-dir", dir.path(), "--com", "9", "--dump", dump, "--address", "12"}));
  ASSERT_TRUE(sim.started());
  const std::string pty = sim.FirstLine(5000);
  ASSERT_FALSE(pty.empty());
  EXPECT_EQ(std::filesystem::read_symlink(dir.path() + "/COM9").string(), pty);

  const int fd = OpenRaw(pty);
  ASSERT_GE(fd, 0);
  // The command goes to address 00, yet the unit set to address 12 answers it and gives 12 as the
  // value.
  const std::string reply = Ask(fd, WithLineChecksum(":00GAR") + "\r");
  EXPECT_EQ(reply, WithLineChecksum(":00GAR=12") + "\r");
  close(fd);

  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.WaitExit(3000), 0);
  // Nothing was programmed, so the dump is just the Intel HEX end record. It is read only after
  // the process has exited.
  EXPECT_EQ(test::ReadFile(dump), ":00000001FF\r\n");
  // symlink_status looks at the link itself. A plain exists() follows it and would also report
  // false for a link left behind that points to a vanished pty.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.path() + "/COM9")));
}

TEST(TervaneSimTest, BootloaderWritesReachTheDumpAndRunApplicationEndsIt) {
  test::TempFolder dir;
  const std::string dump = dir.path() + "/memory.hex";
  test::BackgroundProcess sim(
      SimCommand({"--protocol", "1310", "--device-id", "674", "--restart-ms", "50", "--dump", dump,
                  "--exit-after-run"}));
  ASSERT_TRUE(sim.started());
  const std::string pty = sim.FirstLine(5000);
  ASSERT_FALSE(pty.empty());
  const int fd = OpenRaw(pty);
  ASSERT_GE(fd, 0);

  ASSERT_NE(Ask(fd, WithLineChecksum(":00RST") + "\r"), "");
  // Three times the 50 ms restart, so that the bootloader is up before the first frame is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  bool ended = false;
  Bytes id = test::UnescapeReply(
      Exchange(fd, {0x0F, 0x01, 0xFE, 0xFF, 0x3F, 0x00, 0x02, 0x00, 0xB4, 0x6D, 0x04}), ended);
  ASSERT_TRUE(test::ReplyPasses1310(id));
  // The number sits in the high byte and the top three bits of the low byte: 674 is 84 * 8 + 2, so
  // id[2] is 84 and id[1] >> 5 is 2.
  EXPECT_EQ(id[2] * 8 + (id[1] >> 5), 674);

  ASSERT_FALSE(Exchange(fd, test::Request1310({0x03, 0x40, 0x08, 0x00, 0x00, 0x01})).empty());
  // Command, then address 0x840 with its low byte first, then a count of one block. The 64 data
  // bytes all differ, so a shifted or swapped byte shows in the dump, and i = 5 gives 0x0F, a
  // control value that has to survive the escaping.
  Bytes write = {0x04, 0x40, 0x08, 0x00, 0x00, 0x01};
  for (int i = 0; i < 64; ++i) write.push_back(static_cast<std::uint8_t>(i * 3));
  ASSERT_FALSE(Exchange(fd, test::Request1310(write)).empty());
  ASSERT_FALSE(Exchange(fd, {0x0F, 0x08, 0x08, 0x81, 0x04}).empty());
  close(fd);

  // No signal is sent here: the run request alone has to end the process.
  EXPECT_EQ(sim.WaitExit(3000), 0);
  std::vector<image_tool::IntelHexRecord> records;
  std::string error;
  ASSERT_TRUE(image_tool::ParseIntelHex(test::ReadFile(dump), records, error)) << error;
  Bytes data;
  for (const auto& record : records) {
    if (record.type == 0) data.insert(data.end(), record.data.begin(), record.data.end());
  }
  EXPECT_EQ(data, Bytes(write.begin() + 6, write.end()));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().address, 0x840);
}

}  // namespace
}  // namespace tervane::sim
