/*
 * Simulates an IPv4 network inside one process, in virtual time. A VirtualSocket turns a program's
 * call into a change of its SocketState or a call on VirtualNetwork, which schedules the effect on
 * the clock through After and, once it lands, tells the program through Post on the event loop.
 * Simulated peers are called directly at that instant and answer through a PeerLink, along the
 * same scheduling path. The program's socket owns its state, while the network and queued work
 * hold it weakly, so nothing reaches a closed socket. Sockets refer to their network and must be
 * destroyed before it.
 */
#include "platform/virtual/virtual_network.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>

namespace tervane::platform {

struct VirtualNetwork::SocketState {
  Network::SocketType type = Network::SocketType::kDatagram;
  VirtualNetworkHost* host = nullptr;
  std::uint16_t port = 0;
  // Borrowed from the caller of Create. Post checks `open` before it uses the pointer, so the
  // handler has to live only as long as the socket.
  SocketEvents* events = nullptr;
  bool open = true;
  bool broadcast = false;

  // Datagram sockets: what has arrived and not been read.
  std::deque<VirtualDatagram> datagrams;

  // Stream sockets.
  enum class Stream { kIdle, kConnecting, kConnected, kRefused, kPeerClosed };
  // Goes from idle to connecting, then to connected or refused, and from connected to peer-closed.
  // A refused socket may connect again; an ignored request leaves it connecting.
  Stream stream = Stream::kIdle;
  int connection = 0;
  std::string peerAddress;
  std::deque<std::uint8_t> received;
};

namespace {

using SocketState = VirtualNetwork::SocketState;
using Stream = SocketState::Stream;

SocketResult Done(std::size_t bytes) {
  return {SocketStatus::kDone, bytes, 0};
}
SocketResult Failed(int error) {
  return {SocketStatus::kFailed, 0, error};
}
SocketResult WouldBlock() {
  return {SocketStatus::kWouldBlock, 0, 0};
}

}  // namespace

// A program's socket: a handle on its state, which the network keeps weakly.
class VirtualSocket final : public AsyncSocket {
 public:
  VirtualSocket(VirtualNetwork& network, std::shared_ptr<SocketState> state)
      : network_(network), state_(std::move(state)) {}
  ~VirtualSocket() override {
    // Marked closed first, so notifications already posted for this socket are skipped and its
    // port counts as free at once.
    state_->open = false;
    if (state_->type == Network::SocketType::kStream) network_.CloseFromProgram(*state_);
  }

  std::uint16_t LocalPort() const override { return state_->port; }

  SocketResult SetBroadcast(bool enabled) override {
    if (state_->type != Network::SocketType::kDatagram) return Failed(ENOPROTOOPT);
    state_->broadcast = enabled;
    return Done(0);
  }

  SocketResult SendTo(const void* data, std::size_t length, const std::string& address,
                      std::uint16_t port) override {
    if (state_->type != Network::SocketType::kDatagram) return Failed(EOPNOTSUPP);
    // Comes before the broadcast check, so a broadcast without permission still uses up one of the
    // failures asked for.
    if (std::optional<SocketResult> failure = InjectedSendFailure()) return *failure;
    if (address == VirtualNetwork::kBroadcastAddress && !state_->broadcast) return Failed(EACCES);
    VirtualDatagram datagram;
    datagram.fromAddress = state_->host->address();
    datagram.fromPort = state_->port;
    datagram.toAddress = address;
    datagram.toPort = port;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    datagram.bytes.assign(bytes, bytes + length);
    network_.SendDatagram(std::move(datagram), 0);
    return Done(length);
  }

  // Each successful call takes one whole datagram off the queue. A buffer that is too small loses
  // the rest: of 10 bytes with size 4 the caller gets 4, and the next call starts at the next
  // datagram.
  SocketResult ReceiveFrom(void* buffer, std::size_t size, std::string& fromAddress,
                           std::uint16_t& fromPort) override {
    if (state_->type != Network::SocketType::kDatagram) return Failed(EOPNOTSUPP);
    if (state_->datagrams.empty()) return WouldBlock();
    VirtualDatagram datagram = std::move(state_->datagrams.front());
    state_->datagrams.pop_front();
    const std::size_t taken = std::min(size, datagram.bytes.size());
    if (taken != 0) std::memcpy(buffer, datagram.bytes.data(), taken);
    fromAddress = datagram.fromAddress;
    fromPort = datagram.fromPort;
    return Done(taken);
  }

  // A started connect reports would-block, and OnConnect brings the answer later if there is one.
  // Idle and refused sockets reach the default branch and may start.
  SocketResult Connect(const std::string& address, std::uint16_t port) override {
    if (state_->type != Network::SocketType::kStream) return Failed(EOPNOTSUPP);
    switch (state_->stream) {
      case Stream::kConnecting:
        return Failed(EALREADY);
      case Stream::kConnected:
      case Stream::kPeerClosed:
        return Failed(EISCONN);
      default:
        break;
    }
    network_.StartConnect(state_, address, port);
    return WouldBlock();
  }

  SocketResult Send(const void* data, std::size_t length) override {
    if (state_->type != Network::SocketType::kStream) return Failed(EOPNOTSUPP);
    if (state_->stream == Stream::kPeerClosed) return Failed(EPIPE);
    if (state_->stream != Stream::kConnected) return Failed(ENOTCONN);
    if (std::optional<SocketResult> failure = InjectedSendFailure()) return *failure;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    network_.StreamToPeer(state_, std::vector<std::uint8_t>(bytes, bytes + length));
    return Done(length);
  }

  SocketResult Receive(void* buffer, std::size_t size) override {
    if (state_->type != Network::SocketType::kStream) return Failed(EOPNOTSUPP);
    // Bytes that came before the peer's close are handed out first; once they are used up, a done
    // result with 0 bytes marks the end of the stream.
    if (state_->received.empty()) {
      if (state_->stream == Stream::kPeerClosed) return Done(0);
      if (state_->stream != Stream::kConnected) return Failed(ENOTCONN);
      return WouldBlock();
    }
    const std::size_t taken = std::min(size, state_->received.size());
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::copy_n(state_->received.begin(), taken, out);
    state_->received.erase(state_->received.begin(),
                           state_->received.begin() + static_cast<std::ptrdiff_t>(taken));
    return Done(taken);
  }

 private:
  // Decides whether a send meets a fault set with FailSends; an empty result lets it go on. The
  // count belongs to the host, so all its sockets draw on it. After FailSends(2, 0) the next two
  // sends would block, with an OnSend posted for each, and the third goes through. A failed send
  // is neither delivered nor recorded.
  std::optional<SocketResult> InjectedSendFailure() {
    VirtualNetworkHost& host = *state_->host;
    if (host.sendFailures_ <= 0) return std::nullopt;
    --host.sendFailures_;
    if (host.sendError_ != 0) return Failed(host.sendError_);
    // Room comes back a moment later, as the socket layer reports it.
    network_.Post(state_, [](SocketEvents& events) { events.OnSend(); });
    return WouldBlock();
  }

  VirtualNetwork& network_;
  std::shared_ptr<SocketState> state_;
};

// The link a peer answers through.
class VirtualNetwork::PeerLink final : public VirtualNetworkPeer::Link {
 public:
  PeerLink(VirtualNetwork& network, std::string address)
      : network_(network), address_(std::move(address)) {}

  void SendDatagram(std::uint16_t fromPort, const std::string& toAddress, std::uint16_t toPort,
                    std::vector<std::uint8_t> bytes, std::uint32_t delayMs) override {
    VirtualDatagram datagram;
    datagram.fromAddress = address_;
    datagram.fromPort = fromPort;
    datagram.toAddress = toAddress;
    datagram.toPort = toPort;
    datagram.bytes = std::move(bytes);
    network_.SendDatagram(std::move(datagram), delayMs);
  }
  void SendStream(int connection, std::vector<std::uint8_t> bytes, std::uint32_t delayMs) override {
    network_.StreamFromPeer(connection, std::move(bytes), delayMs);
  }
  void CloseStream(int connection, std::uint32_t delayMs) override {
    network_.CloseFromPeer(connection, delayMs);
  }

 private:
  VirtualNetwork& network_;
  std::string address_;
};

std::unique_ptr<AsyncSocket> VirtualNetworkHost::Create(SocketType type, std::uint16_t port,
                                                        SocketEvents& events, int& error) {
  error = 0;
  if (startupFails_) {
    error = ENETDOWN;
    return nullptr;
  }
  if (createError_ != 0) {
    error = createError_;
    return nullptr;
  }
  if (port == 0) {
    // The next free port of the ephemeral range.
    for (int tries = 0; tries < 16384; ++tries) {
      // The range 49152 to 65535 holds 16384 ports, so the loop tries each once before it gives
      // up. The cursor moves on after a hit too, so a port just closed is not the next one handed
      // out.
      std::uint16_t candidate = nextEphemeralPort_;
      nextEphemeralPort_ = nextEphemeralPort_ == 65535 ? 49152 : nextEphemeralPort_ + 1;
      if (type == SocketType::kStream || !network_.PortInUse(address_, candidate)) {
        port = candidate;
        break;
      }
    }
    if (port == 0) {
      error = EADDRINUSE;
      return nullptr;
    }
  } else if (type == SocketType::kDatagram && network_.PortInUse(address_, port)) {
    error = EADDRINUSE;
    return nullptr;
  }

  auto state = std::make_shared<SocketState>();
  state->type = type;
  state->host = this;
  state->port = port;
  state->events = &events;
  network_.sockets_.push_back(state);
  // A datagram socket can send at once; the socket layer says so once.
  if (type == SocketType::kDatagram) {
    network_.Post(state, [](SocketEvents& handler) { handler.OnSend(); });
  }
  return std::make_unique<VirtualSocket>(network_, std::move(state));
}

VirtualNetwork::VirtualNetwork(VirtualEventLoop& loop) : loop_(loop) {}

// Peers are not called back: one may be gone already, and none is called by a network that is
// gone, so the link it holds is never used again.
VirtualNetwork::~VirtualNetwork() = default;

VirtualNetworkHost& VirtualNetwork::AddHost(const std::string& address) {
  hosts_.push_back(std::make_unique<VirtualNetworkHost>(*this, address));
  return *hosts_.back();
}

// The link has its own heap object, so the pointer the peer keeps stays valid when the peer list
// grows or shifts. RemovePeer clears that pointer before the link is destroyed.
void VirtualNetwork::AddPeer(const std::string& address, VirtualNetworkPeer* peer) {
  PeerEntry entry;
  entry.address = address;
  entry.peer = peer;
  entry.link = std::make_unique<PeerLink>(*this, address);
  peers_.push_back(std::move(entry));
  peer->SetLink(peers_.back().link.get());
}

void VirtualNetwork::RemovePeer(VirtualNetworkPeer* peer) {
  auto found = std::find_if(peers_.begin(), peers_.end(),
                            [peer](const PeerEntry& entry) { return entry.peer == peer; });
  if (found == peers_.end()) return;
  found->peer->SetLink(nullptr);
  peers_.erase(found);
}

// Membership is kept with the peers at the address now: a call before AddPeer has no effect, and
// RemovePeer forgets the groups.
void VirtualNetwork::JoinGroup(const std::string& address, const std::string& group) {
  for (PeerEntry& entry : peers_) {
    if (entry.address == address) entry.groups.push_back(group);
  }
}

// The conversion stops at the first dot, so only the first number counts: 224 and 239 are groups,
// 240 is not. Text without a leading number gives 0.
bool VirtualNetwork::IsGroupAddress(const std::string& address) {
  const int first = std::atoi(address.c_str());
  return first >= 224 && first <= 239;
}

VirtualNetwork::PeerEntry* VirtualNetwork::PeerAt(const std::string& address) {
  for (PeerEntry& entry : peers_) {
    if (entry.address == address) return &entry;
  }
  return nullptr;
}

bool VirtualNetwork::PortInUse(const std::string& address, std::uint16_t port) const {
  for (const auto& weak : sockets_) {
    std::shared_ptr<SocketState> socket = weak.lock();
    if (socket && socket->open && socket->type == Network::SocketType::kDatagram &&
        socket->port == port && socket->host->address() == address) {
      return true;
    }
  }
  return false;
}

// The delays are added in 64 bits: 1 + 20 gives 21 ms, and 1 + 4294967295 gives 4294967296 instead
// of wrapping to 0. Actions capture the network as a bare pointer, so the liveness check must come
// first.
void VirtualNetwork::After(std::uint32_t delayMs, std::function<void()> action) {
  std::weak_ptr<bool> alive = alive_;
  clock().ScheduleAfter(std::uint64_t{delayMs_} + delayMs, [alive, action = std::move(action)] {
    if (!alive.expired()) action();
  });
}

// Goes through the loop so that a handler does not run in the middle of the socket call or
// delivery that caused it. The state is looked up again when the call runs, since the socket may
// have closed meanwhile.
void VirtualNetwork::Post(const std::shared_ptr<SocketState>& socket,
                          std::function<void(SocketEvents&)> call) {
  std::weak_ptr<SocketState> weak = socket;
  std::weak_ptr<bool> alive = alive_;
  loop_.Post([weak, alive, call = std::move(call)] {
    std::shared_ptr<SocketState> held = weak.lock();
    if (!alive.expired() && held && held->open) call(*held->events);
  });
}

void VirtualNetwork::SendDatagram(VirtualDatagram datagram, std::uint32_t extraDelayMs) {
  datagram.dropped = drop_ && drop_(datagram);
  // Recorded before the drop test, so lost datagrams are kept too. One that later finds nobody at
  // its address stays recorded as not dropped.
  datagrams_.push_back(datagram);
  if (datagram.dropped) return;
  After(extraDelayMs, [this, datagram = std::move(datagram)] { Deliver(datagram); });
}

void VirtualNetwork::Deliver(const VirtualDatagram& datagram) {
  const bool broadcast = datagram.toAddress == kBroadcastAddress;
  const bool group = IsGroupAddress(datagram.toAddress);

  // Pruning comes first, which is why the loop below can use each locked socket without a null
  // check; nothing in between can close one.
  std::erase_if(sockets_, [](const std::weak_ptr<SocketState>& weak) {
    std::shared_ptr<SocketState> socket = weak.lock();
    return !socket || !socket->open;
  });
  // Copies: a handler may open or close sockets, or add peers, while this runs.
  std::vector<std::shared_ptr<SocketState>> receivers;
  if (!group) {
    for (const auto& weak : sockets_) {
      std::shared_ptr<SocketState> socket = weak.lock();
      if (socket->type != Network::SocketType::kDatagram || socket->port != datagram.toPort) {
        continue;
      }
      // A broadcast reaches the port on all hosts, including the sending socket if it is bound to
      // that port.
      if (broadcast || socket->host->address() == datagram.toAddress) receivers.push_back(socket);
    }
  }
  for (const std::shared_ptr<SocketState>& socket : receivers) {
    socket->datagrams.push_back(datagram);
    Post(socket, [](SocketEvents& events) { events.OnReceive(); });
  }

  std::vector<VirtualNetworkPeer*> peers;
  for (const PeerEntry& entry : peers_) {
    // A peer does not hear what is sent from its own address to that same address, but it does
    // hear its own broadcasts and datagrams to a group it joined.
    if (entry.address == datagram.fromAddress && !broadcast && !group) continue;
    const bool joined = std::find(entry.groups.begin(), entry.groups.end(), datagram.toAddress) !=
                        entry.groups.end();
    if (broadcast || (group && joined) || entry.address == datagram.toAddress) {
      peers.push_back(entry.peer);
    }
  }
  const std::uint64_t now = clock().NowMs();
  for (VirtualNetworkPeer* peer : peers) {
    // A peer that left meanwhile hears nothing.
    auto present = std::find_if(peers_.begin(), peers_.end(),
                                [peer](const PeerEntry& entry) { return entry.peer == peer; });
    if (present != peers_.end()) peer->OnDatagram(datagram, now);
  }
}

void VirtualNetwork::StartConnect(const std::shared_ptr<SocketState>& socket,
                                  const std::string& address, std::uint16_t port) {
  socket->stream = Stream::kConnecting;
  socket->peerAddress = address;
  socket->connection = nextConnection_++;
  std::weak_ptr<SocketState> weak = socket;
  After(0, [this, weak, address, port] {
    std::shared_ptr<SocketState> held = weak.lock();
    // The program may have closed the socket during the delay; then the peer is never asked.
    if (!held || !held->open || held->stream != Stream::kConnecting) return;
    // Ignoring is the starting value, so an address with nobody on it leaves the socket
    // connecting, and a further Connect on it gives EALREADY.
    VirtualNetworkPeer::ConnectAnswer answer = VirtualNetworkPeer::ConnectAnswer::kIgnore;
    if (PeerEntry* entry = PeerAt(address)) {
      answer = entry->peer->OnConnectRequest(held->connection, port, clock().NowMs());
    } else {
      const bool hostThere =
          std::any_of(hosts_.begin(), hosts_.end(),
                      [&address](const auto& host) { return host->address() == address; });
      if (hostThere) answer = VirtualNetworkPeer::ConnectAnswer::kRefuse;
    }
    switch (answer) {
      case VirtualNetworkPeer::ConnectAnswer::kAccept:
        // The state changes before the notifications are posted, so a handler that sends from
        // OnConnect finds the socket connected.
        held->stream = Stream::kConnected;
        Post(held, [](SocketEvents& events) { events.OnConnect(0); });
        Post(held, [](SocketEvents& events) { events.OnSend(); });
        break;
      case VirtualNetworkPeer::ConnectAnswer::kRefuse:
        held->stream = Stream::kRefused;
        Post(held, [](SocketEvents& events) { events.OnConnect(ECONNREFUSED); });
        break;
      case VirtualNetworkPeer::ConnectAnswer::kIgnore:
        break;
    }
  });
}

void VirtualNetwork::StreamToPeer(const std::shared_ptr<SocketState>& socket,
                                  std::vector<std::uint8_t> bytes) {
  // Copied out of the socket, which may be gone when the bytes arrive: data sent just before a
  // close still reaches the peer.
  const int connection = socket->connection;
  const std::string address = socket->peerAddress;
  After(0, [this, connection, address, bytes = std::move(bytes)] {
    if (PeerEntry* entry = PeerAt(address)) {
      entry->peer->OnStreamData(connection, bytes, clock().NowMs());
    }
  });
}

void VirtualNetwork::StreamFromPeer(int connection, std::vector<std::uint8_t> bytes,
                                    std::uint32_t delayMs) {
  After(delayMs, [this, connection, bytes = std::move(bytes)] {
    for (const auto& weak : sockets_) {
      std::shared_ptr<SocketState> socket = weak.lock();
      // What lands after a close from either side is discarded. Connection numbers are handed out
      // once each, so at most one socket matches.
      if (!socket || !socket->open || socket->connection != connection ||
          socket->stream != Stream::kConnected) {
        continue;
      }
      socket->received.insert(socket->received.end(), bytes.begin(), bytes.end());
      Post(socket, [](SocketEvents& events) { events.OnReceive(); });
    }
  });
}

void VirtualNetwork::CloseFromPeer(int connection, std::uint32_t delayMs) {
  After(delayMs, [this, connection] {
    for (const auto& weak : sockets_) {
      std::shared_ptr<SocketState> socket = weak.lock();
      if (!socket || !socket->open || socket->connection != connection ||
          socket->stream != Stream::kConnected) {
        continue;
      }
      // Bytes already received stay in place, so the program can still read them after OnClose.
      socket->stream = Stream::kPeerClosed;
      Post(socket, [](SocketEvents& events) { events.OnClose(0); });
    }
  });
}

void VirtualNetwork::CloseFromProgram(SocketState& socket) {
  // The peer hears nothing if it closed first, refused the connection, or has not answered yet.
  if (socket.stream != Stream::kConnected) return;
  const int connection = socket.connection;
  const std::string address = socket.peerAddress;
  // Waits for the same network delay as StreamToPeer, so while that delay is unchanged the close
  // is never due before data sent earlier.
  After(0, [this, connection, address] {
    if (PeerEntry* entry = PeerAt(address)) {
      entry->peer->OnStreamClosed(connection, clock().NowMs());
    }
  });
}

}  // namespace tervane::platform
