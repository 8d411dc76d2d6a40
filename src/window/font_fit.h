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

// FittingFont, then, where even the smallest size is too wide, the same size
// narrowed (condensed) until `text` fits.
inline QFont FittingNarrowFont(QFont font, double largest, const QString& text, int pixels) {
  font = FittingFont(font, largest, text, pixels);
  for (int stretch = 95; stretch >= 50 && QFontMetrics(font).horizontalAdvance(text) > pixels; stretch -= 5) {
    font.setStretch(stretch);
  }
  return font;
}

}  // namespace qb2
