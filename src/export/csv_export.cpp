#include "export/csv_export.h"

#include "decoding/display_text.h"

namespace qb2 {

std::string CsvText(const std::array<std::string, kChannelCount>& captions, const RecordTable& table,
                    int recordCount, std::string_view decimalSeparator) {
  std::string out = "UTC;";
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
      out += FormatTwoDecimals(v, decimalSeparator);
      out += ';';
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace qb2
