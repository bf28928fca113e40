/*
 * Carries text commands to a unit over one asynchronous TCP connection and records its verdict on
 * the enable command. `ConnectToUnit` needs `peerAddress` and `peerPort` set first; the outcome
 * then shows in `connected` or `connectFailed`, at once or from `OnConnect`. Sending also waits
 * for `OnSend`, because connecting leaves `sendReady` alone. Answers come in through `OnReceive`,
 * which changes `enableAnswerState` only while an answer is awaited.
 */
#include "updater/ethernet/tcp_session.h"

#include <algorithm>
#include <cstring>

#include "updater/ethernet/socket_messages.h"

namespace tervane {

bool CR770TCPConnect::ConnectToUnit(platform::Network& network) {
  int error = 0;
  connectFailed = false;
  socket_ = network.Create(platform::Network::SocketType::kStream, 0, *this, error);
  if (!socket_) {
    ShowSocketBox(messages_, "Socket Create() failed: %d", error);
    connectFailed = true;
    return connected;
  }
  platform::SocketResult result = socket_->Connect(peerAddress, peerPort);
  if (result.done()) {
    connected = true;
  } else if (result.status == platform::SocketStatus::kFailed) {
    ShowSocketBox(messages_, "Socket Connect() failed: %d", result.error);
    connectFailed = true;
  }
  return connected;
}

void CR770TCPConnect::OnConnect(int error) {
  // A refused connection is no connection: sends on it could never work.
  if (error == 0) {
    connected = true;
  } else {
    connectFailed = true;
  }
}

void CR770TCPConnect::OnClose(int /*error*/) {
  connected = false;
  sendReady = false;
  socket_.reset();
}

void CR770TCPConnect::Close() {
  socket_.reset();
  connected = false;
  sendReady = false;
}

void CR770TCPConnect::OnReceive() {
  if (!socket_) return;
  std::uint8_t buffer[4096] = {};
  platform::SocketResult result = socket_->Receive(buffer, sizeof buffer);
  if (result.status == platform::SocketStatus::kWouldBlock) return;
  if (result.status == platform::SocketStatus::kFailed) {
    ShowSocketBox(messages_, kReceiveErrorText);
    Close();
    return;
  }
  if (result.bytes == 0) {
    // The unit has closed its end.
    Close();
    return;
  }
  // An answer is "pw=" and the verdict; a block shorter than four bytes has none ('\0').
  if ((enableAnswerState & kAnswerAwaited) && buffer[0] == 'p' && buffer[1] == 'w' &&
      buffer[2] == '=') {
    // Clearing the awaited bit makes later answers count for nothing until it is set again. From
    // 0x01, "pw=1" gives 0xC0 and "pw=0" gives 0x80.
    enableAnswerState &= static_cast<std::uint8_t>(~kAnswerAwaited);
    enableAnswerState |= kAnswerArrived;
    if (result.bytes >= 4 && buffer[3] == '1') {
      enableAnswerState |= kAnswerAccepted;
    } else {
      enableAnswerState &= static_cast<std::uint8_t>(~kAnswerAccepted);
    }
  }
}

bool CR770TCPConnect::SendPacket(const std::uint8_t* buffer, std::size_t length) {
  return SendWhenReady(sendReady, socket_ != nullptr, messages_,
                       [&] { return socket_->Send(buffer, length); });
}

bool CR770TCPConnect::SendTcpCommand(const std::string& command) {
  // Three of the 52 bytes are kept for CR, LF and the closing zero, so a command is cut to 49
  // characters. At that length 51 bytes are sent; the zero at index 51 stays behind.
  const std::size_t length = std::min(command.size(), kMaxCommandChars);
  std::memcpy(commandBuffer.data(), command.data(), length);
  commandBuffer[length] = 0x0D;
  commandBuffer[length + 1] = 0x0A;
  commandBuffer[length + 2] = 0;
  return SendPacket(commandBuffer.data(), length + 2);
}

}  // namespace tervane
