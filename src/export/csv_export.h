// The CSV export of all records: "UTC;" and the 72 channel captions, then one
// line per record with its stamp and its 72 values as "0.00". Every field ends
// with ";", every line with CR LF; the text is ISO 8859-1 bytes.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "decoding/channel_catalogue.h"
#include "decoding/telemetry.h"

namespace qb2 {

inline constexpr std::string_view kCsvFileName = "all_qb2dig.csv";

// `captions` are the option buttons' captions at the moment of export.
std::string CsvText(const std::array<std::string, kChannelCount>& captions, const RecordTable& table,
                    int recordCount, std::string_view decimalSeparator);

}  // namespace qb2
