#include "frontends/qt/app_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>

namespace tervane::qt {

namespace {

QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;

  // Body of the light source.
  QLinearGradient body(0, 0, 0, s);
  body.setColorAt(0, QColor(0x2f, 0x5d, 0x8a));
  body.setColorAt(1, QColor(0x17, 0x2f, 0x4a));
  p.setPen(Qt::NoPen);
  p.setBrush(body);
  p.drawRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.18, s * 0.18);

  // The LED, glowing.
  const QPointF led(s * 0.5, s * 0.40);
  QRadialGradient glow(led, s * 0.30);
  glow.setColorAt(0, QColor(0xff, 0xff, 0xf0));
  glow.setColorAt(0.45, QColor(0x9c, 0xf0, 0xff));
  glow.setColorAt(1, QColor(0x9c, 0xf0, 0xff, 0));
  p.setBrush(glow);
  p.drawEllipse(led, s * 0.30, s * 0.30);
  p.setBrush(QColor(0xff, 0xff, 0xff));
  p.drawEllipse(led, s * 0.11, s * 0.11);

  // The arrow that brings the new firmware in.
  QPainterPath arrow;
  arrow.moveTo(s * 0.43, s * 0.62);
  arrow.lineTo(s * 0.57, s * 0.62);
  arrow.lineTo(s * 0.57, s * 0.72);
  arrow.lineTo(s * 0.68, s * 0.72);
  arrow.lineTo(s * 0.50, s * 0.90);
  arrow.lineTo(s * 0.32, s * 0.72);
  arrow.lineTo(s * 0.43, s * 0.72);
  arrow.closeSubpath();
  p.setBrush(QColor(0xff, 0xc8, 0x3a));
  p.drawPath(arrow);
  return pixmap;
}

}  // namespace

QIcon AppIcon() {
  // Not kept in a static: pixmaps must not outlive the application object.
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(DrawIcon(size));
  return icon;
}

}  // namespace tervane::qt
