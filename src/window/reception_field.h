// The reception's field in the status bar: its line fitted to the field by
// shortening the names in it, the whole line as its tooltip.
#pragma once

#include <QFontMetrics>
#include <QLabel>
#include <QString>
#include <QStringList>

namespace qb2 {

// `text` shortened until it fits `room` pixels: in the names it holds (a host
// or device, a recording's path), the longest first, in their middle with
// "…" (a path keeps more of its end, where the file name is), never below 12
// characters a name and never in the words between them. Where even that
// does not fit, the line stays as wide as it came to.
QString ShortenedLine(const QString& text, const QStringList& names, const QFontMetrics& metrics, int room);

class ReceptionField : public QLabel {
 public:
  // `font`: the status line's, which the field reads like.
  ReceptionField(QWidget* parent, const QFont& font);
  // Shows `text`, whose `names` may be shortened, in `room` pixels.
  void Show(const QString& text, const QStringList& names, int room);
};

}  // namespace qb2
