#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/network.h"
#include "platform/win32/win32_event_loop.h"

namespace tervane::platform {

// A Winsock socket whose network events (WSAEventSelect) set an event of its own that the loop
// watches, so its notifications come from the loop between its other events, in nested runs
// too. Winsock's own re-enabling rules are the window socket layer's:
// - OnReceive comes once when something is waiting, and again only after the owner has called
//   Receive or ReceiveFrom (whatever that call returned);
// - OnSend comes once after creation (datagram) or connection (stream), and again only after a
//   send that would have blocked, once there is room;
// - OnConnect ends a connect that returned kWouldBlock; OnSend follows when it connected;
// - OnClose comes once, after the data that came before the peer's end has been offered (the
//   owner has read since the last OnReceive), or for a broken connection; after it the socket
//   is silent.
// Error numbers are the WSA codes. A datagram longer than the buffer gives its first bytes (the
// rest is lost), and a port-unreachable report for an earlier datagram is not a failed receive.
class Win32Socket final : public AsyncSocket {
 public:
  ~Win32Socket() override;
  Win32Socket(const Win32Socket&) = delete;
  Win32Socket& operator=(const Win32Socket&) = delete;

  std::uint16_t LocalPort() const override;
  SocketResult SetBroadcast(bool enabled) override;
  SocketResult SendTo(const void* data, std::size_t length, const std::string& address,
                      std::uint16_t port) override;
  SocketResult ReceiveFrom(void* buffer, std::size_t size, std::string& fromAddress,
                           std::uint16_t& fromPort) override;
  SocketResult Connect(const std::string& address, std::uint16_t port) override;
  SocketResult Send(const void* data, std::size_t length) override;
  SocketResult Receive(void* buffer, std::size_t size) override;

 private:
  friend class Win32Network;
  struct Alive {};

  // `socket` is a SOCKET, `event` a WSAEVENT; the socket takes both.
  Win32Socket(Win32EventLoop& loop, std::uintptr_t socket, void* event, bool stream,
              SocketEvents& events);
  void OnSignalled();
  // The stream's end, once receiving is enabled: the data still waiting first (OnReceive),
  // then OnClose.
  void CheckClose();
  void NotifyClose(int error);
  // The owner has read: a close that waits on that is looked at again from the loop.
  void ReceiveCalled();

  Win32EventLoop& loop_;
  std::uintptr_t socket_;
  void* event_;
  bool stream_;
  SocketEvents& events_;
  Win32EventLoop::HandleId watch_ = 0;
  bool connecting_ = false;
  bool ended_ = false;  // the stream's close was reported, or its connect failed
  // Whether OnReceive may come: cleared when it comes, set by every Receive or ReceiveFrom.
  bool readArmed_ = true;
  bool closeSeen_ = false;  // Winsock reported the stream's end, not yet passed on
  int closeError_ = 0;
  std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
};

// The machine's IPv4 sockets through Winsock 2 on a program's Win32 event loop.
class Win32Network final : public Network {
 public:
  explicit Win32Network(Win32EventLoop& loop) : loop_(loop) {}
  ~Win32Network() override;
  Win32Network(const Win32Network&) = delete;
  Win32Network& operator=(const Win32Network&) = delete;

  // WSAStartup for Winsock 2.2; once started, later calls say true at once.
  bool Startup() override;
  std::unique_ptr<AsyncSocket> Create(SocketType type, std::uint16_t port, SocketEvents& events,
                                      int& error) override;

 private:
  Win32EventLoop& loop_;
  bool started_ = false;
};

}  // namespace tervane::platform
