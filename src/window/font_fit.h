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

// The largest point size, from `largest` down, at which one line of `text`
// fits `box`: its width and the font's line height.
inline QFont FittingBoxFont(QFont font, double largest, const QString& text, QSize box) {
  for (double points = largest; points > 6; points -= 0.25) {
    font.setPointSizeF(points);
    const QFontMetrics m(font);
    if (m.horizontalAdvance(text) <= box.width() && m.height() <= box.height()) break;
  }
  return font;
}

// The largest point size, from `largest` down, at which `text` wrapped at
// words fits `box`.
inline QFont FittingWrappedFont(QFont font, double largest, const QString& text, QSize box) {
  for (double points = largest; points > 5; points -= 0.25) {
    font.setPointSizeF(points);
    const QRect needed = QFontMetrics(font).boundingRect(QRect(QPoint(0, 0), box), Qt::TextWordWrap, text);
    if (needed.height() <= box.height() && needed.width() <= box.width()) break;
  }
  return font;
}

}  // namespace qb2
