#pragma once

#include <optional>
#include <string>

#include "updater/core/message_view.h"

namespace tervane {

// The update window's controls and dialogs as its logic sees them. The Qt window, the terminal
// front-end and the tests' scripted view implement it.
class UpdateWindowView : public MessageView {
 public:
  // Progress bar, range 0 to 100.
  virtual void SetProgress(int position) = 0;

  // The read-out under the progress bar ("Processing Address: 0000").
  virtual void SetAddressText(const std::string& text) = 0;

  virtual void EnableStart(bool enabled) = 0;

  // "Quit", "Stop" or "Finish".
  virtual void SetQuitCaption(const std::string& caption) = 0;

  // Shows the window normally, or hides it while a selection dialog is open.
  virtual void ShowWindow(bool visible) = 0;

  // Closes the window; the program ends when its modal run returns.
  virtual void EndDialog() = 0;

  // Runs the About box modally.
  virtual void RunAboutBox() = 0;

  // Runs the ".eec" file chooser modally: the chosen file's full path, or nothing when the
  // operator cancels.
  virtual std::optional<std::string> ChooseImageFile() = 0;
};

}  // namespace tervane
