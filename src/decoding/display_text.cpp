#include "decoding/display_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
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

// The one code point of a UTF-8 text; nullopt for anything else (no text,
// more than one character, a malformed or overlong sequence, a surrogate).
std::optional<char32_t> SingleCodePoint(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t c = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    length = 1;
    c = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    c = lead & 0x1Fu;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    c = lead & 0x0Fu;
    least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    c = lead & 0x07u;
    least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() != length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (byte(i) & 0x3Fu);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return c;
}

// v rounded to hundredths, exactly as printf's "%.2f" rounds the binary value
// (halves to even), as a count of hundredths; false where that count does not
// fit 64 bits (|v| of about 10^17 and more) or v is not finite.
bool Hundredths(double v, std::uint64_t& hundredths) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased == 0x7FF) return false;  // infinite or not a number
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  const std::uint64_t m = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  const int e = biased == 0 ? -1074 : biased - 1075;  // |v| = m * 2^e
  const std::uint64_t scaled = m * 100;                // below 2^60
  if (e >= 0) {
    if (e > 3) return false;
    hundredths = scaled << e;
    return true;
  }
  const int shift = -e;
  if (shift >= 62) {  // below a half
    hundredths = 0;
    return true;
  }
  hundredths = scaled >> shift;
  const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  if (rest > half || (rest == half && (hundredths & 1) != 0)) ++hundredths;
  return true;
}

}  // namespace

std::optional<char> DecimalSeparatorByte(char32_t c) {
  if (c > 0xFF) return std::nullopt;
  const bool digit = c >= U'0' && c <= U'9';
  const bool blank = c == U' ' || c == U'\t' || c == 0xA0;  // 0xA0: no-break space
  const bool lineEnd = c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x85;  // 0x85: next line
  if (c == U';' || digit || blank || lineEnd) return std::nullopt;
  return static_cast<char>(static_cast<unsigned char>(c));
}

std::optional<char> DecimalSeparatorByte(std::string_view utf8) {
  const std::optional<char32_t> c = SingleCodePoint(utf8);
  return c ? DecimalSeparatorByte(*c) : std::nullopt;
}

void AppendTwoDecimals(std::string& out, double v, std::string_view decimalSeparator) {
  std::uint64_t n = 0;
  if (decimalSeparator.size() == 1 && Hundredths(v, n)) {
    // Right to left: two decimals, the separator, the whole digits, the sign.
    char text[32];
    char* p = text + sizeof text;
    *--p = static_cast<char>('0' + n % 10);
    *--p = static_cast<char>('0' + n / 10 % 10);
    *--p = decimalSeparator[0];
    n /= 100;
    do {
      *--p = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
    if (std::signbit(v)) *--p = '-';  // printf keeps the sign of -0.001 and -0.0
    out.append(p, static_cast<std::size_t>(text + sizeof text - p));
    return;
  }
  // to_chars rounds the exact binary value half to even, as printf does;
  // printf stays for what it spells its own way.
  char buf[400];
  const auto [end, ec] = std::isfinite(v) ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2)
                                          : std::to_chars_result{buf, std::errc::value_too_large};
  if (ec != std::errc()) {
    out += WithSeparator(Printf("%.2f", v), decimalSeparator);
    return;
  }
  const char* dot = end - 3;  // always "<digits>.dd"
  out.append(buf, static_cast<std::size_t>(dot - buf));
  out.append(decimalSeparator);
  out.append(dot + 1, 2);
}

std::string FormatTwoDecimals(double v, std::string_view decimalSeparator) {
  std::string s;
  AppendTwoDecimals(s, v, decimalSeparator);
  return s;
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

std::string ExportDecimalSeparator(std::string_view localeSeparator) {
  return std::string(1, DecimalSeparatorByte(localeSeparator).value_or('.'));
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
