#include "frontends/qt/screenshot_mode.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <utility>

namespace tervane::qt {

namespace {

bool IsOurs(const QWidget* widget) {
  const QString name = widget->objectName();
  return name == QLatin1String("update_window") || name == QLatin1String("setup_window") ||
         name == QLatin1String("port_dialog") || name == QLatin1String("about_box") ||
         name == QLatin1String("message_box");
}

bool OtherWindowUp(const QWidget* except) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top != except && top->isVisible() && IsOurs(top)) return true;
  }
  return false;
}

}  // namespace

ScreenshotMode::ScreenshotMode(QString directory, QObject* parent)
    : QObject(parent), directory_(std::move(directory)) {
  QDir().mkpath(directory_);
}

bool ScreenshotMode::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->isWindow() && IsOurs(widget)) {
      QPointer<QWidget> guard(widget);
      QTimer::singleShot(kSettleMs, this, [this, guard]() {
        if (guard) Capture(guard);
      });
    }
  }
  return QObject::eventFilter(watched, event);
}

void ScreenshotMode::Capture(QWidget* widget) {
  if (!widget->isVisible()) return;
  const bool mainWindow = widget->objectName() == QLatin1String("update_window") ||
                          widget->objectName() == QLatin1String("setup_window");
  if (mainWindow && OtherWindowUp(widget)) {
    // Its dialog goes first; look again when that has closed.
    QPointer<QWidget> guard(widget);
    QTimer::singleShot(kSettleMs, this, [this, guard]() {
      if (guard) Capture(guard);
    });
    return;
  }
  const QString name = widget->objectName();
  // A closed combo box shows only its selection: show the first port, to see how it reads.
  if (auto* combo = widget->findChild<QComboBox*>(); combo && combo->currentIndex() < 0) {
    if (combo->count() > 0) combo->setCurrentIndex(0);
  }
  const int n = ++taken_[name];
  const QString file =
      directory_ + u'/' + name + (n > 1 ? QStringLiteral("-%1").arg(n) : QString()) + ".png";
  widget->grab().save(file, "PNG");
  widget->close();
}

}  // namespace tervane::qt
