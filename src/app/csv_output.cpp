/*
 * Decides whether the record table's CSV goes to standard output or to a file, writes it there,
 * and tells how a file's write went. WriteCsvOutput builds the CSV once as a piece source, so the
 * same text feeds either the stream or WriteFileWhole.
 */
#include "app/csv_output.h"

#include <ostream>

#include "app/descriptor_output.h"
#include "decoding/channel_catalogue.h"
#include "export/csv_export.h"
#include "export/file_writer.h"

namespace qb2 {

bool CsvToStandardOutput(const std::string& path, const std::ostream& out) {
  // The cast succeeds only when `out` writes through a DescriptorOutput buffer; with any other
  // buffer only the path "-" counts.
  const auto* descriptor = dynamic_cast<const DescriptorOutput*>(out.rdbuf());
  return path == kStandardOutput || (descriptor != nullptr && descriptor->WritesTo(path));
}

bool TellWritten(const std::string& path, const Outcome& written, std::ostream& summary, std::ostream& err) {
  if (written.ok) {
    summary << OutcomeText(path, written) << "\n";
  } else {
    err << "qb2decode: " << OutcomeText(path, written) << "\n";
  }
  return written.ok;
}

bool WriteCsvOutput(const std::string& path, const DecodingState& state, const std::string& separator,
                    std::ostream& out, std::ostream& summary, std::ostream& err) {
  const CatalogueTexts texts;
  const PieceSource csvText = [&](const PieceSink& write) {
    return WriteCsv(texts.captions, state.recordTable, state.recordCount, separator, write);
  };
  if (CsvToStandardOutput(path, out)) {
    // Each piece returns 0: a failed stream write stays in `out`'s state for the caller to report,
    // not in a returned code.
    csvText([&out](std::string_view piece) {
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      return 0;
    });
    return true;
  }
  return TellWritten(path, WriteFileWhole(path, csvText), summary, err);
}

}  // namespace qb2
