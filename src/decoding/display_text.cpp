#include "decoding/display_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qb2 {
namespace {

// printf works on the exact binary value and rounds halves to even, which is
// the rounding the two-decimal pattern needs.
std::string Printf(const char* format, double v) {
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, format, v);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(std::min(n, 511)) : 0);
}

std::string WithSeparator(std::string text, std::string_view separator) {
  const std::size_t dot = text.find('.');
  if (dot != std::string::npos) text.replace(dot, 1, separator);
  return text;
}

}  // namespace

std::string FormatTwoDecimals(double v, std::string_view decimalSeparator) {
  return WithSeparator(Printf("%.2f", v), decimalSeparator);
}

std::string FormatWholeNumber(double v) {
  const double r = std::nearbyint(v);  // default rounding mode: halves to even
  if (std::fabs(r) < 9.0e18) return std::to_string(static_cast<long long>(r));
  return Printf("%.0f", r);
}

std::string FormatPlainNumber(double v, std::string_view decimalSeparator) {
  std::string s = Printf("%.15g", v);
  if (s == "-0") s = "0";
  for (char& c : s) {
    if (c == 'e') c = 'E';
  }
  return WithSeparator(s, decimalSeparator);
}

std::optional<std::string> DisplayText(double v, DisplayKind kind, std::string_view decimalSeparator) {
  switch (kind) {
    case DisplayKind::TwoDecimals:
      return FormatTwoDecimals(v, decimalSeparator);
    case DisplayKind::WholeNumber:
      return FormatWholeNumber(v);
    case DisplayKind::ErrOk:
      if (v == 0) return "ERR";
      if (v == 1) return "OK";
      return std::nullopt;
    case DisplayKind::OkFail:
      if (v == 0) return "OK";
      if (v == 1) return "FAIL";
      return std::nullopt;
    case DisplayKind::OnOff:
      if (v == 0) return "ON";
      if (v == 1) return "OFF";
      return std::nullopt;
    case DisplayKind::TxRate:
      if (v == 0) return "19k2";
      if (v == 1) return "9k6";
      return "???";
    case DisplayKind::IfNumber:
      for (int i = 1; i <= 6; ++i) {
        if (v == i) return "IF" + std::to_string(i);
      }
      return FormatPlainNumber(v, decimalSeparator);
    case DisplayKind::SatelliteName:
      if (v == 1) return "QB-2A";
      if (v == 2) return "QB-2B";
      if (v == 3) return "QB-2C";
      if (v == 4) return "QB-2D";
      return "???";
  }
  return std::nullopt;
}

std::string ExportDecimalSeparator(std::string_view s) {
  if (s.size() == 1 && static_cast<unsigned char>(s[0]) < 0x80) return std::string(s);
  // A two-byte UTF-8 sequence of U+0080..U+00FF.
  if (s.size() == 2 && (static_cast<unsigned char>(s[0]) == 0xC2 || static_cast<unsigned char>(s[0]) == 0xC3) &&
      (static_cast<unsigned char>(s[1]) & 0xC0) == 0x80) {
    const auto code = ((static_cast<unsigned char>(s[0]) & 0x1F) << 6) | (static_cast<unsigned char>(s[1]) & 0x3F);
    return std::string(1, static_cast<char>(code));
  }
  return ".";
}

void FillGridTexts(const TelemetryRecord& record, GridTexts& grid, std::string_view decimalSeparator) {
  const auto& catalogue = ChannelCatalogue();
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const auto i = static_cast<std::size_t>(ch);
    if (auto text = DisplayText(record.Values[i], catalogue[i].display, decimalSeparator)) {
      grid.values[i] = std::move(*text);
    }
  }
  grid.stamp = record.Stamp;
}

}  // namespace qb2
