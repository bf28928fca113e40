#pragma once

#include <cstdio>
#include <string>

#include "platform/network.h"
#include "updater/core/command_line.h"
#include "updater/core/message_view.h"

namespace tervane {

// The socket objects' own plain boxes, titled with the program's name like every plain box of
// the framework; `format` carries one "%d" for the system's error number when it has one.
inline void ShowSocketBox(MessageView& messages, const char* format, int error = 0) {
  char text[96];
  std::snprintf(text, sizeof text, format, error);
  messages.ShowMessageBox(text, kUsageTitle, kMbOk);
}

inline constexpr const char* kReceiveErrorText = "Error occurred";
inline constexpr const char* kSendFailedText = "Server Socket failed to send: %d";

// SendPacket of every socket object: nothing goes out while send-ready is clear; a send that
// would block leaves it clear until the socket's OnSend; any other failure shows its box.
// `send` makes the one system call and returns its result.
template <typename Send>
bool SendWhenReady(bool& sendReady, bool socketOpen, MessageView& messages, Send send) {
  if (!sendReady || !socketOpen) return false;
  sendReady = false;
  const platform::SocketResult result = send();
  if (result.done()) {
    sendReady = true;
    return true;
  }
  if (result.status == platform::SocketStatus::kFailed) {
    ShowSocketBox(messages, kSendFailedText, result.error);
  }
  return false;
}

}  // namespace tervane
