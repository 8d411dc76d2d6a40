/*
 * Fits a status line into a pixel width by shortening named parts of it in the middle. The result
 * is shown in a plain-text label whose tooltip keeps the full line.
 */
#include "window/reception_field.h"

#include <algorithm>
#include <vector>

namespace qb2 {

QString ShortenedLine(const QString& text, const QStringList& names, const QFontMetrics& metrics, int room) {
  constexpr qsizetype kShortestName = 12;
  std::vector<qsizetype> keep;
  for (const QString& name : names) keep.push_back(name.size());
  auto shorten = [&] {
    QString line = text;
    for (std::size_t i = 0; i < keep.size(); ++i) {
      const QString& name = names[static_cast<qsizetype>(i)];
      if (keep[i] >= name.size()) continue;
      const qsizetype head = keep[i] / 4;
      line.replace(name, name.left(head) + QChar(0x2026) + name.right(keep[i] - head - 1));
    }
    return line;
  };
  QString shown = text;
  while (metrics.horizontalAdvance(shown) > room) {
    const auto longest = std::max_element(keep.begin(), keep.end());
    if (longest == keep.end() || *longest <= kShortestName) break;
    *longest = std::max(kShortestName, std::min(*longest - 1, *longest * 9 / 10));
    shown = shorten();
  }
  return shown;
}

ReceptionField::ReceptionField(QWidget* parent, const QFont& font) : QLabel(parent) {
  setObjectName(QStringLiteral("ReceptionStatus"));
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setFont(font);
}

void ReceptionField::Show(const QString& text, const QStringList& names, int room) {
  setText(ShortenedLine(text, names, QFontMetrics(font()), room));
  setToolTip(text);
}

}  // namespace qb2
