#include "export/csv_export.h"

#include "decoding/display_text.h"

namespace qb2 {

std::string CsvText(const std::array<std::string, kChannelCount>& captions, const RecordTable& table,
                    int recordCount, std::string_view decimalSeparator) {
  std::string out;
  // About 8 characters a value: one allocation for the whole text.
  out.reserve(static_cast<std::size_t>(recordCount + 1) * (kChannelCount * 9 + 40));
  out += "UTC;";
  for (const std::string& caption : captions) {
    out += caption;
    out += ';';
  }
  out += "\r\n";
  for (int r = 1; r <= recordCount; ++r) {
    const TelemetryRecord& record = table[r];
    out += record.Stamp;
    out += ';';
    for (double v : record.Values) {
      AppendTwoDecimals(out, v, decimalSeparator);
      out += ';';
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace qb2
