/*
 * Draws one grey-scale satellite with QPainter at any size. For the about window's picture it adds
 * a starry sky and Earth's limb; for the icon it draws the craft alone on transparent pixmaps of
 * five sizes.
 */
#include "window/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

namespace qb2 {
namespace {

// Draws into `area` in its own coordinates; save and restore leave the caller's transform as it
// was.
void DrawSatellite(QPainter& p, const QRectF& area, bool withStars) {
  p.setRenderHint(QPainter::Antialiasing);
  const double w = area.width();
  const double h = area.height();
  p.save();
  p.translate(area.topLeft());
  if (withStars) {
    p.fillRect(QRectF(0, 0, w, h), QColor(24, 24, 24));
    QRandomGenerator stars(20151119);  // the same sky every time
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 70; ++i) {
      const int g = 120 + stars.bounded(130);
      p.setBrush(QColor(g, g, g));
      // Eight of ten draws give a small star of radius 0.8, and the rest get 1.4.
      const double r = stars.bounded(10) < 8 ? 0.8 : 1.4;
      p.drawEllipse(QPointF(stars.bounded(w), stars.bounded(h)), r, r);
    }
    // Earth's limb at the bottom.
    QRadialGradient earth(QPointF(w * 0.5, h * 2.2), h * 1.7);
    earth.setColorAt(0.0, QColor(150, 150, 150));
    earth.setColorAt(0.93, QColor(95, 95, 95));
    earth.setColorAt(1.0, QColor(40, 40, 40, 0));
    p.setBrush(earth);
    // The circle's top lies at 2.2h − 1.7h = 0.5h, so the grey shows only over the lower half and
    // fades to clear at the rim.
    p.drawEllipse(QPointF(w * 0.5, h * 2.2), h * 1.7, h * 1.7);
  }
  p.translate(w / 2, h / 2 - (withStars ? h * 0.08 : 0));
  p.rotate(withStars ? -12 : 0);
  // The body is s wide. In the picture the craft is raised by 8% of the height and tilted 12
  // degrees; a 400 × 300 area gives s = 300 / 3.2 = 93.75.
  const double s = std::min(w, h) / (withStars ? 3.2 : 2.4);

  // Solar panels on both sides, with cells.
  for (int side : {-1, 1}) {
    // The left panel spans −2.35s to −0.65s and the right one 0.65s to 2.35s. The strut drawn last
    // joins the body's edge at 0.5s to the panel at 0.65s.
    const QRectF panel(side < 0 ? -2.35 * s : 0.65 * s, -0.42 * s, 1.7 * s, 0.84 * s);
    QLinearGradient g(panel.topLeft(), panel.bottomRight());
    g.setColorAt(0, QColor(70, 70, 70));
    g.setColorAt(1, QColor(40, 40, 40));
    // Pen widths grow with s but never fall below the floors given, so the 16-pixel icon keeps its
    // lines.
    p.setPen(QPen(QColor(180, 180, 180), std::max(1.0, s / 40)));
    p.setBrush(g);
    p.drawRect(panel);
    p.setPen(QPen(QColor(110, 110, 110), std::max(0.6, s / 80)));
    for (int c = 1; c < 4; ++c) {
      const double x = panel.left() + panel.width() * c / 4;
      p.drawLine(QPointF(x, panel.top()), QPointF(x, panel.bottom()));
    }
    p.drawLine(QPointF(panel.left(), panel.center().y()), QPointF(panel.right(), panel.center().y()));
    p.setPen(QPen(QColor(160, 160, 160), std::max(1.0, s / 30)));
    p.drawLine(QPointF(side * 0.5 * s, 0), QPointF(side * 0.65 * s, 0));
  }
  // The body: a cube with a lit face.
  const QRectF body(-0.5 * s, -0.5 * s, s, s);
  QLinearGradient face(body.topLeft(), body.bottomRight());
  face.setColorAt(0, QColor(225, 225, 225));
  face.setColorAt(1, QColor(130, 130, 130));
  p.setPen(QPen(QColor(60, 60, 60), std::max(1.0, s / 30)));
  p.setBrush(face);
  p.drawRoundedRect(body, s * 0.06, s * 0.06);
  p.setBrush(QColor(90, 90, 90));
  p.drawRect(QRectF(-0.3 * s, -0.3 * s, 0.6 * s, 0.35 * s));
  p.setBrush(QColor(200, 200, 200));
  p.drawEllipse(QPointF(0, 0.25 * s), 0.1 * s, 0.1 * s);
  // Whip antennas.
  p.setPen(QPen(QColor(210, 210, 210), std::max(1.0, s / 35)));
  p.drawLine(QPointF(-0.4 * s, -0.5 * s), QPointF(-0.75 * s, -1.25 * s));
  p.drawLine(QPointF(0.4 * s, 0.5 * s), QPointF(0.75 * s, 1.25 * s));
  p.restore();
}

}  // namespace

QPixmap SatellitePicture(int width, int height) {
  QPixmap pixmap(width, height);
  QPainter p(&pixmap);
  DrawSatellite(p, QRectF(0, 0, width, height), true);
  return pixmap;
}

QIcon ApplicationIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    DrawSatellite(p, QRectF(0, 0, size, size), false);
    // The painter is ended before the pixmap goes into the icon, so the drawing is complete.
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace qb2
