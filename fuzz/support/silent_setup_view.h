#pragma once

// The setup assistant's window for the fuzz targets: the log and the boxes go nowhere (every box
// is answered OK), and the boxes shown are counted.

#include <string>

#include "setup/setup_window_view.h"

namespace tervane::fuzz {

class SilentSetupView : public setup::SetupWindowView {
 public:
  void ShowLog(const std::string&) override {}
  int ShowMessageBox(const std::string&, const std::string&, unsigned) override {
    ++boxes;
    return kIdOk;
  }
  void RequestClose() override {}
  void RunAboutBox() override {}

  int boxes = 0;
};

}  // namespace tervane::fuzz
