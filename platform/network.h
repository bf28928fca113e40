#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tervane::platform {

// Asynchronous IPv4 sockets, in the manner of the window's socket layer: every call returns at
// once, and what the socket has to say later (data to read, room to send, a connection made or
// lost) comes as a notification on the event loop's thread, between the loop's other events and
// never from inside a call the program makes.
//
// Addresses are dotted IPv4 texts ("192.168.1.20"); 255.255.255.255 is the limited broadcast.
// Error numbers are the system's own (errno on POSIX, the WSA codes on Windows): the updater
// prints them in its messages and never interprets them, apart from "would block", which every
// call reports as its own status instead.

// How a call on a socket ended.
enum class SocketStatus {
  kDone,        // done; `bytes` says how much
  kWouldBlock,  // nothing could be done now; a notification says when to try again
  kFailed,      // failed; `error` holds the system's error number
};

struct SocketResult {
  SocketStatus status = SocketStatus::kFailed;
  std::size_t bytes = 0;  // kDone: bytes sent, or bytes received (0: an empty datagram, or a
                          // stream the peer has closed)
  int error = 0;          // kFailed: the system's error number

  bool done() const { return status == SocketStatus::kDone; }
};

// What a socket tells its owner. Each call comes from the event loop, once per event; the
// default handlers ignore it.
class SocketEvents {
 public:
  virtual ~SocketEvents() = default;
  // Something can be read (one datagram, or stream data, or the peer's end of stream).
  virtual void OnReceive() {}
  // The socket can send: once after it is created (datagram) or connected (stream), and again
  // after a send that would have blocked, once there is room.
  virtual void OnSend() {}
  // A pending connect has ended: `error` 0 when connected, else why it failed (refused, ...).
  virtual void OnConnect(int /*error*/) {}
  // The stream was closed by the peer (`error` 0) or broken (the system's error number).
  virtual void OnClose(int /*error*/) {}
};

// One socket. Destroying it closes it; no notification comes after that. It may be destroyed
// from inside one of its own notifications (a handler that closes it on an error).
class AsyncSocket {
 public:
  virtual ~AsyncSocket() = default;

  // The local port the socket is bound to.
  virtual std::uint16_t LocalPort() const = 0;

  // Datagram sockets.
  // Allows sends to the broadcast address (SO_BROADCAST).
  virtual SocketResult SetBroadcast(bool enabled) = 0;
  // Sends one datagram to `address`:`port`; kDone with all its bytes, or kWouldBlock, or
  // kFailed. A multicast group address is a destination like any other (no join needed).
  virtual SocketResult SendTo(const void* data, std::size_t length, const std::string& address,
                              std::uint16_t port) = 0;
  // Takes the next datagram: up to `size` bytes of it (the rest of a longer one is lost) and
  // its sender. kWouldBlock when none is waiting.
  virtual SocketResult ReceiveFrom(void* buffer, std::size_t size, std::string& fromAddress,
                                   std::uint16_t& fromPort) = 0;

  // Stream sockets.
  // Starts connecting: kDone when connected at once, kWouldBlock when the outcome comes with
  // OnConnect, kFailed when it cannot even start.
  virtual SocketResult Connect(const std::string& address, std::uint16_t port) = 0;
  // Sends on the connected stream: kDone with the bytes taken (possibly fewer than `length`),
  // kWouldBlock when there is no room now (OnSend follows), kFailed when not connected or broken.
  virtual SocketResult Send(const void* data, std::size_t length) = 0;
  // Reads what has arrived: kDone with the bytes read (0 at the end of the stream),
  // kWouldBlock when nothing is waiting.
  virtual SocketResult Receive(void* buffer, std::size_t size) = 0;
};

// The machine's sockets.
class Network {
 public:
  enum class SocketType { kDatagram, kStream };

  virtual ~Network() = default;

  // Prepares the socket layer; false when this machine has none (then every Create fails).
  virtual bool Startup() = 0;

  // A socket on `port` (0: any free port) of every local address, whose notifications go to
  // `events` (not owned; it must outlive the socket). Null with `error` set when it cannot be
  // created or bound.
  virtual std::unique_ptr<AsyncSocket> Create(SocketType type, std::uint16_t port,
                                              SocketEvents& events, int& error) = 0;
};

}  // namespace tervane::platform
