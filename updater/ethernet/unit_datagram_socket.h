#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/network.h"
#include "updater/core/message_view.h"

namespace tervane {

// The socket of the unit datagram protocol: requests to the bootloaders' group 230.10.10.11,
// port 16388, and their replies, turned into the table of units found by power-on discovery and
// into acknowledgement flags that the Ethernet sequencer waits on. Created once with the window.
class BR770UDPConnect final : public platform::SocketEvents {
 public:
  enum AckFlag : std::uint16_t {
    CaptureAcknowledged = 0x0001,
    EraseAcknowledged = 0x0002,
    DataAcknowledged = 0x0010,
    DataRejected = 0x0020,
    FinishAcknowledged = 0x0080,
  };
  enum RequestType : std::uint8_t {
    kDiscoveryRequest = 0,
    kCaptureRequest = 3,
    kDataRequest = 4,
    kEraseRequest = 7,
    kFinishRequest = 9,
  };
  enum DiscoveryState : std::uint8_t { kIdle = 0, kStart = 1, kSend = 2, kWait = 3 };

  static constexpr const char* kDestinationAddress = "230.10.10.11";
  static constexpr std::uint16_t kDestinationPort = 16388;
  static constexpr std::size_t kMaxPayload = 24;
  static constexpr std::size_t kHeaderLength = 7;
  static constexpr std::size_t kReceiveBufferSize = 69;
  static constexpr std::size_t kMaxTargets = 16;
  // Status word bits that reject a data request: frame length, frame, checksum, type-4 record.
  static constexpr std::uint16_t kRejectingStatus = 0x0A42;
  static constexpr std::uint16_t kDiscoveryDurationMs = 3000;
  static constexpr std::uint32_t kDiscoveryResendMs = 500;

  BR770UDPConnect(platform::Clock& clock, MessageView& messages)
      : clock_(clock), messages_(messages) {}

  // Window initialisation: starts the socket layer and creates the socket. False when the
  // socket layer cannot start (network-ready stays clear); a socket that cannot be created is
  // reported in a box of its own, and network-ready is still set.
  bool Create(platform::Network& network);

  // Fills the request buffer for `type` with the next sequence number; returns its length.
  std::size_t BuildUnitRequest(std::uint8_t type);
  // Sends to the group; false when the socket is not ready or the send failed.
  bool SendPacket(const std::uint8_t* buffer, std::size_t length);
  // Builds and sends a request of `type`.
  bool SendRequest(std::uint8_t type) {
    return SendPacket(requestBuffer.data(), BuildUnitRequest(type));
  }

  void StartPowerOnDiscovery();
  // One step of a power-on discovery; true once it is over.
  bool PowerOnDiscoveryTick();

  // The unit in target table entry `index` becomes the target: its ID and address are
  // recorded, and from now on only its replies (by source address and unit ID) are taken.
  void ChooseTarget(std::size_t index);

  // Helpers for the fields of a datagram, high byte first.
  static std::uint16_t Word(const std::uint8_t* bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
  }
  std::uint16_t StatusWord() const { return Word(receiveBuffer.data(), 16); }

  // The local port replies come to; 0 without a socket.
  std::uint16_t LocalPort() const { return socket_ ? socket_->LocalPort() : 0; }

  void OnReceive() override;
  void OnSend() override;

  // Called after a reply of the chosen unit has set an acknowledgement flag.
  std::function<void()> onAcknowledgement;

  std::string targetAddressText;
  std::uint16_t targetId = 0;
  std::uint16_t sequenceCounter = 0;
  bool sendReady = false;
  bool networkReady = false;
  std::uint16_t ackFlags = 0;
  std::array<std::uint8_t, kMaxPayload> dataPayload{};
  std::int32_t dataLength = 0;
  std::array<std::uint8_t, kHeaderLength + kMaxPayload> requestBuffer{};
  std::uint8_t sendFailureCount = 0;
  std::array<std::uint8_t, kReceiveBufferSize> receiveBuffer{};
  std::array<std::array<std::uint8_t, kReceiveBufferSize>, kMaxTargets> targetTable{};
  // The source address each table entry came from.
  std::array<std::string, kMaxTargets> targetSources;
  std::uint8_t targetCount = 0;
  std::uint8_t discoveryState = kIdle;
  std::uint64_t discoveryStartMs = 0;
  std::uint64_t lastSendMs = 0;
  bool newTarget = false;
  std::uint16_t discoveryDurationMs = 0;

 private:
  // Whether a reply of the chosen unit's exchange may be taken from this datagram.
  bool FromChosenUnit(const std::string& source) const;

  platform::Clock& clock_;
  MessageView& messages_;
  std::unique_ptr<platform::AsyncSocket> socket_;
  bool targetChosen_ = false;
  std::string chosenSource_;
};

}  // namespace tervane
