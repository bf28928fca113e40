#pragma once

// Views for the fuzz targets: the updater's texts go nowhere and every box is answered OK, so a
// target runs the program's own paths without a window.

#include <string>

#include "updater/core/message_view.h"

namespace tervane::fuzz {

class SilentMessageView : public MessageView {
 public:
  void ShowLog(const std::string&) override {}
  int ShowMessageBox(const std::string&, const std::string&, unsigned) override { return kIdOk; }
};

}  // namespace tervane::fuzz
