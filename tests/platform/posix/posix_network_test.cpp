// Real sockets on the poll() loop, inside a private network namespace (nothing leaves the
// machine): datagrams with their senders, broadcast and group destinations, stream connect,
// refusal, data, close and flow control, and sockets closed from their own notifications.
#include "platform/posix/posix_network.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/poll_event_loop.h"
#include "tests/sim/private_network.h"

namespace tervane::platform {
namespace {

// Neither RunUntil nor RunFor looks at what Run returns; their local flags tell a timeout from a
// notification's Quit(0).
constexpr int kTimedOut = 99;
// RunUntil and RunFor both use this id and kill it when they finish, so neither may be called from
// inside the other, for instance from a reaction.
constexpr EventLoop::TimerId kGuardTimer = 1;

// Records each notification as a word ("receive", "send", "connect 0", "close 104"), ends the
// loop's current run so the test can look, and runs the test's reaction if it has one.
class Recorder final : public SocketEvents {
 public:
  explicit Recorder(EventLoop& loop) : loop_(loop) {}

  void OnReceive() override { Note("receive"); }
  void OnSend() override { Note("send"); }
  void OnConnect(int error) override { Note("connect " + std::to_string(error)); }
  void OnClose(int error) override { Note("close " + std::to_string(error)); }

  std::vector<std::string> heard;
  // Called last in Note, so it may destroy the very socket that is notifying. Reactions capture
  // the test's locals by reference, so the loop must not run once those locals are gone.
  std::function<void(const std::string&)> react;

 private:
  void Note(const std::string& what) {
    heard.push_back(what);
    // Quit only marks the run to end; Run returns after this handler has, so a condition that the
    // reaction changes is already up to date when RunUntil checks it.
    loop_.Quit(0);
    if (react) react(what);
  }
  EventLoop& loop_;
};

class PosixNetworkTest : public ::testing::Test {
 protected:
  // The tests bind fixed ports (9761, 16388, 30303) and send to broadcast and group addresses,
  // which relies on having a network namespace of their own.
  void SetUp() override { TERVANE_REQUIRE_PRIVATE_NETWORK(); }

  // Runs the loop until `done` holds; false when 3 s pass first.
  bool RunUntil(const std::function<bool()>& done) {
    // `done` is asked before the first Run, so a condition that already holds returns without
    // running the loop. After that each recorded notification ends one Run and `done` is asked
    // again.
    bool timedOut = false;
    loop.SetTimer(kGuardTimer, 3000, [&](EventLoop::TimerId) {
      timedOut = true;
      loop.Quit(kTimedOut);
    });
    while (!done() && !timedOut) loop.Run();
    // Timers repeat, and this one's handler refers to a local of this call: left set, it would
    // tick in a later run and write to a variable that is gone.
    loop.KillTimer(kGuardTimer);
    // The condition decides, not the timer. A listener's callback sets its flag without ending the
    // run, so the flag may be noticed only at the next notification or at the guard, and it still
    // counts then.
    return done();
  }

  // Runs the loop for `ms` whatever happens: for what must not come.
  void RunFor(std::uint32_t ms) {
    // Notifications arriving meanwhile end single runs through Recorder, so the loop is entered
    // again until the timer itself has fired.
    bool over = false;
    loop.SetTimer(kGuardTimer, ms, [&](EventLoop::TimerId) {
      over = true;
      loop.Quit(kTimedOut);
    });
    while (!over) loop.Run();
    loop.KillTimer(kGuardTimer);
  }

  std::unique_ptr<AsyncSocket> Open(Network::SocketType type, std::uint16_t port,
                                    Recorder& events) {
    int error = -1;
    std::unique_ptr<AsyncSocket> socket = network.Create(type, port, events, error);
    // ASSERT_* returns from a void function and cannot be used here, so the caller must still
    // check the pointer before using it.
    EXPECT_NE(socket, nullptr) << "error " << error;
    return socket;
  }

  // Unlike Open, this chooses the local address and keeps the concrete type, which JoinGroup
  // needs. With port 0 the system picks one, and LocalPort tells which.
  std::unique_ptr<PosixSocket> OpenOn(const std::string& address, std::uint16_t port,
                                      Recorder& events,
                                      Network::SocketType type = Network::SocketType::kDatagram) {
    int error = -1;
    std::unique_ptr<PosixSocket> socket = network.CreateBound(type, address, port, events, error);
    EXPECT_NE(socket, nullptr) << "error " << error;
    return socket;
  }

  // Looks for the whole word anywhere in the history, so a test that waits for a second "receive"
  // must clear `heard` first or it succeeds at once on the old one.
  static bool Has(const Recorder& events, const std::string& what) {
    for (const std::string& heard : events.heard) {
      if (heard == what) return true;
    }
    return false;
  }

  // Declared before `network`, which is built on a reference to it and so is also destroyed first.
  PollEventLoop loop;
  PosixNetwork network{loop};
};

struct Datagram {
  SocketResult result;
  std::vector<char> bytes;
  std::string from;
  std::uint16_t fromPort = 0;
};

Datagram Take(AsyncSocket& socket, std::size_t size = 4096) {
  Datagram d;
  d.bytes.resize(size);
  d.result = socket.ReceiveFrom(d.bytes.data(), size, d.from, d.fromPort);
  // Cut to the count the call reports: a size of 4 against "0123456789" leaves "0123".
  d.bytes.resize(d.result.bytes);
  return d;
}

TEST_F(PosixNetworkTest, DatagramsArriveWithTheirSenderAndEmptyOnesAreDatagrams) {
  Recorder senderEvents(loop), receiverEvents(loop);
  std::unique_ptr<PosixSocket> sender = OpenOn("127.0.0.2", 0, senderEvents);
  std::unique_ptr<AsyncSocket> receiver = Open(Network::SocketType::kDatagram, 0, receiverEvents);
  ASSERT_TRUE(sender && receiver);
  // Creation's OnSend comes from the loop, not from inside Create.
  EXPECT_TRUE(senderEvents.heard.empty());
  ASSERT_TRUE(RunUntil([&] { return Has(senderEvents, "send"); }));

  const std::uint16_t port = receiver->LocalPort();
  ASSERT_NE(port, 0);
  const SocketResult sent = sender->SendTo("hello", 5, "127.0.0.3", port);
  EXPECT_EQ(sent.status, SocketStatus::kDone);
  EXPECT_EQ(sent.bytes, 5u);
  ASSERT_TRUE(RunUntil([&] { return Has(receiverEvents, "receive"); }));
  Datagram got = Take(*receiver);
  ASSERT_EQ(got.result.status, SocketStatus::kDone);
  EXPECT_EQ(std::string(got.bytes.begin(), got.bytes.end()), "hello");
  EXPECT_EQ(got.from, "127.0.0.2");
  EXPECT_EQ(got.fromPort, sender->LocalPort());
  // The status is what tells an empty queue from an empty datagram: the latter is kDone with 0
  // bytes, as below.
  EXPECT_EQ(Take(*receiver).result.status, SocketStatus::kWouldBlock);

  // An empty datagram, then one longer than the buffer: its rest is lost.
  receiverEvents.heard.clear();
  ASSERT_TRUE(sender->SendTo("", 0, "127.0.0.1", port).done());
  ASSERT_TRUE(sender->SendTo("0123456789", 10, "127.0.0.1", port).done());
  ASSERT_TRUE(RunUntil([&] { return Has(receiverEvents, "receive"); }));
  got = Take(*receiver);
  EXPECT_EQ(got.result.status, SocketStatus::kDone);
  EXPECT_EQ(got.result.bytes, 0u);
  EXPECT_EQ(got.from, "127.0.0.2");
  got = Take(*receiver, 4);
  EXPECT_EQ(std::string(got.bytes.begin(), got.bytes.end()), "0123");
  EXPECT_EQ(Take(*receiver).result.status, SocketStatus::kWouldBlock);
}

TEST_F(PosixNetworkTest, OnReceiveComesAgainOnlyAfterTheOwnerHasRead) {
  Recorder senderEvents(loop), receiverEvents(loop);
  std::unique_ptr<AsyncSocket> sender = Open(Network::SocketType::kDatagram, 0, senderEvents);
  std::unique_ptr<AsyncSocket> receiver = Open(Network::SocketType::kDatagram, 0, receiverEvents);
  ASSERT_TRUE(sender && receiver);
  ASSERT_TRUE(sender->SendTo("a", 1, "127.0.0.1", receiver->LocalPort()).done());
  ASSERT_TRUE(sender->SendTo("b", 1, "127.0.0.1", receiver->LocalPort()).done());
  RunFor(100);
  // Counted instead of compared as a whole, because the history also holds the "send" that follows
  // creation.
  EXPECT_EQ(std::count(receiverEvents.heard.begin(), receiverEvents.heard.end(), "receive"), 1);

  EXPECT_EQ(Take(*receiver).bytes, std::vector<char>{'a'});
  receiverEvents.heard.clear();
  RunFor(100);
  // "b" was still queued when "a" was taken, so that one read brings a new notification although
  // nothing more was sent.
  EXPECT_EQ(receiverEvents.heard, std::vector<std::string>{"receive"});
}

TEST_F(PosixNetworkTest, BroadcastReachesTheSocketBoundToItsPort) {
  Recorder senderEvents(loop), listenerEvents(loop);
  std::unique_ptr<AsyncSocket> listener =
      Open(Network::SocketType::kDatagram, 30303, listenerEvents);
  std::unique_ptr<AsyncSocket> sender = Open(Network::SocketType::kDatagram, 0, senderEvents);
  ASSERT_TRUE(listener && sender);

  // Without SO_BROADCAST the system refuses the destination.
  const SocketResult refused = sender->SendTo("?", 1, "255.255.255.255", 30303);
  EXPECT_EQ(refused.status, SocketStatus::kFailed);
  EXPECT_EQ(refused.error, EACCES);

  ASSERT_TRUE(sender->SetBroadcast(true).done());
  ASSERT_TRUE(sender->SendTo("who", 3, "255.255.255.255", 30303).done());
  ASSERT_TRUE(RunUntil([&] { return Has(listenerEvents, "receive"); }));
  const Datagram got = Take(*listener);
  EXPECT_EQ(std::string(got.bytes.begin(), got.bytes.end()), "who");
  // The sender chose no address of its own, so this is the source the system filled in.
  EXPECT_EQ(got.from, "127.0.0.1");
  EXPECT_EQ(got.fromPort, sender->LocalPort());
}

TEST_F(PosixNetworkTest, GroupDestinationReachesAMemberWithoutTheSenderJoining) {
  Recorder senderEvents(loop), memberEvents(loop);
  std::unique_ptr<PosixSocket> member = OpenOn("0.0.0.0", 16388, memberEvents);
  std::unique_ptr<AsyncSocket> sender = Open(Network::SocketType::kDatagram, 0, senderEvents);
  ASSERT_TRUE(member && sender);
  ASSERT_EQ(member->JoinGroup("230.10.10.11", "127.0.0.1"), 0);
  EXPECT_EQ(member->JoinGroup("10.0.0.1", "127.0.0.1"), EINVAL);  // not a group

  // Two bytes that are not text, the second above 0x7F, with the length passed explicitly.
  ASSERT_TRUE(sender->SendTo("\x5A\xA5", 2, "230.10.10.11", 16388).done());
  ASSERT_TRUE(RunUntil([&] { return Has(memberEvents, "receive"); }));
  const Datagram got = Take(*member);
  EXPECT_EQ(got.bytes, (std::vector<char>{'\x5A', '\xA5'}));
  EXPECT_EQ(got.from, "127.0.0.1");
  EXPECT_EQ(got.fromPort, sender->LocalPort());
}

// A listener on 127.0.0.2:9761 and a client connected to it.
class StreamTest : public PosixNetworkTest {
 protected:
  // A failed ASSERT_* here leaves just this helper, so tests call it inside
  // ASSERT_NO_FATAL_FAILURE. On success both ends are open and both histories are empty.
  void Connect() {
    int error = -1;
    listener = network.Listen(
        "127.0.0.2", 9761, [this] { ++acceptsWaiting; }, error);
    ASSERT_NE(listener, nullptr) << "error " << error;
    client = Open(Network::SocketType::kStream, 0, clientEvents);
    ASSERT_NE(client, nullptr);
    const SocketResult started = client->Connect("127.0.0.2", 9761);
    // For a stream this means the attempt is under way; its outcome comes later through OnConnect.
    ASSERT_EQ(started.status, SocketStatus::kWouldBlock);
    ASSERT_TRUE(RunUntil([&] { return acceptsWaiting > 0 && Has(clientEvents, "send"); }));
    EXPECT_EQ(clientEvents.heard, (std::vector<std::string>{"connect 0", "send"}));
    std::string peer;
    std::uint16_t peerPort = 0;
    server = listener->Accept(serverEvents, peer, peerPort, error);
    ASSERT_NE(server, nullptr) << "error " << error;
    EXPECT_EQ(peerPort, client->LocalPort());
    // The accepted socket has a first "send" of its own. It is awaited before the histories are
    // cleared, so that it cannot turn up in the middle of a test.
    ASSERT_TRUE(RunUntil([&] { return Has(serverEvents, "send"); }));
    clientEvents.heard.clear();
    serverEvents.heard.clear();
  }

  // Tells the end of the stream, a successful read of 0 bytes that gives "", from nothing to read
  // or a failure, which give "(none)".
  static std::string Read(AsyncSocket& socket) {
    char buffer[256];
    const SocketResult got = socket.Receive(buffer, sizeof buffer);
    return got.done() ? std::string(buffer, got.bytes) : "(none)";
  }

  // Declared before the sockets, so the sockets are destroyed first and their recorders outlive
  // them.
  Recorder clientEvents{loop}, serverEvents{loop};
  int acceptsWaiting = 0;
  std::unique_ptr<PosixListener> listener;
  std::unique_ptr<AsyncSocket> client;
  std::unique_ptr<PosixSocket> server;
};

TEST_F(StreamTest, DataBothWaysThenThePeersCloseEndsTheStream) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_TRUE(client->Send(":01PWD=123456\r\n", 15).done());
  ASSERT_TRUE(RunUntil([&] { return Has(serverEvents, "receive"); }));
  EXPECT_EQ(Read(*server), ":01PWD=123456\r\n");
  ASSERT_TRUE(server->Send("pw=1", 4).done());
  ASSERT_TRUE(RunUntil([&] { return Has(clientEvents, "receive"); }));
  EXPECT_EQ(Read(*client), "pw=1");

  server.reset();
  ASSERT_TRUE(RunUntil([&] { return Has(clientEvents, "close 0"); }));
  EXPECT_EQ(clientEvents.heard, (std::vector<std::string>{"receive", "close 0"}));
  // After its close the stream only reports its end.
  EXPECT_EQ(Read(*client), "");
  // An ended stream stays readable to poll(), so a socket still watched for reading would report
  // its close over and over here.
  RunFor(50);
  EXPECT_EQ(clientEvents.heard.size(), 2u);
}

TEST_F(StreamTest, RefusedConnectionIsReportedByOnConnectAndSendsFail) {
  Recorder events(loop);
  std::unique_ptr<AsyncSocket> socket = Open(Network::SocketType::kStream, 0, events);
  ASSERT_NE(socket, nullptr);
  // Connect() of the fixture was not called, so nothing listens on this port.
  EXPECT_EQ(socket->Connect("127.0.0.2", 9761).status, SocketStatus::kWouldBlock);
  ASSERT_TRUE(RunUntil([&] { return !events.heard.empty(); }));
  RunFor(50);
  // The whole history is compared: neither a "send" nor a "close" may follow the failed connect.
  EXPECT_EQ(events.heard, std::vector<std::string>{"connect " + std::to_string(ECONNREFUSED)});
  EXPECT_EQ(socket->Send("x", 1).status, SocketStatus::kFailed);
}

TEST_F(StreamTest, RefusedAfterTheListenerTookItIsAReset) {
  int error = -1;
  bool waiting = false;
  listener = network.Listen(
      "127.0.0.2", 9761, [&] { waiting = true; }, error);
  ASSERT_NE(listener, nullptr);
  client = Open(Network::SocketType::kStream, 0, clientEvents);
  ASSERT_EQ(client->Connect("127.0.0.2", 9761).status, SocketStatus::kWouldBlock);
  ASSERT_TRUE(RunUntil([&] { return waiting; }));
  listener->Refuse();
  // The system completes the handshake before the listener accepts, so the refusal reaches the
  // client as the close of an open connection, not as a connect error.
  ASSERT_TRUE(RunUntil([&] { return Has(clientEvents, "close " + std::to_string(ECONNRESET)); }));
}

TEST_F(StreamTest, SendThatWouldBlockIsFollowedByOnSendOnceThereIsRoom) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // With 4096 rounds of 64 KiB the loop below stops at 256 MiB even if no send ever blocks.
  const std::vector<char> block(65536, 'x');
  std::size_t queued = 0;
  SocketResult result;
  // Nobody reads at the other end: the buffers fill (a few megabytes at most on loopback).
  for (int i = 0; i < 4096; ++i) {
    result = client->Send(block.data(), block.size());
    if (!result.done()) break;
    // A send may take less than the whole block, so the reported count is added up, not the block
    // size.
    queued += result.bytes;
  }
  ASSERT_EQ(result.status, SocketStatus::kWouldBlock);
  EXPECT_TRUE(clientEvents.heard.empty());

  // The server drains whatever arrives; the client hears OnSend once there is room again.
  std::size_t drained = 0;
  // Set before the loop runs again, so the server's first "receive" already finds it.
  serverEvents.react = [&](const std::string& what) {
    if (what != "receive") return;
    std::vector<char> buffer(1 << 20);
    for (;;) {
      const SocketResult got = server->Receive(buffer.data(), buffer.size());
      // Reads until the socket is empty or at its end, not once per notification.
      if (!got.done() || got.bytes == 0) break;
      drained += got.bytes;
    }
  };
  ASSERT_TRUE(RunUntil([&] { return Has(clientEvents, "send"); }));
  EXPECT_TRUE(client->Send(block.data(), 1).done());
  // The one extra byte is the send just above, made after `queued` was last added to.
  ASSERT_TRUE(RunUntil([&] { return drained == queued + 1; }));
}

TEST_F(StreamTest, SocketsClosedFromTheirOwnNotifications) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // The server closes itself on its first receive; the client closes itself on its close.
  serverEvents.react = [&](const std::string& what) {
    if (what == "receive") server.reset();
  };
  clientEvents.react = [&](const std::string& what) {
    // Matched by prefix because the error may vary: the server goes away with "reboot" unread, and
    // closing a TCP socket with unread data can reset the connection instead of ending it in
    // order.
    if (what.rfind("close", 0) == 0) client.reset();
  };
  ASSERT_TRUE(client->Send("reboot\r\n", 8).done());
  // One send sets off the chain: the server's receive destroys the server, whose close then
  // reaches the client and destroys that too.
  ASSERT_TRUE(RunUntil([&] { return client == nullptr; }));
  EXPECT_EQ(server, nullptr);

  // A datagram socket that closes itself on its first datagram, while a second one waits.
  Recorder senderEvents(loop), receiverEvents(loop);
  std::unique_ptr<AsyncSocket> sender = Open(Network::SocketType::kDatagram, 0, senderEvents);
  std::unique_ptr<AsyncSocket> receiver = Open(Network::SocketType::kDatagram, 0, receiverEvents);
  receiverEvents.react = [&](const std::string& what) {
    if (what == "receive") receiver.reset();
  };
  ASSERT_TRUE(sender->SendTo("1", 1, "127.0.0.1", receiver->LocalPort()).done());
  ASSERT_TRUE(sender->SendTo("2", 1, "127.0.0.1", receiver->LocalPort()).done());
  ASSERT_TRUE(RunUntil([&] { return receiver == nullptr; }));
  RunFor(50);
  // The second datagram was already queued when the socket went away, so a count of 2 would mean a
  // notification for a destroyed socket.
  EXPECT_EQ(std::count(receiverEvents.heard.begin(), receiverEvents.heard.end(), "receive"), 1);
}

}  // namespace
}  // namespace tervane::platform
