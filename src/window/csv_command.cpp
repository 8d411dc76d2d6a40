/*
 * Writes every loaded record as a CSV file in the working folder and turns the result into
 * status-line words. Before writing, the file's name is checked against the local paths of the
 * inputs. The file is then written whole through WriteFileWhole, with the catalogue's captions as
 * the heading, the record table and the record count. CsvStatusOf later reads the outcome's
 * subject back to show the short name as the text and the full path as the tooltip.
 */
#include "window/csv_command.h"

#include <QDir>

#include "decoding/channel_catalogue.h"
#include "export/csv_export.h"
#include "export/file_writer.h"
#include "window/local_text.h"

namespace qb2 {

Outcome WriteCsvFile(const DecodingState& state, std::string_view decimalSeparator, const QStringList& inputs) {
  const std::string name(kCsvFileName);
  // Any refusal ends the command before the file is opened. Only the first refusal is returned,
  // since one output name can clash at most once.
  if (const auto refused = OutputsOverInputs(std::vector<std::string>{name}, LocalPaths(inputs)); !refused.empty()) {
    return refused.front();
  }
  const CatalogueTexts texts;
  Outcome written = WriteFileWhole(name, [&](const PieceSink& write) {
    return WriteCsv(texts.captions, state.recordTable, state.recordCount, decimalSeparator, write);
  });
  // The subject is set after writing, so the outcome names the plain file name whatever
  // WriteFileWhole put there.
  written.subject = name;
  return written;
}

CsvStatus CsvStatusOf(const Outcome& outcome) {
  // The subject is a bare name, so it is resolved against the process's current folder, the same
  // folder the file was written to.
  const QString whole = QDir::current().absoluteFilePath(FromLocal(outcome.subject));
  return {OutcomeWords(outcome), OutcomeWords(whole, outcome)};
}

}  // namespace qb2
