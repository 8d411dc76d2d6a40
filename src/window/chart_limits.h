// The limits file as the window and qb2view --chart read it, and the colours
// limits take in the grid.
#pragma once

#include <QColor>
#include <QString>
#include <memory>

#include "analysis/limits.h"

namespace qb2 {

inline const QColor kRedValueBox(255, 150, 150);
inline const QColor kAmberValueBox(255, 204, 110);

// limits.ini in the folder of the settings file the window reads.
QString LimitsFileBeside(const QString& settingsFile);

struct LoadedLimits {
  std::shared_ptr<const LimitsTable> table;  // nullptr where there is no file to use
  QString problem;  // a file that cannot be read, or its malformed lines; empty when fine
};

// Reads a limits file. A missing file is no problem unless `required`.
LoadedLimits ReadLimitsFile(const QString& path, bool required = false);

}  // namespace qb2
