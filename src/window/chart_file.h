// The one writer of a chart's picture: PNG, SVG or PDF by the name's ending,
// written as every file of the program is, whole or not at all.
#pragma once

#include <QString>

#include "decoding/outcome.h"

class QCustomPlot;

namespace qb2 {

// Writes `plot` as it is drawn to a ".pdf" path as PDF, to a ".svg" one as SVG
// (text kept as text, titled `title`), to any other as PNG of `pngScale` times
// its size. Its subject is `path`; its reason "cannot be written: <why>".
Outcome WriteChartFile(QCustomPlot& plot, const QString& path, double pngScale, const QString& title);

// Whether `path` names a vector picture (SVG or PDF), which is drawn with true
// shapes rather than the screen's ready-made ones.
bool IsVectorChartPath(const QString& path);

}  // namespace qb2
