// A status line fitted to its field by shortening the names in it.
#pragma once

#include <QFontMetrics>
#include <QString>
#include <QStringList>

namespace qb2 {

// `text` shortened until it fits `room` pixels: in the names it holds (a host
// or device, a recording's path), the longest first, in their middle with
// "…" (a path keeps more of its end, where the file name is), never below 12
// characters a name and never in the words between them. Where even that
// does not fit, the line stays as wide as it came to.
QString ShortenedLine(const QString& text, const QStringList& names, const QFontMetrics& metrics, int room);

}  // namespace qb2
