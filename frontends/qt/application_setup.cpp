/*
 * Applies application-wide Qt settings and, if the environment asks, installs an event filter.
 */
#include "frontends/qt/application_setup.h"

#include <QApplication>
#include <cstdlib>

#include "frontends/qt/app_icon.h"
#include "frontends/qt/screenshot_mode.h"

namespace tervane::qt {

void SetUpApplication(QApplication& app) {
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(AppIcon());
  // An empty value counts as unset. The application owns the filter and deletes it.
  if (const char* directory = std::getenv("TERVANE_SCREENSHOT_DIR");
      directory != nullptr && *directory != '\0') {
    app.installEventFilter(new ScreenshotMode(QString::fromLocal8Bit(directory), &app));
  }
}

}  // namespace tervane::qt
