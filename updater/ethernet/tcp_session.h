#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/network.h"
#include "updater/core/message_view.h"

namespace tervane {

// The TCP command connection to a unit's application: the enable command, the unit's answer to
// it, and the reboot command into the bootloader.
class CR770TCPConnect final : public platform::SocketEvents {
 public:
  // Enable-answer state bits.
  enum AnswerBits : std::uint8_t {
    kAnswerAwaited = 0x01,
    kSentTwice = 0x02,
    kAnswerAccepted = 0x40,
    kAnswerArrived = 0x80,
  };
  static constexpr std::uint16_t kCommandPort = 9761;
  static constexpr std::size_t kCommandBufferSize = 52;
  static constexpr std::size_t kMaxCommandChars = kCommandBufferSize - 3;

  explicit CR770TCPConnect(MessageView& messages) : messages_(messages) {}

  // Creates the socket and connects to the peer address and port; true when connected at once
  // (otherwise OnConnect completes it, or nothing does).
  bool ConnectToUnit(platform::Network& network);
  bool SendPacket(const std::uint8_t* buffer, std::size_t length);
  // Sends `command` followed by CR LF.
  bool SendTcpCommand(const std::string& command);
  void Close();

  void OnConnect(int error) override;
  void OnSend() override { sendReady = true; }
  void OnClose(int error) override;
  void OnReceive() override;

  bool connected = false;
  bool sendReady = false;
  std::uint8_t enableAnswerState = 0;
  std::array<std::uint8_t, kCommandBufferSize> commandBuffer{};
  std::uint16_t peerPort = kCommandPort;
  std::string peerAddress;
  // The last connect attempt was refused or failed: nobody will ever answer on it.
  bool connectFailed = false;

 private:
  MessageView& messages_;
  std::unique_ptr<platform::AsyncSocket> socket_;
};

}  // namespace tervane
