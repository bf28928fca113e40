/*
 * Builds and sends the datagrams of the bootloader protocol and sorts the replies. Discovery runs
 * first: `StartPowerOnDiscovery` arms a small state machine, `PowerOnDiscoveryTick` repeats the
 * query, and `OnReceive` collects the answering units in `targetTable`. `ChooseTarget` then fixes
 * one unit, whose ID goes into the later requests and whose replies alone set bits in `ackFlags`.
 * `sequenceCounter` ties both directions together, since a finish reply is matched against the
 * last number used.
 */
#include "updater/ethernet/unit_datagram_socket.h"

#include <algorithm>
#include <cstring>

#include "updater/ethernet/socket_messages.h"

namespace tervane {

bool BR770UDPConnect::Create(platform::Network& network) {
  if (!network.Startup()) return false;
  int error = 0;
  socket_ = network.Create(platform::Network::SocketType::kDatagram, 0, *this, error);
  if (!socket_) {
    ShowSocketBox(messages_, "Send Socket Create() failed: %d", error);
  } else {
    socket_->SetBroadcast(true);
  }
  networkReady = true;
  return true;
}

std::size_t BR770UDPConnect::BuildUnitRequest(std::uint8_t type) {
  std::uint8_t* out = requestBuffer.data();
  out[0] = 0x5A;
  out[1] = 0xA5;
  // The number is used up even if the send then fails, and it wraps from 65535 to 0.
  const std::uint16_t sequence = sequenceCounter++;
  std::size_t length = 2;
  switch (type) {
    case kDiscoveryRequest:
    case kCaptureRequest:
    case kDataRequest:
    case kEraseRequest:
    case kFinishRequest: {
      const std::uint16_t id = type == kDiscoveryRequest ? 0 : targetId;
      out[2] = static_cast<std::uint8_t>(id >> 8);
      out[3] = static_cast<std::uint8_t>(id);
      out[4] = static_cast<std::uint8_t>(sequence >> 8);
      out[5] = static_cast<std::uint8_t>(sequence);
      out[6] = type;
      length = kHeaderLength;
      if (type == kDataRequest) {
        // Clamping keeps the copy inside both buffers: at the limit of 24, the request is 7 + 24 =
        // 31 bytes, exactly the size of `requestBuffer`.
        const std::size_t payload =
            static_cast<std::size_t>(std::clamp<std::int32_t>(dataLength, 0, kMaxPayload));
        std::memcpy(out + kHeaderLength, dataPayload.data(), payload);
        length += payload;
      }
      break;
    }
    default:
      break;
  }
  return length;
}

bool BR770UDPConnect::SendPacket(const std::uint8_t* buffer, std::size_t length) {
  return SendWhenReady(sendReady, socket_ != nullptr, messages_, [&] {
    return socket_->SendTo(buffer, length, kDestinationAddress, kDestinationPort);
  });
}

void BR770UDPConnect::OnSend() {
  sendReady = true;
}

void BR770UDPConnect::StartPowerOnDiscovery() {
  discoveryState = kStart;
  discoveryDurationMs = kDiscoveryDurationMs;
}

bool BR770UDPConnect::PowerOnDiscoveryTick() {
  const std::uint64_t now = clock_.NowMs();
  switch (discoveryState) {
    case kStart:
      discoveryStartMs = now;
      discoveryState = kSend;
      return false;
    case kSend:
      // A failed send is only counted; it sits out the resend interval like a successful one.
      if (!SendRequest(kDiscoveryRequest)) ++sendFailureCount;
      lastSendMs = now;
      discoveryState = kWait;
      return false;
    case kWait:
      if (now - lastSendMs < kDiscoveryResendMs) return false;
      // The end is checked only once the resend interval is over, so the last query also gets its
      // 500 ms for answers. Called every 50 ms from 0, this sends at 50, 600, 1150, 1700, 2250 and
      // 2800 and returns true at 3300.
      if (now - discoveryStartMs >= discoveryDurationMs) return true;
      discoveryState = kSend;
      return false;
    default:
      return false;
  }
}

void BR770UDPConnect::ChooseTarget(std::size_t index) {
  const std::uint8_t* entry = targetTable[index].data();
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", entry[12], entry[13], entry[14], entry[15]);
  targetAddressText = text;
  targetId = Word(entry, 10);
  targetChosen_ = true;
  // Replies are matched on the address the datagram came from, not on the address the unit states
  // in bytes 12 to 15, which only feeds the text.
  chosenSource_ = targetSources[index];
}

bool BR770UDPConnect::FromChosenUnit(const std::string& source) const {
  return targetChosen_ && source == chosenSource_;
}

void BR770UDPConnect::OnReceive() {
  if (!socket_) return;
  std::uint8_t buffer[4096];
  std::string source;
  std::uint16_t sourcePort = 0;
  platform::SocketResult result = socket_->ReceiveFrom(buffer, sizeof buffer, source, sourcePort);
  if (result.status == platform::SocketStatus::kWouldBlock) return;
  if (result.status == platform::SocketStatus::kFailed) {
    ShowSocketBox(messages_, kReceiveErrorText);
    socket_.reset();
    return;
  }
  // An empty datagram says nothing; it is no reason to stop listening.
  if (result.bytes < 2 || buffer[0] != 0x5A || buffer[1] != 0xA5) return;

  // A datagram longer than the buffer keeps its first 69 bytes, which hold every field read;
  // the bytes a short one does not reach are zero.
  std::array<std::uint8_t, kReceiveBufferSize> datagram{};
  std::memcpy(datagram.data(), buffer, std::min(result.bytes, kReceiveBufferSize));
  const std::uint8_t type = datagram[6];

  if (type == kDiscoveryRequest) {
    receiveBuffer = datagram;
    const std::uint16_t unitId = Word(datagram.data(), 10);
    for (std::size_t i = 0; i < targetCount; ++i) {
      // Units answer every repeated query, so an ID already in the table must not be counted as a
      // further unit.
      if (Word(targetTable[i].data(), 10) == unitId) return;
    }
    // A full table has no room for a further unit; more than one already ends the update.
    if (targetCount >= kMaxTargets) return;
    targetTable[targetCount] = datagram;
    targetSources[targetCount] = source;
    ++targetCount;
    newTarget = true;
    return;
  }

  // Acknowledgements are taken from the chosen unit alone: another host cannot capture,
  // acknowledge, reject or finish this update.
  if (!FromChosenUnit(source) || Word(datagram.data(), 10) != targetId) return;
  receiveBuffer = datagram;
  switch (type) {
    case kCaptureRequest:
      ackFlags |= CaptureAcknowledged;
      break;
    case kDataRequest:
      ackFlags |= DataAcknowledged;
      // A rejected data request sets both bits: status 0x0040 meets the mask 0x0A42 and adds
      // 0x0030 to `ackFlags`. Code that waits must therefore look at the rejection as well as the
      // acknowledgement.
      if (StatusWord() & kRejectingStatus) ackFlags |= DataRejected;
      break;
    case kEraseRequest:
      ackFlags |= EraseAcknowledged;
      break;
    case kFinishRequest:
      // After a finish request numbered 7 the counter stands at 8, so only a reply carrying 7
      // counts. The cast is needed at the wrap: with the counter at 0 the subtraction gives -1 as
      // an int, and the cast turns it into 65535.
      if (Word(datagram.data(), 4) == static_cast<std::uint16_t>(sequenceCounter - 1)) {
        ackFlags |= FinishAcknowledged;
      }
      break;
    default:
      return;
  }
  // Called last, so the handler finds `ackFlags` and `receiveBuffer` already up to date.
  if (onAcknowledgement) onAcknowledgement();
}

}  // namespace tervane
