#include "platform/win32/win32_network.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>
// clang-format on

#include <climits>
#include <utility>

namespace tervane::platform {
namespace {

SOCKET AsSocket(std::uintptr_t socket) {
  return static_cast<SOCKET>(socket);
}

bool ToAddress(const std::string& address, std::uint16_t port, sockaddr_in& out) {
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  return inet_pton(AF_INET, address.c_str(), &out.sin_addr) == 1;
}

std::string AddressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr copy = address.sin_addr;
  if (inet_ntop(AF_INET, &copy, text, sizeof text) == nullptr) return {};
  return text;
}

SocketResult Done(std::size_t bytes) {
  return SocketResult{SocketStatus::kDone, bytes, 0};
}

SocketResult Failed(int error) {
  return SocketResult{SocketStatus::kFailed, 0, error};
}

SocketResult WouldBlock() {
  return SocketResult{SocketStatus::kWouldBlock, 0, 0};
}

// Winsock counts in int: a stream takes what fits, the rest in a later send.
int Capped(std::size_t length) {
  return length > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

}  // namespace

Win32Socket::Win32Socket(Win32EventLoop& loop, std::uintptr_t socket, void* event, bool stream,
                         SocketEvents& events)
    : loop_(loop), socket_(socket), event_(event), stream_(stream), events_(events) {
  watch_ = loop_.WatchHandle(event_, [this] { OnSignalled(); });
}

Win32Socket::~Win32Socket() {
  if (watch_ != 0) loop_.UnwatchHandle(watch_);
  closesocket(AsSocket(socket_));
  WSACloseEvent(event_);
}

std::uint16_t Win32Socket::LocalPort() const {
  sockaddr_in local{};
  int length = sizeof local;
  if (getsockname(AsSocket(socket_), reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

SocketResult Win32Socket::SetBroadcast(bool enabled) {
  const BOOL value = enabled ? TRUE : FALSE;
  if (setsockopt(AsSocket(socket_), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&value),
                 sizeof value) != 0) {
    return Failed(WSAGetLastError());
  }
  return Done(0);
}

SocketResult Win32Socket::SendTo(const void* data, std::size_t length, const std::string& address,
                                 std::uint16_t port) {
  // A connected stream has one destination, as on the window socket layer.
  if (stream_) return Send(data, length);
  sockaddr_in to{};
  if (!ToAddress(address, port, to)) return Failed(WSAEINVAL);
  if (length > static_cast<std::size_t>(INT_MAX)) return Failed(WSAEMSGSIZE);
  const int sent =
      sendto(AsSocket(socket_), static_cast<const char*>(data), static_cast<int>(length), 0,
             reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (sent != SOCKET_ERROR) return Done(static_cast<std::size_t>(sent));
  const int error = WSAGetLastError();
  return error == WSAEWOULDBLOCK ? WouldBlock() : Failed(error);
}

SocketResult Win32Socket::ReceiveFrom(void* buffer, std::size_t size, std::string& fromAddress,
                                      std::uint16_t& fromPort) {
  ReceiveCalled();
  for (;;) {
    sockaddr_in from{};
    int fromLength = sizeof from;
    int got = recvfrom(AsSocket(socket_), static_cast<char*>(buffer), Capped(size), 0,
                       reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got == SOCKET_ERROR) {
      const int error = WSAGetLastError();
      if (error == WSAEWOULDBLOCK) return WouldBlock();
      // An ICMP report about an earlier datagram of ours (port unreachable, time exceeded) is
      // not this receive's failure: the datagrams behind it are still there.
      if (!stream_ && (error == WSAECONNRESET || error == WSAENETRESET)) continue;
      // A longer datagram fills the buffer; its rest is lost, as the interface promises.
      if (stream_ || error != WSAEMSGSIZE) return Failed(error);
      got = Capped(size);
    }
    if (stream_) {
      // recvfrom on a stream names no sender: the peer is the sender.
      fromLength = sizeof from;
      getpeername(AsSocket(socket_), reinterpret_cast<sockaddr*>(&from), &fromLength);
    }
    fromAddress = AddressText(from);
    fromPort = ntohs(from.sin_port);
    return Done(static_cast<std::size_t>(got));
  }
}

SocketResult Win32Socket::Connect(const std::string& address, std::uint16_t port) {
  if (!stream_) return Failed(WSAEOPNOTSUPP);
  sockaddr_in to{};
  if (!ToAddress(address, port, to)) return Failed(WSAEINVAL);
  // Connected at once, Winsock still reports writability (FD_WRITE), which is the OnSend due.
  if (connect(AsSocket(socket_), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    return Done(0);
  }
  const int error = WSAGetLastError();
  if (error != WSAEWOULDBLOCK) return Failed(error);
  connecting_ = true;
  return WouldBlock();
}

SocketResult Win32Socket::Send(const void* data, std::size_t length) {
  if (!stream_) return Failed(WSAEDESTADDRREQ);
  const int sent = send(AsSocket(socket_), static_cast<const char*>(data), Capped(length), 0);
  if (sent != SOCKET_ERROR) return Done(static_cast<std::size_t>(sent));
  const int error = WSAGetLastError();
  return error == WSAEWOULDBLOCK ? WouldBlock() : Failed(error);
}

SocketResult Win32Socket::Receive(void* buffer, std::size_t size) {
  ReceiveCalled();
  const int got = recv(AsSocket(socket_), static_cast<char*>(buffer), Capped(size), 0);
  if (got != SOCKET_ERROR) return Done(static_cast<std::size_t>(got));
  const int error = WSAGetLastError();
  return error == WSAEWOULDBLOCK ? WouldBlock() : Failed(error);
}

void Win32Socket::ReceiveCalled() {
  readArmed_ = true;
  // Winsock reports a stream's end only once: the loop looks at it again now that the owner
  // has taken (some of) what came before it. Never from inside this call.
  if (closeSeen_ && !ended_) WSASetEvent(event_);
}

void Win32Socket::OnSignalled() {
  // Any notification may destroy this socket: nothing of it is touched after one unless it lives.
  const std::weak_ptr<Alive> alive = alive_;
  WSANETWORKEVENTS happened{};
  // Taking the events also resets the event, so a socket nobody listens to any more is quiet.
  if (WSAEnumNetworkEvents(AsSocket(socket_), event_, &happened) != 0) {
    WSAResetEvent(event_);
    happened.lNetworkEvents = 0;
  }
  if (ended_) return;
  const long what = happened.lNetworkEvents;
  if ((what & FD_CONNECT) && connecting_) {
    const int error = happened.iErrorCode[FD_CONNECT_BIT];
    connecting_ = false;
    ended_ = error != 0;
    events_.OnConnect(error);
    if (alive.expired() || ended_) return;
  }
  if ((what & FD_READ) && readArmed_) {
    readArmed_ = false;
    events_.OnReceive();
    if (alive.expired() || ended_) return;
  }
  if ((what & FD_CLOSE) && stream_) {
    closeSeen_ = true;
    closeError_ = happened.iErrorCode[FD_CLOSE_BIT];
  }
  if (closeSeen_) {
    CheckClose();
    if (alive.expired() || ended_) return;
  }
  if (what & FD_WRITE) events_.OnSend();
}

void Win32Socket::CheckClose() {
  if (!readArmed_) return;
  if (closeError_ != 0) {
    NotifyClose(closeError_);
    return;
  }
  char byte = 0;
  const int got = recv(AsSocket(socket_), &byte, 1, MSG_PEEK);
  if (got > 0) {
    readArmed_ = false;
    events_.OnReceive();
    return;
  }
  const int error = got == 0 ? 0 : WSAGetLastError();
  // After the peer's end nothing more can come: "would block" is that end too.
  NotifyClose(error == WSAEWOULDBLOCK ? 0 : error);
}

void Win32Socket::NotifyClose(int error) {
  ended_ = true;
  events_.OnClose(error);
}

Win32Network::~Win32Network() {
  if (started_) WSACleanup();
}

bool Win32Network::Startup() {
  if (started_) return true;
  WSADATA data{};
  started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  return started_;
}

std::unique_ptr<AsyncSocket> Win32Network::Create(SocketType type, std::uint16_t port,
                                                  SocketEvents& events, int& error) {
  const bool stream = type == SocketType::kStream;
  const SOCKET handle =
      socket(AF_INET, stream ? SOCK_STREAM : SOCK_DGRAM, stream ? IPPROTO_TCP : IPPROTO_UDP);
  if (handle == INVALID_SOCKET) {
    error = WSAGetLastError();
    return nullptr;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(port);
  if (bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    error = WSAGetLastError();
    closesocket(handle);
    return nullptr;
  }
  if (!stream) {
    // Without this, Windows fails the next receive with WSAECONNRESET after a datagram of ours
    // met a closed port. Where the call is not known, ReceiveFrom steps over such reports.
    BOOL report = FALSE;
    DWORD returned = 0;
    WSAIoctl(handle, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr,
             nullptr);
  }
  const WSAEVENT event = WSACreateEvent();
  if (event == WSA_INVALID_EVENT) {
    error = WSAGetLastError();
    closesocket(handle);
    return nullptr;
  }
  // Also makes the socket non-blocking.
  if (WSAEventSelect(handle, event, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE) != 0) {
    error = WSAGetLastError();
    closesocket(handle);
    WSACloseEvent(event);
    return nullptr;
  }
  std::unique_ptr<Win32Socket> created(
      new Win32Socket(loop_, static_cast<std::uintptr_t>(handle), event, stream, events));
  if (created->watch_ == 0) {
    // The loop watches no more handles: as many sockets as a program may have.
    error = WSAEMFILE;
    return nullptr;
  }
  error = 0;
  return created;
}

}  // namespace tervane::platform
