#pragma once

#include "updater/core/message_view.h"

namespace tervane::setup {

// The setup assistant's window as its logic sees it: the log box (ShowLog sets the whole text
// and repaints the box at once), message boxes, the About box and the close request. The Qt
// window, the terminal program and the tests' scripted view implement it.
class SetupWindowView : public MessageView {
 public:
  // Asks the window to close (the close message): it ends as soon as the handler that asked
  // has returned.
  virtual void RequestClose() = 0;
  virtual void RunAboutBox() = 0;
};

}  // namespace tervane::setup
