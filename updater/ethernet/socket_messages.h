#pragma once

#include <cstdio>
#include <string>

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

}  // namespace tervane
