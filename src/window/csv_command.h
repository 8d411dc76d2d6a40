// "Write CSV File": every loaded record, one line each, in the working folder.
#pragma once

#include <QString>
#include <QStringList>
#include <string_view>

#include "decoding/decoding_state.h"
#include "decoding/outcome.h"

namespace qb2 {

// Writes the records of `state` as all_qb2dig.csv in the working folder,
// whole or not at all; refused where that file is one of `inputs` (the logs
// of the last Open, the recording). Its subject is the file's name.
Outcome WriteCsvFile(const DecodingState& state, std::string_view decimalSeparator, const QStringList& inputs);

// The status line's words for it: the file's name alone, and as its tooltip
// the words with the whole path.
struct CsvStatus {
  QString text;
  QString toolTip;
};
CsvStatus CsvStatusOf(const Outcome& outcome);

}  // namespace qb2
