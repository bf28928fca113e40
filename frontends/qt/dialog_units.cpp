#include "frontends/qt/dialog_units.h"

#include <QFontMetrics>
#include <QString>

namespace tervane::qt {

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  // The average width over the Latin letters, rounded, the way dialog managers take it.
  const int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  if (letters > 0) baseX_ = (letters / 26 + 1) / 2;
  if (metrics.height() > 0) baseY_ = metrics.height();
}

}  // namespace tervane::qt
