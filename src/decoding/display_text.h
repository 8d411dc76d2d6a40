// How channel values become text: the value boxes of the grid, the CSV fields
// and the chart's data. The core formats with a decimal separator handed in by
// the caller (the window takes it from the user's locale).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "decoding/channel_catalogue.h"
#include "decoding/telemetry.h"

namespace qb2 {

// The decimal separator of the exports, from the locale's (UTF-8 text): its
// DecimalSeparatorByte where it has one, and "." otherwise.
std::string ExportDecimalSeparator(std::string_view localeSeparator);

// The ISO 8859-1 byte of a decimal separator: one character with a form in
// that encoding (the files are written in it) that is not ";" (the CSV's field
// separator), a digit, a blank or a line end; nullopt for any other.
std::optional<char> DecimalSeparatorByte(char32_t c);
// The same for a text of UTF-8 bytes, which must be exactly one character.
std::optional<char> DecimalSeparatorByte(std::string_view utf8);

// Pattern "0.00": two decimals, the exact binary value rounded half to even,
// no grouping, "-" for negative values.
std::string FormatTwoDecimals(double v, std::string_view decimalSeparator);
// The same, appended to `out`.
void AppendTwoDecimals(std::string& out, double v, std::string_view decimalSeparator);
// The room PutTwoDecimals needs: the longest such text of a double is 313 bytes.
inline constexpr std::size_t kTwoDecimalsRoom = 512;
// The same for a separator of one byte, written at `out`, which must have
// kTwoDecimalsRoom bytes of room; returns the end of the text.
char* PutTwoDecimals(char* out, double v, char decimalSeparator);

// Rounded half to even, plain digits: 2.5 -> "2", 3.5 -> "4", -64 -> "-64".
std::string FormatWholeNumber(double v);

// At most 15 significant digits, trailing zeros dropped, the separator only
// where there is a fraction: 7 -> "7", 0.15 -> "0.15".
std::string FormatPlainNumber(double v, std::string_view decimalSeparator);

// The text of a value box for value v of the given kind; nullopt where the box
// keeps its old text (ErrOk, OkFail and OnOff values other than 0 and 1).
std::optional<std::string> DisplayText(double v, DisplayKind kind, std::string_view decimalSeparator);

// What the grid shows: the 72 value boxes and the stamp label.
struct GridTexts {
  std::array<std::string, kChannelCount> values;
  std::string stamp;
  // Empties boxes 1..71, as each load does when it starts; box 0 is kept.
  void ClearValueBoxes() {
    for (int ch = 1; ch < kChannelCount; ++ch) values[static_cast<std::size_t>(ch)].clear();
  }
};

// Fills the value boxes from a record by each channel's display kind, then the
// stamp label.
void FillGridTexts(const TelemetryRecord& record, GridTexts& grid, std::string_view decimalSeparator);

// The caption of the satellite a record names in its own payload, as the
// satellite label shows it ("QB-2B (ZQ7KC)"); empty for a number other than 1..4.
std::string_view RecordSatelliteCaption(const TelemetryRecord& record);

}  // namespace qb2
