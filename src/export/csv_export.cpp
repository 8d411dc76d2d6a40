#include "export/csv_export.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "decoding/display_text.h"
#include "export/piece_buffer.h"

namespace qb2 {

CsvWriter::CsvWriter(const std::array<std::string, kChannelCount>& captions, std::string_view decimalSeparator,
                     const PieceSink& write)
    : out_(std::make_unique<PieceBuffer>(write)), separator_(decimalSeparator) {
  out_->Put("UTC;");
  for (const std::string& caption : captions) {
    out_->Put(caption);
    out_->Put(";");
  }
  out_->Put("\r\n");
}

CsvWriter::~CsvWriter() = default;

void CsvWriter::Put(const TelemetryRecord& record) {
  PieceBuffer& out = *out_;
  out.Put(record.Stamp);
  out.Put(";");
  for (double v : record.Values) {
    if (separator_.size() == 1) {
      char* end = PutTwoDecimals(out.Room(kTwoDecimalsRoom + 1), v, separator_[0]);
      *end++ = ';';
      out.Commit(end);
    } else {
      field_.clear();
      AppendTwoDecimals(field_, v, separator_);
      out.Put(field_);
      out.Put(";");
    }
  }
  out.Put("\r\n");
}

int CsvWriter::Flush() { return out_->Flush(); }
int CsvWriter::Error() const { return out_->Error(); }

int WriteCsv(const std::array<std::string, kChannelCount>& captions, const RecordTable& table, int recordCount,
             std::string_view decimalSeparator, const PieceSink& write) {
  CsvWriter csv(captions, decimalSeparator, write);
  for (int r = 1; r <= recordCount && csv.Error() == 0; ++r) csv.Put(table[r]);
  return csv.Flush();
}

std::string CsvText(const std::array<std::string, kChannelCount>& captions, const RecordTable& table,
                    int recordCount, std::string_view decimalSeparator) {
  std::string text;
  // About 8 characters a value: one allocation for the whole text.
  text.reserve(static_cast<std::size_t>(recordCount + 1) * (kChannelCount * 9 + 40));
  WriteCsv(captions, table, recordCount, decimalSeparator, [&text](std::string_view piece) {
    text += piece;
    return 0;
  });
  return text;
}

}  // namespace qb2
