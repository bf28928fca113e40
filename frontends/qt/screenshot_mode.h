#pragma once

#include <QObject>
#include <QString>
#include <map>

namespace tervane::qt {

// For scripts/screenshots.sh (TERVANE_SCREENSHOT_DIR): each of our windows and dialogs is saved
// as <dir>/<object name>[-<n>].png once it has been on screen for a moment, and then closed the
// way the operator would close it, so that a run walks through its windows and ends by itself.
// The update window is closed last, when no dialog of its own is up any more.
class ScreenshotMode final : public QObject {
 public:
  static constexpr int kSettleMs = 500;

  explicit ScreenshotMode(QString directory, QObject* parent = nullptr);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Capture(QWidget* widget);

  QString directory_;
  std::map<QString, int> taken_;
};

}  // namespace tervane::qt
