#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/event_loop.h"
#include "platform/network.h"

namespace tervane::platform {

// A non-blocking BSD socket whose readiness the event loop watches (through the EventLoop
// interface alone, so the terminal's poll() loop and the Qt loop serve it alike).
//
// Notifications follow the window socket layer's re-enabling rules, which also keep a
// level-triggered loop from spinning on data nobody takes:
// - OnReceive comes once when something is waiting, and again only after the owner has called
//   Receive or ReceiveFrom (whatever that call returned);
// - OnSend comes once after creation (datagram) or connection (stream), and again only after a
//   send that would have blocked, once there is room;
// - OnConnect ends a connect that returned kWouldBlock; OnSend follows when it connected;
// - OnClose comes once, when the loop finds the peer's end of stream or a broken connection
//   while receiving is enabled; after it the socket is silent.
// A zero-length datagram is a datagram: OnReceive, then kDone with 0 bytes.
class PosixSocket final : public AsyncSocket {
 public:
  ~PosixSocket() override;
  PosixSocket(const PosixSocket&) = delete;
  PosixSocket& operator=(const PosixSocket&) = delete;

  std::uint16_t LocalPort() const override;
  SocketResult SetBroadcast(bool enabled) override;
  SocketResult SendTo(const void* data, std::size_t length, const std::string& address,
                      std::uint16_t port) override;
  SocketResult ReceiveFrom(void* buffer, std::size_t size, std::string& fromAddress,
                           std::uint16_t& fromPort) override;
  SocketResult Connect(const std::string& address, std::uint16_t port) override;
  SocketResult Send(const void* data, std::size_t length) override;
  SocketResult Receive(void* buffer, std::size_t size) override;

  // Datagram sockets: receives what is sent to `group` on the interface that holds
  // `interfaceAddress` (0: 0.0.0.0, the system's choice). 0, or the error number.
  int JoinGroup(const std::string& group, const std::string& interfaceAddress);

  int fd() const { return fd_; }

 private:
  friend class PosixNetwork;
  friend class PosixListener;
  struct Alive {};

  PosixSocket(EventLoop& loop, int fd, bool stream, bool connected, SocketEvents& events);
  void OnReady(unsigned events);
  // Reads the stream's state without taking data: OnReceive for data, OnClose for its end.
  void CheckStream();
  void NotifyClose(int error);
  // Watches what the armed notifications need, re-registering only when that changes.
  void UpdateWatch();

  EventLoop& loop_;
  int fd_;
  bool stream_;
  SocketEvents& events_;
  bool connecting_ = false;
  bool connected_ = false;
  bool ended_ = false;  // the stream's close was reported (or it never connected)
  bool readArmed_ = true;
  bool writeArmed_;
  EventLoop::WatchId watch_ = 0;
  unsigned watchedEvents_ = 0;
  std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
};

// A stream socket listening on one address; the simulator's units take connections with it.
class PosixListener final {
 public:
  ~PosixListener();
  PosixListener(const PosixListener&) = delete;
  PosixListener& operator=(const PosixListener&) = delete;

  // The next waiting connection, as a connected socket reporting to `events`; null when none
  // is waiting (`error` 0) or accept failed (`error` set). `onAccept` comes again after a call.
  std::unique_ptr<PosixSocket> Accept(SocketEvents& events, std::string& peerAddress,
                                      std::uint16_t& peerPort, int& error);
  // Refuses the next waiting connection: the peer's connection is reset.
  void Refuse();

 private:
  friend class PosixNetwork;
  PosixListener(EventLoop& loop, int fd, std::function<void()> onAccept);
  void Arm();

  EventLoop& loop_;
  int fd_;
  std::function<void()> onAccept_;
  EventLoop::WatchId watch_ = 0;
};

// The machine's IPv4 sockets on a program's event loop.
class PosixNetwork final : public Network {
 public:
  explicit PosixNetwork(EventLoop& loop) : loop_(loop) {}

  bool Startup() override { return true; }
  std::unique_ptr<AsyncSocket> Create(SocketType type, std::uint16_t port, SocketEvents& events,
                                      int& error) override;

  // A socket bound to `address` ("0.0.0.0": every local address) and `port`. Datagram sockets
  // share their port with other sockets that ask the same (SO_REUSEADDR), as units on one
  // machine share the discovery and bootloader ports.
  std::unique_ptr<PosixSocket> CreateBound(SocketType type, const std::string& address,
                                           std::uint16_t port, SocketEvents& events, int& error);
  // Listens for stream connections on `address`:`port`; `onAccept` (from the loop) says that
  // a connection is waiting. Null with `error` set when it cannot listen.
  std::unique_ptr<PosixListener> Listen(const std::string& address, std::uint16_t port,
                                        std::function<void()> onAccept, int& error);

 private:
  EventLoop& loop_;
};

}  // namespace tervane::platform
