/*
 * Saves a picture of each of the program's own windows and then closes it or presses its button,
 * so that a run needs no operator. A Show event reaching the event filter starts a delayed
 * Capture, which puts itself off again until the window is ready to be saved. With a progress or
 * log trigger set, the update window goes to Watch instead, whose signal connections lead to
 * TakeInUpdate. Windows are told apart by object name alone, so the name must be set before the
 * window is shown.
 */
#include "frontends/qt/screenshot_mode.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <utility>

#include "updater/ethernet/ethernet_dlg.h"

namespace tervane::qt {

namespace {

bool Named(const QWidget* widget, const char* name) {
  return widget->objectName() == QLatin1String(name);
}

bool IsOurs(const QWidget* widget) {
  return Named(widget, "update_window") || Named(widget, "setup_window") ||
         Named(widget, "port_dialog") || Named(widget, "ethernet_dialog") ||
         Named(widget, "about_box") || Named(widget, "message_box");
}

bool IsBox(const QWidget* widget) {
  return Named(widget, "about_box") || Named(widget, "message_box");
}

bool OtherWindowUp(const QWidget* except, bool (*kind)(const QWidget*)) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top != except && top->isVisible() && kind(top)) return true;
  }
  return false;
}

}  // namespace

ScreenshotMode::ScreenshotMode(QString directory, QObject* parent)
    : QObject(parent), directory_(std::move(directory)) {
  QDir().mkpath(directory_);
  // An unset variable gives a null string, which matches neither prefix and leaves the trigger at
  // kNone. "progress:40" yields 40 from position 9; text that is no number leaves the trigger off
  // too.
  const QString when = QString::fromLocal8Bit(std::getenv("TERVANE_SCREENSHOT_WHEN"));
  if (when.startsWith(QLatin1String("progress:"))) {
    bool number = false;
    progressPercent_ = when.mid(9).toInt(&number);
    if (number) trigger_ = Trigger::kProgress;
  } else if (when.startsWith(QLatin1String("log:")) && when.size() > 4) {
    logText_ = when.mid(4);
    trigger_ = Trigger::kLog;
  }
}

bool ScreenshotMode::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->isWindow() && IsOurs(widget)) {
      if (trigger_ != Trigger::kNone && Named(widget, "update_window")) {
        Watch(widget);
      } else {
        CaptureLater(widget);
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

void ScreenshotMode::CaptureLater(QWidget* widget) {
  // The window may be destroyed during the delay; the guard is then null and nothing is captured.
  QPointer<QWidget> guard(widget);
  QTimer::singleShot(kSettleMs, this, [this, guard]() {
    if (guard) Capture(guard);
  });
}

void ScreenshotMode::Capture(QWidget* widget) {
  // A window hidden meanwhile is dropped without a retry; its next Show event starts over.
  if (!widget->isVisible()) return;
  const bool mainWindow = Named(widget, "update_window") || Named(widget, "setup_window");
  if (mainWindow && OtherWindowUp(widget, IsOurs)) {
    // Its dialog goes first; look again when that has closed.
    CaptureLater(widget);
    return;
  }
  if (Named(widget, "ethernet_dialog") &&
      (OtherWindowUp(widget, IsBox) || !EthernetListComplete(widget))) {
    // The units are still answering, or the box that asks to pick one is up.
    CaptureLater(widget);
    return;
  }
  if (FrameStillComing(widget)) {
    CaptureLater(widget);
    return;
  }
  Save(widget);
  if (trigger_ != Trigger::kNone) {
    GoAhead(widget);
  } else {
    widget->close();
  }
}

bool ScreenshotMode::FrameStillComing(QWidget* widget) {
  if (!framed_ || widget->frameGeometry() != widget->geometry()) return false;
  // Looks are counted per object name and never reset: ten return true, the eleventh gives up and
  // lets the picture be taken without a frame. Callers test their other reasons to wait first, so
  // those waits use up no looks.
  return ++frameWaits_[widget->objectName()] <= kFrameWaits;
}

void ScreenshotMode::Save(QWidget* widget) {
  const QString name = widget->objectName();
  // A closed combo box shows only its selection: show the first entry, to see how it reads.
  if (auto* combo = widget->findChild<QComboBox*>(); combo && combo->currentIndex() < 0) {
    if (combo->count() > 0) combo->setCurrentIndex(0);
  }
  // The first picture of a name has no number, the second ends in "-2".
  const int n = ++taken_[name];
  const QString file =
      directory_ + u'/' + name + (n > 1 ? QStringLiteral("-%1").arg(n) : QString()) + ".png";
  // Under a window manager the picture takes in the frame it draws (the title bar), from the
  // part of the screen the frame covers; the window itself as it draws itself, so that what
  // changed since the screen was last painted is in it too.
  QPixmap picture = widget->grab();
  const QRect frame = widget->frameGeometry();
  if (frame != widget->geometry() && frame.contains(widget->geometry()) &&
      widget->screen() != nullptr) {
    QPixmap framed =
        widget->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    // A failed grab, or one in device pixels on a scaled screen, differs in size; the picture
    // without the frame is then kept.
    if (framed.size() == frame.size()) {
      QPainter painter(&framed);
      // With the frame at (100, 100) and the window at (104, 130), the window is drawn at (4, 30).
      painter.drawPixmap(widget->geometry().topLeft() - frame.topLeft(), picture);
      painter.end();
      picture = framed;
    }
  }
  picture.save(file, "PNG");
}

bool ScreenshotMode::EthernetListComplete(const QWidget* dialog) const {
  const auto* list = dialog->findChild<QComboBox*>(QStringLiteral("target_list"));
  return list != nullptr && list->count() > 0 &&
         list->itemText(list->count() - 1) == QLatin1String(CEthernetDlg::kNotInList);
}

void ScreenshotMode::GoAhead(QWidget* widget) {
  if (auto* box = qobject_cast<QMessageBox*>(widget)) {
    if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
      yes->click();
      return;
    }
  }
  if (Named(widget, "ethernet_dialog")) {
    // The first unit listed (Save showed it selected), as the operator confirms its tag.
    auto* list = widget->findChild<QComboBox*>(QStringLiteral("target_list"));
    auto* confirm = widget->findChild<QPushButton*>(QStringLiteral("confirm_button"));
    // The closing kNotInList entry counts as one, so more than one means that a unit is listed.
    if (list != nullptr && confirm != nullptr && list->count() > 1) {
      list->setCurrentIndex(0);
      confirm->click();
      return;
    }
  }
  widget->close();
}

void ScreenshotMode::Watch(QWidget* updateWindow) {
  // Showing the same window again must not connect its signals twice.
  if (watched_ == updateWindow) return;
  watched_ = updateWindow;
  const auto takeSoon = [this]() {
    if (takenInUpdate_) return;
    takenInUpdate_ = true;
    // After the step that got there has also set the address read-out and the log.
    QTimer::singleShot(0, this, [this]() { TakeInUpdate(watched_); });
  };
  if (trigger_ == Trigger::kProgress) {
    if (auto* bar = updateWindow->findChild<QProgressBar*>()) {
      connect(bar, &QProgressBar::valueChanged, this, [this, bar, takeSoon](int value) {
        const int span = bar->maximum() - bar->minimum();
        // Cross-multiplied to avoid rounding: for a range of 0 to 250 and 40 percent, 100 triggers
        // (10000 >= 10000) and 99 does not. A bar with an empty range is passed over.
        if (span > 0 && (value - bar->minimum()) * 100 >= progressPercent_ * span) takeSoon();
      });
    }
  } else if (auto* log = updateWindow->findChild<QPlainTextEdit*>(QStringLiteral("log_box"))) {
    connect(log, &QPlainTextEdit::textChanged, this, [this, log, takeSoon]() {
      if (log->toPlainText().contains(logText_)) takeSoon();
    });
  }
}

void ScreenshotMode::TakeInUpdate(QWidget* updateWindow) {
  if (updateWindow == nullptr) return;
  if (!updateWindow->isVisible() || OtherWindowUp(updateWindow, IsOurs) ||
      FrameStillComing(updateWindow)) {
    // Looks again after each delay until the window stands alone, so the picture may show a later
    // state than the one that triggered it.
    QPointer<QWidget> guard(updateWindow);
    QTimer::singleShot(kSettleMs, this, [this, guard]() { TakeInUpdate(guard); });
    return;
  }
  Save(updateWindow);
  updateWindow->close();
}

}  // namespace tervane::qt
