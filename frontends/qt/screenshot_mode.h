#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <map>

class QWidget;

namespace tervane::qt {

// For scripts/screenshots/linux.sh (TERVANE_SCREENSHOT_DIR): each of our windows and dialogs is saved
// as <dir>/<object name>[-<n>].png once it has been on screen for a moment, and then closed the
// way the operator would close it, so that a run walks through its windows and ends by itself.
// The update window is closed last, when no dialog of its own is up any more. The Ethernet
// dialog is taken once its target list is complete (it ends with "NotInList") and no box is over
// it, and then stopped.
//
// TERVANE_SCREENSHOT_WHEN takes the update window in the middle of an update instead:
//   progress:N   when its progress bar first reaches N percent
//   log:TEXT     when its log first shows TEXT
// and then closes it (Stop and quit). Such a run goes ahead as the operator would to get there:
// Yes to a question box, and the first unit of the Ethernet dialog's list confirmed.
class ScreenshotMode final : public QObject {
 public:
  static constexpr int kSettleMs = 500;

  explicit ScreenshotMode(QString directory, QObject* parent = nullptr);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Trigger { kNone, kProgress, kLog };

  void Capture(QWidget* widget);
  void CaptureLater(QWidget* widget);
  void Save(QWidget* widget);
  // Under a window manager (TERVANE_SCREENSHOT_FRAMED set) a window's frame may come a little
  // after the window: true while it has not, for up to kFrameWaits looks a window.
  bool FrameStillComing(QWidget* widget);
  // TERVANE_SCREENSHOT_WHEN: follows the update window's progress bar and log.
  void Watch(QWidget* updateWindow);
  void TakeInUpdate(QWidget* updateWindow);
  bool EthernetListComplete(const QWidget* dialog) const;
  void GoAhead(QWidget* widget);

  QString directory_;
  std::map<QString, int> taken_;
  Trigger trigger_ = Trigger::kNone;
  int progressPercent_ = 0;
  QString logText_;
  QPointer<QWidget> watched_;
  bool takenInUpdate_ = false;
  static constexpr int kFrameWaits = 10;
  bool framed_ = !qEnvironmentVariableIsEmpty("TERVANE_SCREENSHOT_FRAMED");
  std::map<QString, int> frameWaits_;
};

}  // namespace tervane::qt
