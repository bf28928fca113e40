#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/network.h"
#include "updater/core/message_view.h"

namespace tervane {

// The broadcast discovery socket: the query that units running their application answer with
// name, tag and MAC address, and the table of those answers, in arrival order.
class CUDPReceive final : public platform::SocketEvents {
 public:
  static constexpr std::size_t kMaxReplies = 100;
  static constexpr std::size_t kReplySize = 60;
  static constexpr std::size_t kTagSize = 5;
  static constexpr const char* kBroadcastAddress = "255.255.255.255";
  static constexpr std::uint16_t kDiscoveryPort = 30303;
  // "Discovery: Who is out there?", a zero byte and a line feed.
  static constexpr std::size_t kQueryLength = 30;
  static const std::array<std::uint8_t, kQueryLength> kDiscoveryQuery;

  explicit CUDPReceive(MessageView& messages) : messages_(messages) {}

  // A socket on any free port with broadcasts allowed; a box when it cannot be created.
  bool CreateDiscoverySocket(platform::Network& network);
  // Sends to 255.255.255.255, port 30303; false when not ready or the send failed.
  bool SendPacket(const std::uint8_t* buffer, std::size_t length);
  void Close();
  bool IsOpen() const { return socket_ != nullptr; }

  // The local port replies come to; 0 without a socket.
  std::uint16_t LocalPort() const { return socket_ ? socket_->LocalPort() : 0; }

  void OnReceive() override;
  void OnSend() override { sendReady = true; }

  bool sendReady = false;
  std::array<std::string, kMaxReplies> senderAddresses;
  std::array<std::array<std::uint8_t, kTagSize>, kMaxReplies> tags{};
  std::uint8_t replyCount = 0;
  std::array<std::array<std::uint8_t, kReplySize>, kMaxReplies> replies{};

 private:
  MessageView& messages_;
  std::unique_ptr<platform::AsyncSocket> socket_;
};

}  // namespace tervane
