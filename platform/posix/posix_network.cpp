/*
 * Carries stream and datagram traffic over non-blocking IPv4 sockets and reports progress to the
 * owner through callbacks from the event loop. A readiness notice is given once and then disarmed;
 * a receive call, or a send that would block, arms it again, and UpdateWatch turns those flags
 * into what the loop watches. A callback may destroy the object it came from, so state is settled
 * before the call. The event loop must outlive the sockets and listeners, since their destructors
 * call it.
 */
#include "platform/posix/posix_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tervane::platform {
namespace {

bool ToAddress(const std::string& address, std::uint16_t port, sockaddr_in& out) {
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  return inet_pton(AF_INET, address.c_str(), &out.sin_addr) == 1;
}

std::string AddressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

SocketResult Done(std::size_t bytes) {
  return SocketResult{SocketStatus::kDone, bytes, 0};
}

SocketResult Failed(int error) {
  return SocketResult{SocketStatus::kFailed, 0, error};
}

bool WouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

int PendingError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// A non-blocking IPv4 socket bound to `address`:`port`; -1 with `error` set.
int OpenBound(Network::SocketType type, const std::string& address, std::uint16_t port,
              bool shareAddress, int& error) {
  const bool stream = type == Network::SocketType::kStream;
  sockaddr_in local{};
  if (!ToAddress(address, port, local)) {
    error = EINVAL;
    return -1;
  }
  const int fd =
      socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  const int on = 1;
  if ((shareAddress && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
      bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    error = errno;
    close(fd);
    return -1;
  }
  error = 0;
  return fd;
}

}  // namespace

// Takes ownership of fd. A datagram socket or an accepted stream starts with the write notice
// armed, so its first OnSend comes once the loop finds it writable; a fresh stream watches nothing
// until Connect.
PosixSocket::PosixSocket(EventLoop& loop, int fd, bool stream, bool connected, SocketEvents& events)
    : loop_(loop),
      fd_(fd),
      stream_(stream),
      events_(events),
      connected_(connected),
      writeArmed_(!stream || connected) {
  UpdateWatch();
}

PosixSocket::~PosixSocket() {
  // Goes before close: the handler holds a pointer to this socket, and a closed descriptor would
  // be reported as an error on each round.
  if (watch_ != 0) loop_.Unwatch(watch_);
  close(fd_);
}

// When the socket was bound to port 0, this tells which port the kernel picked; a result of 0
// means the query failed.
std::uint16_t PosixSocket::LocalPort() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

SocketResult PosixSocket::SetBroadcast(bool enabled) {
  const int value = enabled ? 1 : 0;
  if (setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0) return Failed(errno);
  return Done(0);
}

int PosixSocket::JoinGroup(const std::string& group, const std::string& interfaceAddress) {
  ip_mreq request{};
  if (inet_pton(AF_INET, group.c_str(), &request.imr_multiaddr) != 1 ||
      inet_pton(AF_INET, interfaceAddress.c_str(), &request.imr_interface) != 1) {
    return EINVAL;
  }
  if (setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) return errno;
  return 0;
}

SocketResult PosixSocket::SendTo(const void* data, std::size_t length, const std::string& address,
                                 std::uint16_t port) {
  // A connected stream has one destination, as on the window socket layer.
  if (stream_) return Send(data, length);
  sockaddr_in to{};
  if (!ToAddress(address, port, to)) return Failed(EINVAL);
  const ssize_t sent =
      sendto(fd_, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (sent >= 0) return Done(static_cast<std::size_t>(sent));
  const int error = errno;
  if (!WouldBlock(error)) return Failed(error);
  writeArmed_ = true;
  UpdateWatch();
  return SocketResult{SocketStatus::kWouldBlock, 0, 0};
}

SocketResult PosixSocket::ReceiveFrom(void* buffer, std::size_t size, std::string& fromAddress,
                                      std::uint16_t& fromPort) {
  readArmed_ = true;
  UpdateWatch();
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  // MSG_TRUNC is not asked for: the bytes reported are the bytes stored, the rest is lost.
  const ssize_t got =
      recvfrom(fd_, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (got < 0) {
    const int error = errno;
    if (WouldBlock(error)) return SocketResult{SocketStatus::kWouldBlock, 0, 0};
    return Failed(error);
  }
  if (stream_) {
    // recvfrom on a stream names no sender: the peer is the sender.
    fromLength = sizeof from;
    getpeername(fd_, reinterpret_cast<sockaddr*>(&from), &fromLength);
  }
  fromAddress = AddressText(from);
  fromPort = ntohs(from.sin_port);
  return Done(static_cast<std::size_t>(got));
}

SocketResult PosixSocket::Connect(const std::string& address, std::uint16_t port) {
  if (!stream_) return Failed(EOPNOTSUPP);
  sockaddr_in to{};
  if (!ToAddress(address, port, to)) return Failed(EINVAL);
  // Success at once returns kDone and brings no OnConnect; that callback belongs to the
  // EINPROGRESS path, where OnReady finishes the job.
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    connected_ = true;
    writeArmed_ = true;
    UpdateWatch();
    return Done(0);
  }
  const int error = errno;
  if (error != EINPROGRESS) return Failed(error);
  connecting_ = true;
  UpdateWatch();
  return SocketResult{SocketStatus::kWouldBlock, 0, 0};
}

SocketResult PosixSocket::Send(const void* data, std::size_t length) {
  if (!stream_) return Failed(EDESTADDRREQ);
  // MSG_NOSIGNAL makes a broken connection give EPIPE instead of a SIGPIPE that could end the
  // process. The count may be below length; a short count does not arm OnSend, a call that would
  // block does.
  const ssize_t sent = send(fd_, data, length, MSG_NOSIGNAL);
  if (sent >= 0) return Done(static_cast<std::size_t>(sent));
  const int error = errno;
  if (!WouldBlock(error)) return Failed(error);
  writeArmed_ = true;
  UpdateWatch();
  return SocketResult{SocketStatus::kWouldBlock, 0, 0};
}

SocketResult PosixSocket::Receive(void* buffer, std::size_t size) {
  // Armed again even when this read succeeds: if 300 bytes wait and the caller takes 100, the next
  // round announces the other 200.
  readArmed_ = true;
  UpdateWatch();
  const ssize_t got = recv(fd_, buffer, size, 0);
  if (got >= 0) return Done(static_cast<std::size_t>(got));
  const int error = errno;
  if (WouldBlock(error)) return SocketResult{SocketStatus::kWouldBlock, 0, 0};
  return Failed(error);
}

// Derives the wanted events from the flags. A pending connect waits for writability alone, and a
// stream that is unconnected or ended wants nothing. With readArmed_ set and writeArmed_ clear the
// result is kReadable; watching for writability as well would wake the loop on each round while
// the send buffer has room.
void PosixSocket::UpdateWatch() {
  unsigned wanted = 0;
  if (connecting_) {
    wanted = EventLoop::kWritable;
  } else if (!stream_ || (connected_ && !ended_)) {
    if (readArmed_) wanted |= EventLoop::kReadable;
    if (writeArmed_) wanted |= EventLoop::kWritable;
  }
  // The second test catches a Watch that returned 0: the events match but no watch exists, so it
  // is tried again.
  if (wanted == watchedEvents_ && (watch_ != 0) == (wanted != 0)) return;
  if (watch_ != 0) loop_.Unwatch(watch_);
  watch_ = 0;
  watchedEvents_ = wanted;
  if (wanted != 0) {
    watch_ = loop_.Watch(fd_, wanted, [this](unsigned events) { OnReady(events); });
  }
}

void PosixSocket::OnReady(unsigned events) {
  // Any notification may destroy this socket: nothing of it is touched after one unless it lives.
  const std::weak_ptr<Alive> alive = alive_;
  if (connecting_) {
    // The loop wakes this for success and failure alike, and the pending error tells them apart.
    // The flags are settled before OnConnect, so the owner can send, or destroy the socket, inside
    // it.
    const int error = PendingError(fd_);
    connecting_ = false;
    connected_ = error == 0;
    ended_ = error != 0;
    writeArmed_ = connected_;
    UpdateWatch();
    events_.OnConnect(error);
    return;
  }
  if (events & (EventLoop::kReadable | EventLoop::kError)) {
    if (stream_) {
      CheckStream();
      if (alive.expired()) return;
    } else {
      // A datagram socket's pending error (an ICMP report) is not the owner's business; reading
      // it clears it, or the loop would report it on every round.
      if (events & EventLoop::kError) PendingError(fd_);
      if ((events & EventLoop::kReadable) && readArmed_) {
        readArmed_ = false;
        events_.OnReceive();
        if (alive.expired()) return;
      }
    }
  }
  if ((events & EventLoop::kWritable) && writeArmed_ && !ended_) {
    // Cleared before the call, because a Send inside OnSend that would block sets it again.
    writeArmed_ = false;
    events_.OnSend();
    if (alive.expired()) return;
  }
  UpdateWatch();
}

void PosixSocket::CheckStream() {
  char byte = 0;
  // Peeks at one byte and leaves it queued, so the owner still reads it. If the peer sends 10
  // bytes and closes, the peek first finds data and OnReceive runs; once those bytes are read and
  // the socket is armed again, a peek returns 0 and OnClose(0) follows.
  const ssize_t got = recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got > 0) {
    if (!readArmed_) return;
    readArmed_ = false;
    events_.OnReceive();
    return;
  }
  if (got == 0) {
    NotifyClose(0);
    return;
  }
  const int error = errno;
  if (WouldBlock(error) || error == EINTR) return;
  NotifyClose(error);
}

// The watch is dropped before OnClose, since a hung-up descriptor would otherwise be reported
// again on each round. ended_ also keeps OnReady from calling OnSend afterwards.
void PosixSocket::NotifyClose(int error) {
  ended_ = true;
  UpdateWatch();
  events_.OnClose(error);
}

// Listener.

PosixListener::PosixListener(EventLoop& loop, int fd, std::function<void()> onAccept)
    : loop_(loop), fd_(fd), onAccept_(std::move(onAccept)) {
  Arm();
}

PosixListener::~PosixListener() {
  if (watch_ != 0) loop_.Unwatch(watch_);
  close(fd_);
}

// One notice per arming: the watch removes itself, and Accept or Refuse must be called to hear of
// the next connection. Calling it while armed changes nothing.
void PosixListener::Arm() {
  if (watch_ != 0) return;
  watch_ = loop_.Watch(fd_, EventLoop::kReadable, [this](unsigned) {
    loop_.Unwatch(watch_);
    watch_ = 0;
    // The handler may destroy the listener, and its function with it.
    const std::function<void()> onAccept = onAccept_;
    onAccept();
  });
}

std::unique_ptr<PosixSocket> PosixListener::Accept(SocketEvents& events, std::string& peerAddress,
                                                   std::uint16_t& peerPort, int& error) {
  // Arms even if the accept then fails. With two clients queued, this call takes one and the next
  // round announces the other.
  Arm();
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  const int fd =
      accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    // A null result with error 0 means that no connection was waiting, for instance because the
    // client gave up first.
    error = WouldBlock(errno) ? 0 : errno;
    return nullptr;
  }
  error = 0;
  peerAddress = AddressText(peer);
  peerPort = ntohs(peer.sin_port);
  return std::unique_ptr<PosixSocket>(new PosixSocket(loop_, fd, true, true, events));
}

void PosixListener::Refuse() {
  Arm();
  const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // Closing with a zero linger time resets the connection instead of ending it.
  const linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(fd);
}

// Network.

std::unique_ptr<AsyncSocket> PosixNetwork::Create(SocketType type, std::uint16_t port,
                                                  SocketEvents& events, int& error) {
  const int fd = OpenBound(type, "0.0.0.0", port, false, error);
  if (fd < 0) return nullptr;
  return std::unique_ptr<AsyncSocket>(
      new PosixSocket(loop_, fd, type == SocketType::kStream, false, events));
}

std::unique_ptr<PosixSocket> PosixNetwork::CreateBound(SocketType type, const std::string& address,
                                                       std::uint16_t port, SocketEvents& events,
                                                       int& error) {
  // Datagram sockets share the address, so several of them can be bound to one port; a stream does
  // not ask for that.
  const int fd = OpenBound(type, address, port, type == SocketType::kDatagram, error);
  if (fd < 0) return nullptr;
  return std::unique_ptr<PosixSocket>(
      new PosixSocket(loop_, fd, type == SocketType::kStream, false, events));
}

std::unique_ptr<PosixListener> PosixNetwork::Listen(const std::string& address, std::uint16_t port,
                                                    std::function<void()> onAccept, int& error) {
  // A restarted simulator takes its port back at once, past the old connections' TIME_WAIT.
  const int fd = OpenBound(SocketType::kStream, address, port, true, error);
  if (fd < 0) return nullptr;
  // Until the listener object exists the descriptor belongs to this function, so a failure closes
  // it here.
  if (listen(fd, 8) != 0) {
    error = errno;
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<PosixListener>(new PosixListener(loop_, fd, std::move(onAccept)));
}

}  // namespace tervane::platform
