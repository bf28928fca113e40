// Winsock sockets on the Win32 loop, on loopback: datagrams with their senders, the broadcast
// permission, stream connect against a plain Winsock listener, refusal, data, the peer's close,
// flow control, and sockets closed from their own notifications.
#include "platform/win32/win32_network.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tervane::platform {
namespace {

constexpr int kTimedOut = 99;
constexpr EventLoop::TimerId kGuardTimer = 1;
// Far beyond what loopback needs: reaching it fails the test, it never decides a pass.
constexpr std::uint32_t kGuardMs = 10000;

// Records each notification as a word ("receive", "send", "connect 0", "close 10054"), ends the
// loop's current run so the test can look, and runs the test's reaction if it has one.
class Recorder final : public SocketEvents {
 public:
  explicit Recorder(EventLoop& loop) : loop_(loop) {}

  void OnReceive() override { Note("receive"); }
  void OnSend() override { Note("send"); }
  void OnConnect(int error) override { Note("connect " + std::to_string(error)); }
  void OnClose(int error) override { Note("close " + std::to_string(error)); }

  bool Has(const std::string& what) const {
    return std::find(heard.begin(), heard.end(), what) != heard.end();
  }
  long Count(const std::string& what) const { return std::count(heard.begin(), heard.end(), what); }

  std::vector<std::string> heard;
  std::function<void(const std::string&)> react;

 private:
  void Note(const std::string& what) {
    heard.push_back(what);
    loop_.Quit(0);
    if (react) react(what);
  }
  EventLoop& loop_;
};

// A plain blocking Winsock socket of the test's own, closed with the test.
class PlainSocket {
 public:
  explicit PlainSocket(SOCKET handle = INVALID_SOCKET) : handle_(handle) {}
  ~PlainSocket() { Close(); }
  PlainSocket(const PlainSocket&) = delete;
  PlainSocket& operator=(const PlainSocket&) = delete;

  // A TCP socket bound to 127.0.0.1 on a free port; listening when asked.
  static std::unique_ptr<PlainSocket> BoundStream(bool listening) {
    auto plain = std::make_unique<PlainSocket>(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (plain->handle_ == INVALID_SOCKET ||
        bind(plain->handle_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (listening && listen(plain->handle_, 4) != 0)) {
      return nullptr;
    }
    return plain;
  }

  std::uint16_t Port() const {
    sockaddr_in local{};
    int length = sizeof local;
    getsockname(handle_, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
  }

  // The next connection, waiting for it.
  std::unique_ptr<PlainSocket> Accept() const {
    sockaddr_in peer{};
    int length = sizeof peer;
    const SOCKET accepted = accept(handle_, reinterpret_cast<sockaddr*>(&peer), &length);
    return accepted == INVALID_SOCKET ? nullptr : std::make_unique<PlainSocket>(accepted);
  }

  bool SendAll(const std::string& bytes) const {
    return send(handle_, bytes.data(), static_cast<int>(bytes.size()), 0) ==
           static_cast<int>(bytes.size());
  }

  // Waits for exactly `size` bytes (the stream may bring them in pieces).
  std::string ReceiveExactly(std::size_t size) const {
    std::string got;
    std::vector<char> buffer(64 * 1024);
    while (got.size() < size) {
      const int want = static_cast<int>(std::min(buffer.size(), size - got.size()));
      const int n = recv(handle_, buffer.data(), want, 0);
      if (n <= 0) break;
      got.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return got;
  }

  void Close() {
    if (handle_ != INVALID_SOCKET) closesocket(handle_);
    handle_ = INVALID_SOCKET;
  }

 private:
  SOCKET handle_;
};

class Win32NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(network.Startup()); }

  // Runs the loop until `done` holds; false when the guard time passes first.
  bool RunUntil(const std::function<bool()>& done) {
    bool timedOut = false;
    loop.SetTimer(kGuardTimer, kGuardMs, [&](EventLoop::TimerId) {
      timedOut = true;
      loop.Quit(kTimedOut);
    });
    while (!done() && !timedOut) loop.Run();
    loop.KillTimer(kGuardTimer);
    return done();
  }

  // Lets what is already under way arrive: one datagram between two sockets of its own, sent
  // after everything before it, is waited for.
  void Settle() {
    Recorder fromEvents(loop), toEvents(loop);
    std::unique_ptr<AsyncSocket> from = Open(Network::SocketType::kDatagram, fromEvents);
    std::unique_ptr<AsyncSocket> to = Open(Network::SocketType::kDatagram, toEvents);
    ASSERT_TRUE(from && to);
    ASSERT_TRUE(from->SendTo("s", 1, "127.0.0.1", to->LocalPort()).done());
    ASSERT_TRUE(RunUntil([&] { return toEvents.Has("receive"); }));
  }

  std::unique_ptr<AsyncSocket> Open(Network::SocketType type, Recorder& events,
                                    std::uint16_t port = 0) {
    int error = -1;
    std::unique_ptr<AsyncSocket> socket = network.Create(type, port, events, error);
    EXPECT_NE(socket, nullptr) << "error " << error;
    EXPECT_EQ(error, socket ? 0 : error);
    return socket;
  }

  Win32EventLoop loop;
  Win32Network network{loop};
};

struct Datagram {
  SocketResult result;
  std::string bytes;
  std::string from;
  std::uint16_t fromPort = 0;
};

Datagram Take(AsyncSocket& socket, std::size_t size = 4096) {
  Datagram d;
  std::vector<char> buffer(size);
  d.result = socket.ReceiveFrom(buffer.data(), size, d.from, d.fromPort);
  d.bytes.assign(buffer.data(), d.result.bytes);
  return d;
}

TEST_F(Win32NetworkTest, DatagramsArriveWithTheirSenderWhateverTheirLength) {
  Recorder senderEvents(loop), receiverEvents(loop);
  std::unique_ptr<AsyncSocket> sender = Open(Network::SocketType::kDatagram, senderEvents);
  std::unique_ptr<AsyncSocket> receiver = Open(Network::SocketType::kDatagram, receiverEvents);
  ASSERT_TRUE(sender && receiver);
  // Creation's OnSend comes from the loop, not from inside Create.
  EXPECT_TRUE(senderEvents.heard.empty());
  ASSERT_TRUE(RunUntil([&] { return senderEvents.Has("send"); }));

  const std::uint16_t port = receiver->LocalPort();
  ASSERT_NE(port, 0);
  const SocketResult sent = sender->SendTo("hello", 5, "127.0.0.1", port);
  EXPECT_EQ(sent.status, SocketStatus::kDone);
  EXPECT_EQ(sent.bytes, 5u);
  ASSERT_TRUE(RunUntil([&] { return receiverEvents.Has("receive"); }));
  Datagram got = Take(*receiver);
  ASSERT_EQ(got.result.status, SocketStatus::kDone);
  EXPECT_EQ(got.bytes, "hello");
  EXPECT_EQ(got.from, "127.0.0.1");
  EXPECT_EQ(got.fromPort, sender->LocalPort());
  EXPECT_EQ(Take(*receiver).result.status, SocketStatus::kWouldBlock);

  // An empty datagram is a datagram; one longer than the buffer gives its first bytes.
  receiverEvents.heard.clear();
  ASSERT_TRUE(sender->SendTo("", 0, "127.0.0.1", port).done());
  ASSERT_TRUE(sender->SendTo("0123456789", 10, "127.0.0.1", port).done());
  ASSERT_TRUE(sender->SendTo("after", 5, "127.0.0.1", port).done());
  ASSERT_TRUE(RunUntil([&] { return receiverEvents.Has("receive"); }));
  got = Take(*receiver);
  EXPECT_EQ(got.result.status, SocketStatus::kDone);
  EXPECT_EQ(got.result.bytes, 0u);
  EXPECT_EQ(got.from, "127.0.0.1");
  got = Take(*receiver, 4);
  EXPECT_EQ(got.result.status, SocketStatus::kDone);
  EXPECT_EQ(got.bytes, "0123");
  EXPECT_EQ(got.fromPort, sender->LocalPort());
  EXPECT_EQ(Take(*receiver).bytes, "after");
  EXPECT_EQ(Take(*receiver).result.status, SocketStatus::kWouldBlock);
}

TEST_F(Win32NetworkTest, OnReceiveComesAgainOnlyAfterTheOwnerHasRead) {
  Recorder senderEvents(loop), receiverEvents(loop);
  std::unique_ptr<AsyncSocket> sender = Open(Network::SocketType::kDatagram, senderEvents);
  std::unique_ptr<AsyncSocket> receiver = Open(Network::SocketType::kDatagram, receiverEvents);
  ASSERT_TRUE(sender && receiver);
  ASSERT_TRUE(sender->SendTo("a", 1, "127.0.0.1", receiver->LocalPort()).done());
  ASSERT_TRUE(sender->SendTo("b", 1, "127.0.0.1", receiver->LocalPort()).done());
  ASSERT_TRUE(RunUntil([&] { return receiverEvents.Has("receive"); }));
  ASSERT_NO_FATAL_FAILURE(Settle());
  EXPECT_EQ(receiverEvents.Count("receive"), 1);

  EXPECT_EQ(Take(*receiver).bytes, "a");
  ASSERT_TRUE(RunUntil([&] { return receiverEvents.Count("receive") == 2; }));
  EXPECT_EQ(Take(*receiver).bytes, "b");
}

TEST_F(Win32NetworkTest, BroadcastDestinationsNeedThePermission) {
  Recorder senderEvents(loop), listenerEvents(loop);
  std::unique_ptr<AsyncSocket> listener = Open(Network::SocketType::kDatagram, listenerEvents);
  std::unique_ptr<AsyncSocket> sender = Open(Network::SocketType::kDatagram, senderEvents);
  ASSERT_TRUE(listener && sender);
  const std::uint16_t port = listener->LocalPort();

  // Without SO_BROADCAST the system refuses a broadcast destination (and nothing leaves).
  for (const char* destination : {"255.255.255.255", "127.255.255.255"}) {
    const SocketResult refused = sender->SendTo("?", 1, destination, port);
    EXPECT_EQ(refused.status, SocketStatus::kFailed) << destination;
    EXPECT_EQ(refused.error, WSAEACCES) << destination;
  }

  // Loopback's own broadcast address keeps the datagram on this machine.
  ASSERT_TRUE(sender->SetBroadcast(true).done());
  ASSERT_TRUE(sender->SendTo("who", 3, "127.255.255.255", port).done());
  ASSERT_TRUE(RunUntil([&] { return listenerEvents.Has("receive"); }));
  const Datagram got = Take(*listener);
  EXPECT_EQ(got.bytes, "who");
  EXPECT_EQ(got.fromPort, sender->LocalPort());
}

TEST_F(Win32NetworkTest, CreateFailsWithTheWsaCodeAndBadAddressesFail) {
  Recorder firstEvents(loop), secondEvents(loop);
  std::unique_ptr<AsyncSocket> first = Open(Network::SocketType::kDatagram, firstEvents);
  ASSERT_NE(first, nullptr);
  int error = 0;
  EXPECT_EQ(network.Create(Network::SocketType::kDatagram, first->LocalPort(), secondEvents, error),
            nullptr);
  EXPECT_EQ(error, WSAEADDRINUSE);

  const SocketResult sent = first->SendTo("x", 1, "not an address", 30303);
  EXPECT_EQ(sent.status, SocketStatus::kFailed);
  EXPECT_EQ(sent.error, WSAEINVAL);
  // A datagram socket has no stream operations.
  EXPECT_EQ(first->Connect("127.0.0.1", 9761).status, SocketStatus::kFailed);
  EXPECT_EQ(first->Send("x", 1).status, SocketStatus::kFailed);
}

// A plain Winsock listener on 127.0.0.1 and one of our stream sockets connected to it.
class StreamTest : public Win32NetworkTest {
 protected:
  void Connect() {
    listener = PlainSocket::BoundStream(true);
    ASSERT_NE(listener, nullptr);
    client = Open(Network::SocketType::kStream, clientEvents);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->Connect("127.0.0.1", listener->Port()).status, SocketStatus::kWouldBlock);
    ASSERT_TRUE(RunUntil([&] { return clientEvents.Has("send"); }));
    EXPECT_EQ(clientEvents.heard, (std::vector<std::string>{"connect 0", "send"}));
    server = listener->Accept();
    ASSERT_NE(server, nullptr);
    clientEvents.heard.clear();
  }

  static std::string Read(AsyncSocket& socket) {
    char buffer[256];
    const SocketResult got = socket.Receive(buffer, sizeof buffer);
    return got.done() ? std::string(buffer, got.bytes) : "(none)";
  }

  Recorder clientEvents{loop};
  std::unique_ptr<PlainSocket> listener;
  std::unique_ptr<AsyncSocket> client;
  std::unique_ptr<PlainSocket> server;
};

TEST_F(StreamTest, DataBothWaysThenThePeersCloseEndsTheStream) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_TRUE(client->Send(":01PWD=123456\r\n", 15).done());
  EXPECT_EQ(server->ReceiveExactly(15), ":01PWD=123456\r\n");
  ASSERT_TRUE(server->SendAll("pw=1"));
  ASSERT_TRUE(RunUntil([&] { return clientEvents.Has("receive"); }));
  EXPECT_EQ(Read(*client), "pw=1");

  server->Close();
  ASSERT_TRUE(RunUntil([&] { return clientEvents.Has("close 0"); }));
  EXPECT_EQ(clientEvents.heard, (std::vector<std::string>{"receive", "close 0"}));
  // After its close the stream only reports its end.
  EXPECT_EQ(Read(*client), "");
  ASSERT_NO_FATAL_FAILURE(Settle());
  EXPECT_EQ(clientEvents.heard.size(), 2u);
}

TEST_F(StreamTest, ThePeersCloseComesAfterTheDataBeforeItWasRead) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_TRUE(server->SendAll("pw=0"));
  server->Close();
  ASSERT_TRUE(RunUntil([&] { return clientEvents.Has("receive"); }));
  ASSERT_NO_FATAL_FAILURE(Settle());
  EXPECT_EQ(clientEvents.heard, std::vector<std::string>{"receive"});

  EXPECT_EQ(Read(*client), "pw=0");
  ASSERT_TRUE(RunUntil([&] { return clientEvents.Has("close 0"); }));
  EXPECT_EQ(clientEvents.heard, (std::vector<std::string>{"receive", "close 0"}));
}

TEST_F(StreamTest, RefusedConnectionIsReportedByOnConnectAndSendsFail) {
  // A bound port that does not listen refuses connections.
  std::unique_ptr<PlainSocket> closedPort = PlainSocket::BoundStream(false);
  ASSERT_NE(closedPort, nullptr);
  Recorder events(loop);
  std::unique_ptr<AsyncSocket> socket = Open(Network::SocketType::kStream, events);
  ASSERT_NE(socket, nullptr);
  EXPECT_EQ(socket->Connect("127.0.0.1", closedPort->Port()).status, SocketStatus::kWouldBlock);
  ASSERT_TRUE(RunUntil([&] { return !events.heard.empty(); }));
  ASSERT_NO_FATAL_FAILURE(Settle());
  EXPECT_EQ(events.heard, std::vector<std::string>{"connect " + std::to_string(WSAECONNREFUSED)});
  EXPECT_EQ(socket->Send("x", 1).status, SocketStatus::kFailed);
}

TEST_F(StreamTest, SendThatWouldBlockIsFollowedByOnSendOnceThereIsRoom) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  const std::string block(65536, 'x');
  std::size_t queued = 0;
  SocketResult result;
  // Nobody reads at the other end: the buffers fill (a few megabytes at most on loopback).
  for (int i = 0; i < 4096; ++i) {
    result = client->Send(block.data(), block.size());
    if (!result.done()) break;
    queued += result.bytes;
  }
  ASSERT_EQ(result.status, SocketStatus::kWouldBlock);
  EXPECT_TRUE(clientEvents.heard.empty());

  EXPECT_EQ(server->ReceiveExactly(queued).size(), queued);
  ASSERT_TRUE(RunUntil([&] { return clientEvents.Has("send"); }));
  ASSERT_TRUE(client->Send(block.data(), 1).done());
  EXPECT_EQ(server->ReceiveExactly(1), "x");
}

TEST_F(StreamTest, SocketsClosedFromTheirOwnNotifications) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // The client closes itself when the peer's end comes.
  clientEvents.react = [&](const std::string& what) {
    if (what.rfind("close", 0) == 0) client.reset();
  };
  server->Close();
  ASSERT_TRUE(RunUntil([&] { return client == nullptr; }));

  // A datagram socket that closes itself on its first datagram, while a second one waits.
  Recorder senderEvents(loop), receiverEvents(loop);
  std::unique_ptr<AsyncSocket> sender = Open(Network::SocketType::kDatagram, senderEvents);
  std::unique_ptr<AsyncSocket> receiver = Open(Network::SocketType::kDatagram, receiverEvents);
  ASSERT_TRUE(sender && receiver);
  receiverEvents.react = [&](const std::string& what) {
    if (what == "receive") receiver.reset();
  };
  const std::uint16_t port = receiver->LocalPort();
  ASSERT_TRUE(sender->SendTo("1", 1, "127.0.0.1", port).done());
  ASSERT_TRUE(sender->SendTo("2", 1, "127.0.0.1", port).done());
  ASSERT_TRUE(RunUntil([&] { return receiver == nullptr; }));
  ASSERT_NO_FATAL_FAILURE(Settle());
  EXPECT_EQ(receiverEvents.Count("receive"), 1);
}

TEST_F(Win32NetworkTest, DatagramToAClosedPortDoesNotFailTheNextReceive) {
  Recorder senderEvents(loop), receiverEvents(loop), goneEvents(loop);
  std::unique_ptr<AsyncSocket> sender = Open(Network::SocketType::kDatagram, senderEvents);
  std::unique_ptr<AsyncSocket> receiver = Open(Network::SocketType::kDatagram, receiverEvents);
  std::unique_ptr<AsyncSocket> gone = Open(Network::SocketType::kDatagram, goneEvents);
  ASSERT_TRUE(sender && receiver && gone);
  const std::uint16_t closedPort = gone->LocalPort();
  gone.reset();

  // The port-unreachable report lands on `sender`; its next receive still gets the reply.
  ASSERT_TRUE(sender->SendTo("lost", 4, "127.0.0.1", closedPort).done());
  ASSERT_NO_FATAL_FAILURE(Settle());
  ASSERT_TRUE(receiver->SendTo("reply", 5, "127.0.0.1", sender->LocalPort()).done());
  ASSERT_TRUE(RunUntil([&] { return senderEvents.Has("receive"); }));
  Datagram got = Take(*sender);
  ASSERT_EQ(got.result.status, SocketStatus::kDone) << got.result.error;
  EXPECT_EQ(got.bytes, "reply");
}

}  // namespace
}  // namespace tervane::platform
