// "Write TLM File": the record the grid shows as a report beside the log.
#pragma once

#include <QString>
#include <QStringList>

#include "decoding/display_text.h"
#include "decoding/outcome.h"

namespace qb2 {

// Writes the report of what the grid shows (`shown`: its value boxes and
// stamp) to the report path of `lastFile`, whole or not at all; refused
// where that is one of `inputs` (the logs of the last Open). Its subject is
// the report's path; with no log loaded it fails with "no input file" alone.
Outcome WriteTlmFile(const GridTexts& shown, const QString& lastFile, const QStringList& inputs);

}  // namespace qb2
