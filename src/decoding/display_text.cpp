#include "decoding/display_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "decoding/kiss_protocol.h"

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

// 10^0 to 10^19, for counting digits.
constexpr std::array<std::uint64_t, 20> kPowersOfTen = [] {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t p = 1;
  for (std::uint64_t& power : powers) {
    power = p;
    p *= 10;
  }
  return powers;
}();

// "00" to "99", for writing two digits at a time.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int k = 0; k < 100; ++k) {
    pairs[static_cast<std::size_t>(2 * k)] = static_cast<char>('0' + k / 10);
    pairs[static_cast<std::size_t>(2 * k + 1)] = static_cast<char>('0' + k % 10);
  }
  return pairs;
}();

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

char* PutTwoDecimals(char* out, double v, char decimalSeparator) {
  if (std::bit_cast<std::uint64_t>(v) == 0) {  // +0, the most common value (spare channels among them)
    out[0] = '0';
    out[1] = decimalSeparator;
    out[2] = '0';
    out[3] = '0';
    return out + 4;
  }
  std::uint64_t n = 0;
  if (Hundredths(v, n)) {
    // The sign, the whole digits, the separator, two decimals: the length is
    // known first, so the digits go straight to their places, two a step
    // from the right.
    std::uint64_t whole = n / 100;
    const bool negative = std::signbit(v);  // printf keeps the sign of -0.001 and -0.0
    int digits = 1;
    while (digits < 20 && whole >= kPowersOfTen[static_cast<std::size_t>(digits)]) ++digits;
    char* p = out + (negative ? 1 : 0) + digits;
    char* const end = p + 3;
    p[0] = decimalSeparator;
    std::memcpy(p + 1, kDigitPairs.data() + 2 * (n % 100), 2);
    while (whole >= 100) {
      p -= 2;
      std::memcpy(p, kDigitPairs.data() + 2 * (whole % 100), 2);
      whole /= 100;
    }
    if (whole >= 10) {
      std::memcpy(p - 2, kDigitPairs.data() + 2 * whole, 2);
    } else {
      p[-1] = static_cast<char>('0' + whole);
    }
    if (negative) out[0] = '-';
    return end;
  }
  // to_chars rounds the exact binary value half to even, as printf does;
  // printf stays for what it spells its own way.
  if (std::isfinite(v)) {
    const auto [end, ec] = std::to_chars(out, out + kTwoDecimalsRoom, v, std::chars_format::fixed, 2);
    if (ec == std::errc()) {
      end[-3] = decimalSeparator;  // always "<digits>.dd"
      return end;
    }
  }
  const std::string text = WithSeparator(Printf("%.2f", v), std::string_view(&decimalSeparator, 1));
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

void AppendTwoDecimals(std::string& out, double v, std::string_view decimalSeparator) {
  char text[kTwoDecimalsRoom];
  if (decimalSeparator.size() == 1) {
    out.append(text, static_cast<std::size_t>(PutTwoDecimals(text, v, decimalSeparator[0]) - text));
    return;
  }
  // A separator of several bytes takes the place of the "." (infinities and
  // NaNs have none).
  const std::string_view written(text, static_cast<std::size_t>(PutTwoDecimals(text, v, '.') - text));
  const std::size_t dot = written.find('.');
  if (dot == std::string_view::npos) {
    out += written;
    return;
  }
  out += written.substr(0, dot);
  out += decimalSeparator;
  out += written.substr(dot + 1);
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

std::string_view RecordSatelliteCaption(const TelemetryRecord& record) {
  static const int channel = [] {
    for (int ch = 0; ch < kChannelCount; ++ch) {
      if (ChannelCatalogue()[static_cast<std::size_t>(ch)].display == DisplayKind::SatelliteName) return ch;
    }
    return 0;
  }();
  const double number = record.Values[static_cast<std::size_t>(channel)];
  for (int s = 0; s < kSatelliteCount; ++s) {
    if (number == s + 1) return kSatelliteCaptions[s];
  }
  return {};
}

}  // namespace qb2
