/*
 * Paints the program icon from a JSON design embedded as text. AppIcon parses the design and has
 * DrawIcon render it once for each listed size. Positions and radii in the design are fractions of
 * the icon's side, so one design serves them all.
 */
#include "frontends/qt/app_icon.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>

#include "app_icon_design.h"

namespace tervane::qt {

namespace {

// "RRGGBB", opaque.
QColor DesignColour(const QJsonValue& value) {
  // "FF8000" becomes opaque 0xFFFF8000. A missing or unreadable value parses as 0 and gives black.
  return QColor::fromRgb(0xFF000000u | value.toString().toUInt(nullptr, 16));
}

// Shapes are painted back to front: body, glow, LED, arrow. Changing the order would hide one
// under another where they overlap.
QPixmap DrawIcon(const QJsonObject& design, int size) {
  QPixmap pixmap(size, size);
  // A new pixmap's contents are undefined until filled.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;

  // Body of the light source.
  const QJsonObject body = design["body"].toObject();
  // The gradient spans the whole icon, not just the body, so a body that starts lower begins
  // partway through the shade.
  QLinearGradient shade(0, 0, 0, s);
  shade.setColorAt(0, DesignColour(body["top_colour"]));
  shade.setColorAt(1, DesignColour(body["bottom_colour"]));
  p.setPen(Qt::NoPen);
  p.setBrush(shade);
  const qreal radius = s * body["radius"].toDouble();
  p.drawRoundedRect(QRectF(QPointF(s * body["left"].toDouble(), s * body["top"].toDouble()),
                           QPointF(s * body["right"].toDouble(), s * body["bottom"].toDouble())),
                    radius, radius);

  // The LED, glowing: its colour out to its own edge, then fading into the body.
  const QJsonObject led = design["led"].toObject();
  const QPointF centre(s * led["x"].toDouble(), s * led["y"].toDouble());
  const qreal ledRadius = s * led["radius"].toDouble();
  const qreal glowRadius = s * led["glow_radius"].toDouble();
  QColor glowColour = DesignColour(led["glow_colour"]);
  QRadialGradient glow(centre, glowRadius);
  glow.setColorAt(0, glowColour);
  // Stops run from 0 to 1, so the glow radius must be positive and no smaller than the LED's.
  // Radii of 0.1 and 0.2 put this stop at 0.5.
  glow.setColorAt(ledRadius / glowRadius, glowColour);
  // Keeping the same colour at zero alpha fades the glow without shifting its hue.
  glowColour.setAlpha(0);
  glow.setColorAt(1, glowColour);
  p.setBrush(glow);
  p.drawEllipse(centre, glowRadius, glowRadius);
  p.setBrush(DesignColour(led["colour"]));
  p.drawEllipse(centre, ledRadius, ledRadius);

  // The arrow that brings the new firmware in.
  const QJsonObject arrow = design["arrow"].toObject();
  QPainterPath outline;
  const QJsonArray points = arrow["points"].toArray();
  for (qsizetype i = 0; i < points.size(); ++i) {
    const QJsonArray point = points[i].toArray();
    const QPointF at(s * point[0].toDouble(), s * point[1].toDouble());
    // Without the initial move, the path would start at the origin.
    if (i == 0) {
      outline.moveTo(at);
    } else {
      outline.lineTo(at);
    }
  }
  outline.closeSubpath();
  p.setBrush(DesignColour(arrow["colour"]));
  p.drawPath(outline);
  return pixmap;
}

}  // namespace

QIcon AppIcon() {
  // Not kept in a static: pixmaps must not outlive the application object.
  const QJsonObject design = QJsonDocument::fromJson(QByteArray(kIconDesignJson)).object();
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(DrawIcon(design, size));
  return icon;
}

}  // namespace tervane::qt
