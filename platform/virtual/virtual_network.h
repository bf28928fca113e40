#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/network.h"
#include "platform/virtual/virtual_event_loop.h"

namespace tervane::platform {

// One datagram as it crossed the simulated network.
struct VirtualDatagram {
  std::string fromAddress;
  std::uint16_t fromPort = 0;
  std::string toAddress;
  std::uint16_t toPort = 0;
  std::vector<std::uint8_t> bytes;
  bool dropped = false;  // lost on the way (a fault a test asked for)
};

// What sits on a simulated host that is not the program: a simulated unit. It hears what reaches
// its address at the instant it arrives, and answers through the link it was given, like a
// VirtualHidPeer through its sender.
class VirtualNetworkPeer {
 public:
  // How a peer sends; each delivery lands `delayMs` after the call, plus the network's delay.
  class Link {
   public:
    virtual ~Link() = default;
    virtual void SendDatagram(std::uint16_t fromPort, const std::string& toAddress,
                              std::uint16_t toPort, std::vector<std::uint8_t> bytes,
                              std::uint32_t delayMs) = 0;
    // Data on an accepted stream connection, and its close.
    virtual void SendStream(int connection, std::vector<std::uint8_t> bytes,
                            std::uint32_t delayMs) = 0;
    virtual void CloseStream(int connection, std::uint32_t delayMs) = 0;
  };

  // What a peer does with a connection request: accept it, refuse it (the other side hears
  // ECONNREFUSED), or never answer (the other side waits for ever).
  enum class ConnectAnswer { kAccept, kRefuse, kIgnore };

  virtual ~VirtualNetworkPeer() = default;

  // The link, given when the peer joins the network (null when it leaves).
  virtual void SetLink(Link* link) = 0;
  // A datagram to the peer's address (any port), to the broadcast address, or to a group that
  // the peer's host joined.
  virtual void OnDatagram(const VirtualDatagram& datagram, std::uint64_t nowMs) = 0;
  virtual ConnectAnswer OnConnectRequest(int connection, std::uint16_t port,
                                         std::uint64_t nowMs) = 0;
  virtual void OnStreamData(int connection, const std::vector<std::uint8_t>& bytes,
                            std::uint64_t nowMs) = 0;
  // The program closed its end of an accepted connection.
  virtual void OnStreamClosed(int connection, std::uint64_t nowMs) = 0;
};

class VirtualNetwork;

// A host of the simulated network on which the program runs: its Network opens sockets on the
// host's address.
class VirtualNetworkHost final : public Network {
 public:
  VirtualNetworkHost(VirtualNetwork& network, std::string address)
      : network_(network), address_(std::move(address)) {}

  const std::string& address() const { return address_; }

  // Faults: the socket layer cannot be started; creations fail with `error` (0: they succeed);
  // the next `count` sends (datagram or stream) fail with `error`, or would block when `error`
  // is 0 (an OnSend follows each).
  void SetStartupFails(bool fails) { startupFails_ = fails; }
  void SetCreateError(int error) { createError_ = error; }
  void FailSends(int count, int error) {
    sendFailures_ = count;
    sendError_ = error;
  }

  bool Startup() override { return !startupFails_; }
  std::unique_ptr<AsyncSocket> Create(SocketType type, std::uint16_t port, SocketEvents& events,
                                      int& error) override;

 private:
  friend class VirtualNetwork;
  friend class VirtualSocket;

  VirtualNetwork& network_;
  std::string address_;
  bool startupFails_ = false;
  int createError_ = 0;
  int sendFailures_ = 0;
  int sendError_ = 0;
  std::uint16_t nextEphemeralPort_ = 49152;
};

// A simulated IPv4 network in virtual time on a VirtualEventLoop. Program hosts open sockets;
// peers (simulated units) sit on addresses of their own. Everything sent arrives after the
// network's delay (1 ms unless set) plus the sender's own delay:
// - a datagram to an address reaches the socket bound to its port there, or the peer there;
//   to 255.255.255.255 every socket bound to its port on any host and every peer; to a group
//   address (224.0.0.0 to 239.255.255.255) every peer whose host joined the group (program
//   sockets never join);
// - a connect to a peer's address is answered by the peer; to a program host's address it is
//   refused (nothing listens there); to an address where nobody is it is never answered.
// Data and events land at their instant; the sockets' notifications are then posted on the loop.
class VirtualNetwork {
 public:
  explicit VirtualNetwork(VirtualEventLoop& loop);
  ~VirtualNetwork();
  VirtualNetwork(const VirtualNetwork&) = delete;
  VirtualNetwork& operator=(const VirtualNetwork&) = delete;

  // A host for a program; it lives as long as the network.
  VirtualNetworkHost& AddHost(const std::string& address);
  // The peer (not owned) sits at `address` until RemovePeer; it must outlive its presence.
  void AddPeer(const std::string& address, VirtualNetworkPeer* peer);
  void RemovePeer(VirtualNetworkPeer* peer);
  void JoinGroup(const std::string& address, const std::string& group);

  void SetDelay(std::uint32_t delayMs) { delayMs_ = delayMs; }
  // A datagram for which `drop` holds is lost on the way.
  void SetDropFilter(std::function<bool(const VirtualDatagram&)> drop) { drop_ = std::move(drop); }

  // Every datagram sent on the network, in order of sending, the lost ones marked.
  const std::vector<VirtualDatagram>& Datagrams() const { return datagrams_; }

  static bool IsGroupAddress(const std::string& address);
  static constexpr char kBroadcastAddress[] = "255.255.255.255";

  struct SocketState;
  struct Connection;

 private:
  friend class VirtualNetworkHost;
  friend class VirtualSocket;
  class PeerLink;

  struct PeerEntry {
    std::string address;
    VirtualNetworkPeer* peer = nullptr;
    std::unique_ptr<PeerLink> link;
    std::vector<std::string> groups;
  };

  VirtualClock& clock() { return loop_.virtualClock(); }
  // Sends a datagram: records it and, unless it is lost, delivers it after the delays.
  void SendDatagram(VirtualDatagram datagram, std::uint32_t extraDelayMs);
  void Deliver(const VirtualDatagram& datagram);
  void Post(const std::shared_ptr<SocketState>& socket, std::function<void(SocketEvents&)> call);
  bool PortInUse(const std::string& address, std::uint16_t port) const;
  PeerEntry* PeerAt(const std::string& address);
  // Runs `action` after `delayMs` plus the network's delay, unless the network is gone by then.
  void After(std::uint32_t delayMs, std::function<void()> action);

  // Stream sockets.
  void StartConnect(const std::shared_ptr<SocketState>& socket, const std::string& address,
                    std::uint16_t port);
  void StreamToPeer(const std::shared_ptr<SocketState>& socket, std::vector<std::uint8_t> bytes);
  void StreamFromPeer(int connection, std::vector<std::uint8_t> bytes, std::uint32_t delayMs);
  void CloseFromPeer(int connection, std::uint32_t delayMs);
  void CloseFromProgram(SocketState& socket);

  VirtualEventLoop& loop_;
  std::uint32_t delayMs_ = 1;
  std::function<bool(const VirtualDatagram&)> drop_;
  std::vector<std::unique_ptr<VirtualNetworkHost>> hosts_;
  std::vector<PeerEntry> peers_;
  // Program sockets, open or closed (closed ones are skipped and pruned).
  std::vector<std::weak_ptr<SocketState>> sockets_;
  std::vector<VirtualDatagram> datagrams_;
  int nextConnection_ = 1;
  // Dies with the network: scheduled deliveries check it before they act.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tervane::platform
