#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

namespace tervane::qt {

// Dialog units of a font, as dialog templates measure: a horizontal unit is a quarter of the
// font's average character width, a vertical unit an eighth of its height. Laying the controls
// out in these keeps the windows' proportions whatever font and scale the desktop uses.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);

  int X(int dlu) const { return (dlu * baseX_ + 2) / 4; }
  int Y(int dlu) const { return (dlu * baseY_ + 4) / 8; }
  QRect Rect(int x, int y, int width, int height) const {
    return QRect(X(x), Y(y), X(width), Y(height));
  }
  QSize Size(int width, int height) const { return QSize(X(width), Y(height)); }

  int baseX() const { return baseX_; }
  int baseY() const { return baseY_; }

 private:
  int baseX_ = 6;
  int baseY_ = 13;
};

}  // namespace tervane::qt
