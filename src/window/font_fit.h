// Fixed control sizes meet fonts that differ between desktops: pick the
// largest point size, from `largest` down, at which `text` fits `pixels`.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QString>

namespace qb2 {

inline QFont FittingFont(QFont font, double largest, const QString& text, int pixels) {
  for (double points = largest; points > 6; points -= 0.25) {
    font.setPointSizeF(points);
    if (QFontMetrics(font).horizontalAdvance(text) <= pixels) break;
  }
  return font;
}

}  // namespace qb2
