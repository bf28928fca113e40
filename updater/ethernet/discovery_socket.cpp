/*
 * Broadcasts the discovery query and gathers the answers in parallel arrays, where one index gives
 * a unit's reply bytes, sender address and tag. The owner opens the socket, waits until OnSend has
 * set sendReady, and then sends; OnReceive adds one row per datagram. Closing leaves the rows and
 * their count in place, so they can still be read afterwards.
 */
#include "updater/ethernet/discovery_socket.h"

#include <algorithm>
#include <cstring>

#include "updater/ethernet/discovery_reply.h"
#include "updater/ethernet/socket_messages.h"

namespace tervane {

const std::array<std::uint8_t, CUDPReceive::kQueryLength> CUDPReceive::kDiscoveryQuery = {
    'D', 'i', 's', 'c', 'o', 'v', 'e', 'r', 'y', ':', ' ', 'W', 'h', 'o',  ' ',
    'i', 's', ' ', 'o', 'u', 't', ' ', 't', 'h', 'e', 'r', 'e', '?', 0x00, 0x0A};

bool CUDPReceive::CreateDiscoverySocket(platform::Network& network) {
  int error = 0;
  socket_ = network.Create(platform::Network::SocketType::kDatagram, 0, *this, error);
  if (!socket_) {
    ShowSocketBox(messages_, "Send Socket Create() failed: %d", error);
    return false;
  }
  socket_->SetBroadcast(true);
  return true;
}

bool CUDPReceive::SendPacket(const std::uint8_t* buffer, std::size_t length) {
  return SendWhenReady(sendReady, socket_ != nullptr, messages_, [&] {
    return socket_->SendTo(buffer, length, kBroadcastAddress, kDiscoveryPort);
  });
}

void CUDPReceive::Close() {
  socket_.reset();
  // A socket opened later must report for itself that it can send.
  sendReady = false;
}

void CUDPReceive::OnReceive() {
  if (!socket_) return;
  std::uint8_t buffer[4096];
  std::string source;
  std::uint16_t sourcePort = 0;
  // Read even when the table is full, so that a surplus datagram leaves the socket's queue.
  platform::SocketResult result = socket_->ReceiveFrom(buffer, sizeof buffer, source, sourcePort);
  if (result.status == platform::SocketStatus::kWouldBlock) return;
  if (result.status == platform::SocketStatus::kFailed) {
    ShowSocketBox(messages_, kReceiveErrorText);
    Close();
    return;
  }
  // An empty datagram is ignored; a reply beyond the table's 100 has no place and is dropped.
  if (result.bytes == 0 || replyCount >= kMaxReplies) return;

  // A reply keeps its first 60 bytes; the bytes a short one does not reach are zero.
  std::array<std::uint8_t, kReplySize>& entry = replies[replyCount];
  entry.fill(0);
  std::memcpy(entry.data(), buffer, std::min(result.bytes, kReplySize));
  senderAddresses[replyCount] = source;
  std::array<std::uint8_t, kTagSize>& tag = tags[replyCount];
  // Taken from the zero-filled entry, not from the raw buffer, so a reply that ends early gives a
  // tag that ends early.
  std::copy_n(entry.begin() + discovery_reply::kTagOffset, discovery_reply::kTagLength,
              tag.begin());
  tag[discovery_reply::kTagLength] = 0;
  ++replyCount;
}

}  // namespace tervane
