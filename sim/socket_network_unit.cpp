/*
 * Carries a simulated unit's traffic over real UDP and TCP sockets, all driven by one event loop.
 * Incoming datagrams and stream bytes are read until a socket has no more, and passed to the unit
 * with the current time. What the unit sends or closes comes back as delayed actions, queued by
 * due time and served by a single timer. Connections go by number, and a delayed action looks its
 * number up again when it runs, since the connection may be gone by then.
 */
#include "sim/socket_network_unit.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace tervane::sim {
namespace {

// Two hex digits a byte, single spaces between: {0x01, 0xAB} gives "01 AB", and no bytes give an
// empty text.
std::string ShownBytes(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", b);
    out += hex;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// Socket events handed to a function (the unit's UDP sockets only need to hear of data).
class ReceiveEvents final : public platform::SocketEvents {
 public:
  std::function<void()> onReceive;
  void OnReceive() override {
    if (onReceive) onReceive();
  }
};

}  // namespace

// The sockets are declared after the event receivers they were created with, so they are destroyed
// before them.
struct SocketNetworkUnit::Port {
  std::uint16_t number = 0;
  ReceiveEvents anyEvents;
  ReceiveEvents ownEvents;
  std::unique_ptr<platform::PosixSocket> any;  // 0.0.0.0:number
  std::unique_ptr<platform::PosixSocket> own;  // the unit's address:number
};

struct SocketNetworkUnit::Connection final : platform::SocketEvents {
  Connection(SocketNetworkUnit& unit, int id) : unit(unit), id(id) {}
  void OnReceive() override { unit.TakeStream(*this); }
  // The unit hears of the end first. DropConnection then destroys this very object, so it has to
  // stay the last statement.
  void OnClose(int error) override {
    unit.Log("tcp: connection " + std::to_string(id) + " closed by the peer (" +
             std::to_string(error) + ")");
    unit.unit_.OnStreamClosed(id, unit.Now());
    unit.DropConnection(id);
  }

  SocketNetworkUnit& unit;
  int id;
  std::unique_ptr<platform::PosixSocket> socket;
};

SocketNetworkUnit::SocketNetworkUnit(platform::EventLoop& loop, platform::PosixNetwork& network,
                                     SimulatedNetworkUnit& unit)
    : loop_(loop), network_(network), unit_(unit), address_(unit.config().address) {
  sendTimer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (sendTimer_ >= 0) {
    sendWatch_ = loop_.Watch(sendTimer_, platform::EventLoop::kReadable, [this](unsigned) {
      std::uint64_t expirations = 0;
      // Reading takes the expiration count; unread, the descriptor would stay readable. The result
      // does not matter, as RunDue goes by the clock.
      [[maybe_unused]] const ssize_t n = read(sendTimer_, &expirations, sizeof expirations);
      RunDue();
    });
  }
}

// The unit loses its link first, so that it no longer calls into an object being destroyed. The
// watch goes before its descriptor is closed, because the system may give the same number to the
// next file opened.
SocketNetworkUnit::~SocketNetworkUnit() {
  unit_.SetLink(nullptr);
  if (sendWatch_ != 0) loop_.Unwatch(sendWatch_);
  if (sendTimer_ >= 0) close(sendTimer_);
}

bool SocketNetworkUnit::Start(std::string& error) {
  if (!OpenPort(SimulatedNetworkUnit::kDiscoveryPort, nullptr, error) ||
      !OpenPort(SimulatedNetworkUnit::kUnitPort, SimulatedNetworkUnit::kGroup, error)) {
    return false;
  }
  // Without a listener the unit is never asked about a connection.
  if (!unit_.faults().refuseTcp) {
    int code = 0;
    listener_ = network_.Listen(
        address_, SimulatedNetworkUnit::kCommandPort, [this] { AcceptConnection(); }, code);
    if (!listener_) {
      error = "cannot listen on " + address_ + ":" +
              std::to_string(SimulatedNetworkUnit::kCommandPort) + " (error " +
              std::to_string(code) + ")";
      return false;
    }
  }
  // Set last, so a failed Start does not give the unit this link.
  unit_.SetLink(this);
  return true;
}

// Opens the port twice, on every address and on the unit's own, because which socket a datagram
// arrives on is what tells its destination. If either socket or the group membership fails, the
// local Port is destroyed and ports_ stays as it was.
bool SocketNetworkUnit::OpenPort(std::uint16_t number, const char* group, std::string& error) {
  auto port = std::make_unique<Port>();
  port->number = number;
  int code = 0;
  const auto type = platform::Network::SocketType::kDatagram;
  port->any = network_.CreateBound(type, "0.0.0.0", number, port->anyEvents, code);
  if (port->any) port->own = network_.CreateBound(type, address_, number, port->ownEvents, code);
  if (!port->any || !port->own) {
    error = "cannot open UDP port " + std::to_string(number) + " on " + address_ + " (error " +
            std::to_string(code) + ")";
    return false;
  }
  if (group) {
    code = port->any->JoinGroup(group, address_);
    if (code != 0) {
      error = std::string("cannot join ") + group + " on the interface of " + address_ +
              " (error " + std::to_string(code) + ")";
      return false;
    }
  }
  // What comes to every address was sent to the broadcast address or to the group.
  const std::string anyDestination = group ? group : "255.255.255.255";
  // The handlers keep a reference to the Port itself, which stays where it is on the heap when the
  // pointer moves into ports_.
  Port& kept = *port;
  port->anyEvents.onReceive = [this, &kept, anyDestination] {
    TakeDatagrams(kept, *kept.any, anyDestination);
  };
  port->ownEvents.onReceive = [this, &kept] { TakeDatagrams(kept, *kept.own, address_); };
  ports_[number] = std::move(port);
  return true;
}

void SocketNetworkUnit::TakeDatagrams(Port& port, platform::PosixSocket& socket,
                                      const std::string& toAddress) {
  for (;;) {
    std::uint8_t buffer[4096];
    platform::VirtualDatagram datagram;
    const platform::SocketResult got =
        socket.ReceiveFrom(buffer, sizeof buffer, datagram.fromAddress, datagram.fromPort);
    if (!got.done()) return;
    datagram.toAddress = toAddress;
    datagram.toPort = port.number;
    datagram.bytes.assign(buffer, buffer + got.bytes);
    Log("udp " + std::to_string(port.number) + " from " + datagram.fromAddress + ":" +
        std::to_string(datagram.fromPort) + ": " + ShownBytes(datagram.bytes));
    unit_.OnDatagram(datagram, Now());
    Active();
  }
}

void SocketNetworkUnit::AcceptConnection() {
  // The number is used up even if the connection is refused or fails, so a late action for an old
  // number cannot reach a newer connection.
  const int id = nextConnection_++;
  switch (unit_.OnConnectRequest(id, SimulatedNetworkUnit::kCommandPort, Now())) {
    case platform::VirtualNetworkPeer::ConnectAnswer::kRefuse:
      Log("tcp: connection refused");
      listener_->Refuse();
      return;
    case platform::VirtualNetworkPeer::ConnectAnswer::kIgnore:
      // Left waiting: the listener says nothing more until it is asked again.
      Log("tcp: connection left unanswered");
      return;
    case platform::VirtualNetworkPeer::ConnectAnswer::kAccept:
      break;
  }
  auto connection = std::make_unique<Connection>(*this, id);
  std::string peer;
  std::uint16_t peerPort = 0;
  int code = 0;
  connection->socket = listener_->Accept(*connection, peer, peerPort, code);
  if (!connection->socket) {
    Log("tcp: accept failed (" + std::to_string(code) + ")");
    return;
  }
  Log("tcp: connection " + std::to_string(id) + " from " + peer + ":" + std::to_string(peerPort));
  Active();
  connections_[id] = std::move(connection);
}

void SocketNetworkUnit::TakeStream(Connection& connection) {
  // Copied because the connection may be destroyed inside the loop, while its number is still
  // needed to find that out.
  const int id = connection.id;
  for (;;) {
    std::uint8_t buffer[4096];
    const platform::SocketResult got = connection.socket->Receive(buffer, sizeof buffer);
    if (got.status == platform::SocketStatus::kWouldBlock) return;
    if (!got.done() || got.bytes == 0) {
      // The end of the stream; OnClose would say the same on the next round.
      Log("tcp: connection " + std::to_string(id) + " ended");
      unit_.OnStreamClosed(id, Now());
      DropConnection(id);
      return;
    }
    std::vector<std::uint8_t> bytes(buffer, buffer + got.bytes);
    Log("tcp " + std::to_string(id) + ": " + ShownBytes(bytes));
    Active();
    unit_.OnStreamData(id, bytes, Now());
    // The unit may have closed the connection meanwhile (it never does at once, but may).
    if (connections_.count(id) == 0) return;
  }
}

// Destroys the Connection and its socket, so a reference to it is dead afterwards. An unknown
// number does nothing.
void SocketNetworkUnit::DropConnection(int id) {
  connections_.erase(id);
}

void SocketNetworkUnit::SendDatagram(std::uint16_t fromPort, const std::string& toAddress,
                                     std::uint16_t toPort, std::vector<std::uint8_t> bytes,
                                     std::uint32_t delayMs) {
  Schedule(delayMs, [this, fromPort, toAddress, toPort, bytes = std::move(bytes)] {
    auto port = ports_.find(fromPort);
    if (port == ports_.end()) return;
    // Sent from the unit's own socket, so the receiver sees the unit's address and this port as
    // the source.
    const platform::SocketResult sent =
        port->second->own->SendTo(bytes.data(), bytes.size(), toAddress, toPort);
    Log("udp " + std::to_string(fromPort) + " to " + toAddress + ":" + std::to_string(toPort) +
        (sent.done() ? ": " : " failed (" + std::to_string(sent.error) + "): ") +
        ShownBytes(bytes));
    Active();
  });
}

void SocketNetworkUnit::SendStream(int connection, std::vector<std::uint8_t> bytes,
                                   std::uint32_t delayMs) {
  Schedule(delayMs, [this, connection, bytes = std::move(bytes)] {
    auto found = connections_.find(connection);
    if (found == connections_.end()) return;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const platform::SocketResult sent =
          found->second->socket->Send(bytes.data() + done, bytes.size() - done);
      // An answer of a few bytes finds room; if not, its rest is lost as on a broken line.
      if (!sent.done()) break;
      done += sent.bytes;
    }
    Log("tcp " + std::to_string(connection) + " sent " + std::to_string(done) + " of " +
        std::to_string(bytes.size()) + ": " + ShownBytes(bytes));
    Active();
  });
}

// The unit asked for this close itself, so OnStreamClosed is not called as it is when the peer
// ends the stream.
void SocketNetworkUnit::CloseStream(int connection, std::uint32_t delayMs) {
  Schedule(delayMs, [this, connection] {
    if (connections_.count(connection) == 0) return;
    Log("tcp: connection " + std::to_string(connection) + " closed by the unit");
    DropConnection(connection);
    Active();
  });
}

// With a delay of 0 the action normally runs before this returns, so a unit answering from within
// OnDatagram or OnStreamData can send while that call is still going on.
void SocketNetworkUnit::Schedule(std::uint32_t delayMs, std::function<void()> action) {
  scheduled_.emplace(Now() + delayMs, std::move(action));
  RunDue();
}

void SocketNetworkUnit::RunDue() {
  // Without the timer descriptor, whatever falls due within the loop's shortest timer period
  // goes now.
  const std::uint64_t early = sendWatch_ != 0 ? 0 : platform::EventLoop::kMinTimerPeriodMs - 1;
  while (!scheduled_.empty() && scheduled_.begin()->first <= Now() + early) {
    // Taken out of the queue before it runs: the action may call Schedule, which enters RunDue
    // again and changes the queue.
    std::function<void()> action = std::move(scheduled_.begin()->second);
    scheduled_.erase(scheduled_.begin());
    action();
  }
  const std::uint64_t due = scheduled_.empty() ? 0 : scheduled_.begin()->first;
  if (sendWatch_ != 0) {
    // An absolute instant of the same clock as Now(); zero disarms it.
    itimerspec at{};
    // Whole seconds and the rest in nanoseconds: 12345 ms becomes 12 s and 345000000 ns.
    at.it_value.tv_sec = static_cast<time_t>(due / 1000);
    at.it_value.tv_nsec = static_cast<long>(due % 1000) * 1000000L;
    timerfd_settime(sendTimer_, TFD_TIMER_ABSTIME, &at, nullptr);
    return;
  }
  if (scheduled_.empty()) {
    loop_.KillTimer(kSendTimerId);
    return;
  }
  const std::uint64_t now = Now();
  // The clock may have passed the due time since the loop ended. With due 1000 and now 1003 the
  // unsigned difference would wrap to a huge delay, so 0 is used.
  loop_.SetTimer(kSendTimerId, static_cast<std::uint32_t>(due > now ? due - now : 0),
                 [this](platform::EventLoop::TimerId) { RunDue(); });
}

void SocketNetworkUnit::Log(const std::string& line) {
  if (log_) log_(line);
}

void SocketNetworkUnit::Active() {
  if (onActivity_) onActivity_();
}

}  // namespace tervane::sim
