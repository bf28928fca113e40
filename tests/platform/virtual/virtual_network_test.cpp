/*
 * Checks a simulated network of datagram and stream sockets on a virtual clock, which the tests
 * advance with RunFor, so expected times are exact milliseconds. Program sockets are opened on two
 * hosts and their notifications are recorded as text; the far side is a scripted peer that the
 * network calls and that replies through the link it was given. A send or connect only queues
 * work, so each test acts on a socket, runs the loop and then compares the recorded strings. Times
 * add up within a test, because its RunFor calls move the same clock.
 */
#include "platform/virtual/virtual_network.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace tervane::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Answer = VirtualNetworkPeer::ConnectAnswer;

// Records each notification with the instant the loop delivered it.
class RecordingEvents final : public SocketEvents {
 public:
  explicit RecordingEvents(VirtualClock& clock) : clock_(clock) {}
  void OnReceive() override { events.push_back("receive@" + Now()); }
  void OnSend() override { events.push_back("send@" + Now()); }
  void OnConnect(int error) override {
    events.push_back("connect" + std::to_string(error) + "@" + Now());
  }
  void OnClose(int error) override {
    events.push_back("close" + std::to_string(error) + "@" + Now());
  }
  // In order of delivery, as name, error number where there is one, and virtual milliseconds:
  // connect0@1 is a successful connection at 1 ms.
  std::vector<std::string> events;

 private:
  std::string Now() { return std::to_string(clock_.NowMs()); }
  // Held by reference, so the clock must outlive the recorder; it is read at delivery, not when
  // the cause was queued.
  VirtualClock& clock_;
};

// A peer that answers connection requests as told, echoes stream data and answers each
// datagram on its port 7 with the same bytes, after a delay.
class EchoPeer final : public VirtualNetworkPeer {
 public:
  void SetLink(Link* link) override { link_ = link; }
  void OnDatagram(const VirtualDatagram& datagram, std::uint64_t nowMs) override {
    // The destination is recorded as it was sent, so a broadcast or group address stays
    // distinguishable from the peer's own.
    heard.push_back(datagram.toAddress + ":" + std::to_string(datagram.toPort) + "@" +
                    std::to_string(nowMs));
    if (datagram.toPort == 7 && link_) {
      // Source and destination change places for the answer. The last argument holds it back 5 ms,
      // on top of the network's own delay.
      link_->SendDatagram(7, datagram.fromAddress, datagram.fromPort, datagram.bytes, 5);
    }
  }
  ConnectAnswer OnConnectRequest(int connection, std::uint16_t port, std::uint64_t) override {
    // Kept so that a test can later close this very connection from the peer's side through link_.
    lastConnection = connection;
    lastPort = port;
    return answer;
  }
  void OnStreamData(int connection, const Bytes& bytes, std::uint64_t) override {
    streamed.insert(streamed.end(), bytes.begin(), bytes.end());
    if (link_) link_->SendStream(connection, bytes, 0);
  }
  void OnStreamClosed(int, std::uint64_t) override { ++closedByProgram; }

  // Null until the network calls SetLink, hence the checks before each reply.
  Link* link_ = nullptr;
  Answer answer = Answer::kAccept;
  std::vector<std::string> heard;
  Bytes streamed;
  int lastConnection = 0;
  std::uint16_t lastPort = 0;
  int closedByProgram = 0;
};

class VirtualNetworkTest : public ::testing::Test {
 protected:
  // The body runs after the members are initialised, so the network and the peer both exist when
  // they are joined.
  VirtualNetworkTest() { network.AddPeer("10.0.0.5", &peer); }

  std::unique_ptr<AsyncSocket> Open(Network& on, Network::SocketType type, std::uint16_t port,
                                    RecordingEvents& events) {
    // Starts at a value that is neither success nor an errno number, so the check for 0 proves
    // that Create wrote it.
    int error = -1;
    std::unique_ptr<AsyncSocket> socket = on.Create(type, port, events, error);
    EXPECT_TRUE(socket);
    EXPECT_EQ(error, 0);
    return socket;
  }

  // The order of these members matters: the loop takes the clock, the network takes the loop, and
  // both hosts are references obtained from the network.
  VirtualClock clock;
  VirtualEventLoop loop{clock};
  VirtualNetwork network{loop};
  VirtualNetworkHost& host = network.AddHost("10.0.0.1");
  VirtualNetworkHost& other = network.AddHost("10.0.0.2");
  EchoPeer peer;
};

TEST_F(VirtualNetworkTest, DatagramsReachTheirAddressesWithNotificationsFromTheLoop) {
  RecordingEvents events(clock), otherEvents(clock);
  auto socket = Open(host, Network::SocketType::kDatagram, 0, events);
  auto listener = Open(other, Network::SocketType::kDatagram, 30303, otherEvents);
  // Port 0 asks for a free port, which must come from the dynamic range starting at 49152.
  EXPECT_GE(socket->LocalPort(), 49152);
  // Delivers what is already due without moving the clock: a new datagram socket reports that it
  // can send.
  loop.RunFor(0);
  EXPECT_EQ(events.events, std::vector<std::string>{"send@0"});

  // The broadcast address needs SO_BROADCAST.
  const Bytes query = {1, 2, 3};
  EXPECT_EQ(socket->SendTo(query.data(), 3, "255.255.255.255", 30303).error, EACCES);
  ASSERT_TRUE(socket->SetBroadcast(true).done());
  EXPECT_EQ(socket->SendTo(query.data(), 3, "255.255.255.255", 30303).bytes, 3u);
  // Nothing arrives inside the call.
  EXPECT_TRUE(otherEvents.events.size() == 1);
  loop.RunFor(10);
  EXPECT_EQ(otherEvents.events, (std::vector<std::string>{"send@0", "receive@1"}));
  // A broadcast reaches peers as well as hosts. It went to port 30303, not 7, so the peer sends no
  // answer.
  EXPECT_EQ(peer.heard, std::vector<std::string>{"255.255.255.255:30303@1"});

  // One byte shorter than the datagram on purpose, to show the cut.
  Bytes buffer(2);
  std::string from;
  std::uint16_t fromPort = 0;
  SocketResult read = listener->ReceiveFrom(buffer.data(), buffer.size(), from, fromPort);
  EXPECT_EQ(read.bytes, 2u);  // the rest of a longer datagram is lost
  EXPECT_EQ(buffer, (Bytes{1, 2}));
  EXPECT_EQ(from, "10.0.0.1");
  EXPECT_EQ(fromPort, socket->LocalPort());
  EXPECT_EQ(listener->ReceiveFrom(buffer.data(), 2, from, fromPort).status,
            SocketStatus::kWouldBlock);

  // A peer's answer comes back to the sender's port after both delays; an empty one too.
  network.SetDelay(3);
  EXPECT_TRUE(socket->SendTo(query.data(), 3, "10.0.0.5", 7).done());
  EXPECT_TRUE(socket->SendTo(query.data(), 0, "10.0.0.5", 7).done());
  loop.RunFor(20);
  // Sent at 10, the datagrams reach the peer at 13; it waits 5 ms and the way back takes 3 more:
  // 10 + 3 + 5 + 3 = 21.
  EXPECT_EQ(events.events, (std::vector<std::string>{"send@0", "receive@21", "receive@21"}));
  EXPECT_EQ(socket->ReceiveFrom(buffer.data(), 2, from, fromPort).bytes, 2u);
  read = socket->ReceiveFrom(buffer.data(), 2, from, fromPort);
  EXPECT_TRUE(read.done());
  // Done with 0 bytes is an empty datagram; an empty queue would give kWouldBlock instead.
  EXPECT_EQ(read.bytes, 0u);
  EXPECT_EQ(from, "10.0.0.5");
}

TEST_F(VirtualNetworkTest, GroupsReachOnlyPeersThatJoinedAndLostDatagramsAreRecorded) {
  RecordingEvents events(clock), otherEvents(clock);
  auto socket = Open(host, Network::SocketType::kDatagram, 0, events);
  auto onGroupPort = Open(other, Network::SocketType::kDatagram, 16388, otherEvents);
  const Bytes request = {0x5A, 0xA5};
  socket->SendTo(request.data(), 2, "230.10.10.11", 16388);
  loop.RunFor(10);
  // Sent before the peer joined, so it goes unheard, though it still counts in the record checked
  // below.
  EXPECT_TRUE(peer.heard.empty());
  network.JoinGroup("10.0.0.5", "230.10.10.11");
  socket->SendTo(request.data(), 2, "230.10.10.11", 16388);
  // Matches port 9 alone, so the group datagram queued just before still arrives.
  network.SetDropFilter([](const VirtualDatagram& d) { return d.toPort == 9; });
  socket->SendTo(request.data(), 2, "10.0.0.5", 9);
  loop.RunFor(10);
  EXPECT_EQ(peer.heard, std::vector<std::string>{"230.10.10.11:16388@11"});
  // Program sockets never join a group.
  EXPECT_EQ(otherEvents.events, std::vector<std::string>{"send@0"});
  // The record holds all three sends in order: the unheard one, the one heard at 11 and the
  // filtered one, which is kept and marked dropped.
  ASSERT_EQ(network.Datagrams().size(), 3u);
  EXPECT_FALSE(network.Datagrams()[1].dropped);
  EXPECT_TRUE(network.Datagrams()[2].dropped);

  // A port in use cannot be bound twice.
  int error = 0;
  EXPECT_FALSE(other.Create(Network::SocketType::kDatagram, 16388, otherEvents, error));
  EXPECT_EQ(error, EADDRINUSE);
}

TEST_F(VirtualNetworkTest, StreamsConnectAsThePeerAnswers) {
  struct Case {
    const char* address;
    Answer answer;
    std::vector<std::string> events;
  };
  // The refusal comes with this system's own error number.
  const std::string kRefused = "connect" + std::to_string(ECONNREFUSED) + "@1";
  const Case cases[] = {
      {"10.0.0.5", Answer::kAccept, {"connect0@1", "send@1"}},
      {"10.0.0.5", Answer::kRefuse, {kRefused}},
      {"10.0.0.5", Answer::kIgnore, {}},
      {"10.0.0.2", Answer::kAccept, {kRefused}},  // a host where nothing listens
      {"10.0.0.99", Answer::kAccept, {}},         // nobody there
  };
  // Each case builds its own clock, loop and network, so its times start from 0 and no connection
  // carries over.
  for (const Case& c : cases) {
    VirtualClock caseClock;
    VirtualEventLoop caseLoop{caseClock};
    VirtualNetwork net{caseLoop};
    EchoPeer unit;
    unit.answer = c.answer;
    net.AddPeer("10.0.0.5", &unit);
    VirtualNetworkHost& me = net.AddHost("10.0.0.1");
    net.AddHost("10.0.0.2");
    RecordingEvents events(caseClock);
    int error = 0;
    auto socket = me.Create(Network::SocketType::kStream, 0, events, error);
    ASSERT_TRUE(socket);
    // Connect gives the same result whatever the outcome will be; success or refusal arrives later
    // through OnConnect, and silence brings no event at all.
    EXPECT_EQ(socket->Connect(c.address, 9761).status, SocketStatus::kWouldBlock);
    caseLoop.RunFor(1000);
    EXPECT_EQ(events.events, c.events) << c.address;
    const Bytes line = {'h', 'i'};
    // Two events mean connected. One (refused) or none (unanswered) leaves the socket unconnected,
    // and a send must say so.
    if (c.events.size() != 2) {
      EXPECT_EQ(socket->Send(line.data(), 2).error, ENOTCONN);
    }
  }
}

TEST_F(VirtualNetworkTest, StreamDataFlowsBothWaysUntilEitherEndCloses) {
  RecordingEvents events(clock);
  auto socket = Open(host, Network::SocketType::kStream, 0, events);
  socket->Connect("10.0.0.5", 9761);
  loop.RunFor(5);
  EXPECT_EQ(peer.lastPort, 9761);
  const Bytes line = {'p', 'w', '=', '1'};
  ASSERT_EQ(socket->Send(line.data(), line.size()).bytes, 4u);
  loop.RunFor(5);
  EXPECT_EQ(peer.streamed, line);
  Bytes buffer(3);
  // The echo of 4 bytes is read in pieces of 3 and 1: unlike a datagram, a stream keeps what did
  // not fit in the buffer.
  EXPECT_EQ(socket->Receive(buffer.data(), 3).bytes, 3u);
  EXPECT_EQ(socket->Receive(buffer.data(), 3).bytes, 1u);
  EXPECT_EQ(socket->Receive(buffer.data(), 3).status, SocketStatus::kWouldBlock);

  peer.link_->CloseStream(peer.lastConnection, 10);
  loop.RunFor(20);
  // The clock stands at 10 when the close is asked for: 10 ms of requested delay and 1 ms of
  // network delay give 21.
  EXPECT_EQ(events.events.back(), "close0@21");
  SocketResult end = socket->Receive(buffer.data(), 3);
  EXPECT_TRUE(end.done());
  // Done with 0 bytes marks the end of the stream, where an open but idle one gave kWouldBlock
  // above.
  EXPECT_EQ(end.bytes, 0u);
  EXPECT_EQ(socket->Send(line.data(), 4).error, EPIPE);

  // The program's close reaches the peer.
  RecordingEvents second(clock);
  auto again = Open(host, Network::SocketType::kStream, 0, second);
  again->Connect("10.0.0.5", 9761);
  // Lets the connection come about first, so that the reset closes an established stream.
  loop.RunFor(5);
  again.reset();
  loop.RunFor(5);
  // One, not two: the stream that the peer closed itself was not reported back to it.
  EXPECT_EQ(peer.closedByProgram, 1);
}

TEST_F(VirtualNetworkTest, FaultsOfTheHost) {
  RecordingEvents events(clock);
  auto socket = Open(host, Network::SocketType::kDatagram, 0, events);
  loop.RunFor(1);
  const Bytes data = {1};
  // Arms a single failure. Error 0 means a full send buffer, so the caller sees kWouldBlock and
  // later gets OnSend; a real error number is returned as it is, with the next send working again.
  host.FailSends(1, 0);
  EXPECT_EQ(socket->SendTo(data.data(), 1, "10.0.0.5", 9).status, SocketStatus::kWouldBlock);
  loop.RunFor(1);
  EXPECT_EQ(events.events.back(), "send@1");  // room again
  host.FailSends(1, ENETUNREACH);
  EXPECT_EQ(socket->SendTo(data.data(), 1, "10.0.0.5", 9).error, ENETUNREACH);
  EXPECT_TRUE(socket->SendTo(data.data(), 1, "10.0.0.5", 9).done());
  EXPECT_EQ(socket->SendTo(data.data(), 1, "10.0.0.5", 9).status, SocketStatus::kDone);

  int error = 0;
  host.SetCreateError(EMFILE);
  EXPECT_FALSE(host.Create(Network::SocketType::kDatagram, 0, events, error));
  EXPECT_EQ(error, EMFILE);
  host.SetStartupFails(true);
  EXPECT_FALSE(host.Startup());
  // Faults are set per host, so the other one still starts.
  EXPECT_TRUE(other.Startup());

  // No notification comes to a socket closed before it was delivered.
  RecordingEvents late(clock);
  auto closed = Open(other, Network::SocketType::kDatagram, 0, late);
  // Creation had queued the first send notification; destroying the socket before the loop runs
  // must cancel it.
  closed.reset();
  loop.RunFor(5);
  EXPECT_TRUE(late.events.empty());
}

}  // namespace
}  // namespace tervane::platform
