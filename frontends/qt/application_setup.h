#pragma once

class QApplication;

namespace tervane::qt {

// What every program with a Qt window sets up before its window runs: it ends when that
// window's run ends (windows are hidden and shown while dialogs run, so "no window visible" is
// no reason to quit), the program icon, and the screenshot mode when TERVANE_SCREENSHOT_DIR
// names a folder.
void SetUpApplication(QApplication& app);

}  // namespace tervane::qt
