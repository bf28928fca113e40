// tervane-sim as a network unit (protocol 180) on 127.0.0.2, in real time, inside a private
// network namespace; the test speaks to it with plain blocking sockets. Every wait is bounded.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/sim/private_network.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace tervane::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char kUnitAddress[] = "127.0.0.2";
constexpr char kQuery[] = "Discovery: Who is out there?";

sockaddr_in Address(const char* address, std::uint16_t port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  inet_pton(AF_INET, address, &out.sin_addr);
  return out;
}

std::string Text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Waits up to `ms` for `fd` to become readable.
bool Readable(int fd, int ms) {
  pollfd watched{fd, POLLIN, 0};
  return poll(&watched, 1, ms) > 0;
}

// The updater's side of the datagrams: one socket on any port, broadcast allowed.
class Datagrams {
 public:
  Datagrams() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  }
  ~Datagrams() { close(fd_); }

  void Send(const Bytes& bytes, const char* address, std::uint16_t port) {
    const sockaddr_in to = Address(address, port);
    ASSERT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to),
              static_cast<ssize_t>(bytes.size()))
        << std::strerror(errno);
  }
  // The next datagram within `ms`, and its sender; empty when none came.
  Bytes Receive(int ms, std::string* from = nullptr, std::uint16_t* fromPort = nullptr) {
    if (!Readable(fd_, ms)) return {};
    Bytes buffer(4096);
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    const ssize_t got = recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&sender), &length);
    if (got < 0) return {};
    buffer.resize(static_cast<std::size_t>(got));
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
    if (from) *from = text;
    if (fromPort) *fromPort = ntohs(sender.sin_port);
    return buffer;
  }
  // A unit request to the group, and its reply within `ms` (empty when none came).
  Bytes Request(std::uint8_t type, std::uint16_t sequence, std::uint16_t target,
                const Bytes& payload = {}, int ms = 2000) {
    Bytes request = {0x5A,
                     0xA5,
                     static_cast<std::uint8_t>(target >> 8),
                     static_cast<std::uint8_t>(target),
                     static_cast<std::uint8_t>(sequence >> 8),
                     static_cast<std::uint8_t>(sequence),
                     type};
    request.insert(request.end(), payload.begin(), payload.end());
    Send(request, "230.10.10.11", 16388);
    return Receive(ms);
  }

 private:
  int fd_ = -1;
};

// A TCP connection to the unit's command port; fd -1 with `error` when refused.
struct Command {
  Command() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = Address(kUnitAddress, 9761);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
      error = errno;
      close(fd);
      fd = -1;
    }
  }
  ~Command() {
    if (fd >= 0) close(fd);
  }
  // Sends the line with CR LF; the answer within 2 s ("" when none came, or at the close).
  std::string Ask(const std::string& line, int ms = 2000) {
    const std::string sent = line + "\r\n";
    EXPECT_EQ(write(fd, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    if (!Readable(fd, ms)) return "(nothing)";
    char buffer[256];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "";
  }
  int fd = -1;
  int error = 0;
};

std::uint16_t Word(const Bytes& bytes, std::size_t offset) {
  return bytes.size() < offset + 2
             ? 0xFFFF
             : static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

class TervaneSimNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TERVANE_REQUIRE_PRIVATE_NETWORK();
    // Made inside the namespace: a socket belongs to the namespace it was made in.
    updaterSide = std::make_unique<Datagrams>();
  }

  // tervane-sim as a network unit on 127.0.0.2 with `args` after the common ones; it has
  // printed its address when this returns.
  void StartUnit(const std::vector<std::string>& args) {
    std::vector<std::string> command = {TERVANE_BINARY_DIR "/sim/tervane-sim",
                                        "--protocol",
                                        "180",
                                        "--ip",
                                        kUnitAddress,
                                        "--enable",
                                        ":01PWD=123456",
                                        "--reboot",
                                        ":01REBOOT",
                                        "--restart-ms",
                                        "200",
                                        "--erase-ms",
                                        "100",
                                        "--dump",
                                        dump};
    command.insert(command.end(), args.begin(), args.end());
    unit = std::make_unique<test::BackgroundProcess>(command);
    ASSERT_TRUE(unit->started());
    ASSERT_EQ(unit->FirstLine(5000), kUnitAddress);
  }

  static Bytes QueryDatagram() {
    Bytes query(kQuery, kQuery + 28);
    query.push_back(0x00);
    query.push_back(0x0A);
    return query;
  }

  test::TempFolder dir;
  const std::string dump = dir.path() + "/received.bin";
  std::unique_ptr<test::BackgroundProcess> unit;
  std::unique_ptr<Datagrams> updaterSide;
  Datagrams& updater() { return *updaterSide; }
};

TEST_F(TervaneSimNetworkTest, AnUpdateFromQueryToFinishLeavesTheFileInTheDump) {
  ASSERT_NO_FATAL_FAILURE(
      StartUnit({"--tag", "T042", "--name", "LEDAB", "--mac", "00-04-A3-AA-BB-CC", "--unit-id",
                 "0x2A01", "--exit-after-run"}));
  ASSERT_NO_FATAL_FAILURE(updater().Send(QueryDatagram(), "255.255.255.255", 30303));
  std::string from;
  std::uint16_t fromPort = 0;
  const Bytes answer = updater().Receive(2000, &from, &fromPort);
  ASSERT_GE(answer.size(), 29u);
  EXPECT_EQ(Text(Bytes(answer.begin(), answer.begin() + 5)), "LEDAB");
  EXPECT_EQ(Text(Bytes(answer.begin() + 6, answer.begin() + 10)), "T042");
  EXPECT_EQ(Text(Bytes(answer.begin() + 12, answer.begin() + 29)), "00-04-A3-AA-BB-CC");
  // Its address is where the answer came from.
  EXPECT_EQ(from, kUnitAddress);
  EXPECT_EQ(fromPort, 30303);

  {
    Command command;
    ASSERT_GE(command.fd, 0) << std::strerror(command.error);
    EXPECT_EQ(command.Ask(":01PWD=123456"), "pw=1");
    EXPECT_EQ(command.Ask(":01REBOOT"), "");  // the unit drops the connection
  }
  // Restarting (200 ms): its bootloader is not up yet; then it answers power-on discovery.
  EXPECT_TRUE(updater().Request(0, 0, 0, {}, 100).empty());
  Bytes discovered;
  std::uint16_t asked = 1;
  for (; discovered.empty() && asked < 20; ++asked) {
    discovered = updater().Request(0, asked, 0, {}, 100);
  }
  ASSERT_GE(discovered.size(), 19u);
  EXPECT_EQ(Word(discovered, 0), 0x5AA5);
  EXPECT_EQ(Word(discovered, 4), asked - 1);
  EXPECT_EQ(discovered[6], 0);
  EXPECT_EQ(Word(discovered, 10), 0x2A01);
  EXPECT_EQ(Bytes(discovered.begin() + 12, discovered.begin() + 16), (Bytes{127, 0, 0, 2}));

  EXPECT_EQ(updater().Request(3, 2, 0x2A01).at(6), 3);
  EXPECT_EQ(updater().Request(7, 3, 0x2A01).at(6), 7);
  Bytes file;
  for (int i = 0; i < 50; ++i) file.push_back(static_cast<std::uint8_t>(i * 7));
  std::uint16_t sequence = 4;
  for (std::size_t at = 0; at < file.size(); at += 24) {
    const Bytes chunk(file.begin() + at, file.begin() + std::min(file.size(), at + 24));
    const Bytes reply = updater().Request(4, sequence, 0x2A01, chunk);
    ASSERT_GE(reply.size(), 19u);
    EXPECT_EQ(Word(reply, 4), sequence);
    EXPECT_EQ(Word(reply, 16), 0);
    ++sequence;
  }
  const Bytes finished = updater().Request(9, sequence, 0x2A01);
  ASSERT_GE(finished.size(), 7u);
  EXPECT_EQ(Word(finished, 4), sequence);

  EXPECT_EQ(unit->WaitExit(3000), 0);
  EXPECT_EQ(test::ReadFile(dump), Text(file));
}

TEST_F(TervaneSimNetworkTest, ApplicationFaultsRefuseTheConnectionOrTheEnable) {
  ASSERT_NO_FATAL_FAILURE(StartUnit({"--fault", "refuse-tcp"}));
  {
    Command refused;
    EXPECT_EQ(refused.fd, -1);
    EXPECT_EQ(refused.error, ECONNREFUSED);
  }
  // It still answers the query.
  ASSERT_NO_FATAL_FAILURE(updater().Send(QueryDatagram(), "255.255.255.255", 30303));
  EXPECT_FALSE(updater().Receive(2000).empty());
  unit->Signal(SIGTERM);
  EXPECT_EQ(unit->WaitExit(3000), 0);

  ASSERT_NO_FATAL_FAILURE(StartUnit({"--fault", "refuse-enable=1"}));
  Command command;
  ASSERT_GE(command.fd, 0);
  EXPECT_EQ(command.Ask(":01PWD=123456"), "pw=0");
  EXPECT_EQ(command.Ask(":01PWD=123456"), "pw=1");
  unit->Signal(SIGTERM);
  EXPECT_EQ(unit->WaitExit(3000), 0);
}

TEST_F(TervaneSimNetworkTest, BootloaderFaultsTwinLostAckStatusBitsAndNoFinishReply) {
  ASSERT_NO_FATAL_FAILURE(
      StartUnit({"--boot", "--fault", "twin-unit", "--fault", "lose-data-ack=1", "--fault",
                 "status-error=2:0A02", "--fault", "no-finish-reply", "--exit-after-run"}));
  const Bytes first = updater().Request(0, 0, 0);
  const Bytes second = updater().Receive(2000);
  EXPECT_EQ(Word(first, 10), 0x1234);
  EXPECT_EQ(Word(second, 10), 0x1235);

  EXPECT_EQ(updater().Request(3, 1, 0x1234).at(6), 3);
  EXPECT_EQ(updater().Request(7, 2, 0x1234).at(6), 7);
  const Bytes chunk(24, 0x55);
  EXPECT_TRUE(updater().Request(4, 3, 0x1234, chunk, 300).empty());  // its reply is lost
  EXPECT_EQ(Word(updater().Request(4, 4, 0x1234, chunk), 16), 0x0A02);
  EXPECT_EQ(Word(updater().Request(4, 5, 0x1234, chunk), 16), 0);
  EXPECT_TRUE(updater().Request(9, 6, 0x1234, {}, 300).empty());
  EXPECT_EQ(unit->WaitExit(3000), 0);
  // The refused chunk is not kept; the one whose reply was lost is.
  EXPECT_EQ(test::ReadFile(dump), std::string(48, 0x55));
}

}  // namespace
}  // namespace tervane::sim
