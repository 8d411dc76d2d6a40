/*
 * Converts between bytes, numbers and text: bit shifts, hex parsing and printing, little-endian
 * values from numbered arrays and the frame buffer, and uptime, date and padded text. Integer
 * reads from a frame copy their bytes into a 1-based array and go through LittleEndianValue, while
 * ReadSingle assembles the float bits directly. UnixTimeToDate gives the fields that PutDateTime,
 * FormatDateTime and UtcStampText turn into text.
 */
#include "decoding/conversions.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace qb2 {

// Works bit by bit: each of bits 7..1 adds half its value and bit 0 is dropped, so 0xB5 gives
// 0x5A, the same as b >> 1.
std::uint8_t ShiftRightOne(std::uint8_t b) {
  unsigned result = 0;
  for (int n = 7; n >= 1; --n) {
    const unsigned bit = 1U << n;
    if ((b & bit) == bit) result += bit >> 1;
  }
  return static_cast<std::uint8_t>(result);
}

// An n of 0 or less returns b unchanged, and an n of 8 or more gives 0.
std::uint8_t ShiftRight(std::uint8_t b, std::int16_t n) {
  std::uint8_t copy = b;
  for (int i = 0; i < n; ++i) copy = ShiftRightOne(copy);
  return copy;
}

std::string ByteToHex(std::uint8_t b) {
  std::string s(2, '0');
  ByteToHexInto(b, s.data());
  return s;
}

namespace {
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

// The prefix "0x" or "&H" is optional, in any case, and digits are read up to the first non-hex
// character. "12G4" gives 18, a value above 32 bits gives 0, and values from 0x80000000 up come
// back negative, so "FFFFFFFF" gives -1.
std::int32_t HexToLong(std::string_view token) {
  std::string_view digits = token;
  if (token.size() >= 2) {
    const char a = Upper(token[0]);
    const char b = Upper(token[1]);
    if ((a == '0' && b == 'X') || (a == '&' && b == 'H')) digits = token.substr(2);
  }
  std::uint64_t value = 0;
  for (char c : digits) {
    const int d = HexDigitValue(c);
    if (d < 0) break;
    value = value * 16 + static_cast<unsigned>(d);
    if (value > 0xFFFFFFFFULL) return 0;  // does not fit 32 bits
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// A last of 0 or less means the array's upper bound. The bytes from first are summed with weights
// 1, 256, 65536 and so on, and the last byte counts as signed when unsignedFlag is 0: bytes 0x34
// and 0xFE give 52 - 512 = -460. A one-byte range never reaches the loop, so it stays unsigned.
double LittleEndianValue(const NumberedBytes& array, std::int32_t first, std::int32_t last,
                         std::int16_t unsignedFlag, const MessageSink& onBadRange) {
  const std::int64_t upper = static_cast<std::int64_t>(array.lowerBound) +
                             static_cast<std::int64_t>(array.bytes.size()) - 1;
  std::int64_t lastPos = last;
  if (lastPos <= 0) {
    if (array.bytes.empty()) return 0;  // an array without elements has no upper bound
    lastPos = upper;
  }
  if (lastPos < first || first < 0) {
    if (onBadRange) onBadRange(kBadRangeMessage);
    return -1;
  }
  auto inArray = [&](std::int64_t pos) { return pos >= array.lowerBound && pos <= upper; };
  auto at = [&](std::int64_t pos) {
    return array.bytes[static_cast<std::size_t>(pos - array.lowerBound)];
  };
  if (!inArray(first)) return 0;
  // The loop counter is 16-bit: a range that needs a larger one fails.
  if (static_cast<std::int64_t>(first) + 1 > 32767 || lastPos > 32767) return 0;
  if (!inArray(lastPos)) return 0;
  double sum = at(first);
  double weight = 1;
  for (std::int64_t pos = static_cast<std::int64_t>(first) + 1; pos <= lastPos; ++pos) {
    weight *= 256;
    const int byte = at(pos);
    if (pos == lastPos && byte > 127 && unsignedFlag == 0) {
      sum += (byte - 256) * weight;
    } else {
      sum += byte * weight;
    }
  }
  return sum;
}

namespace {

// Positions outside 1..512, or past the 16-bit range, throw out_of_range before any value is
// built.
template <int N>
double ReadLittleEndian(const FrameBuffer& buffer, std::int16_t position, bool isUnsigned) {
  std::array<std::uint8_t, N> own{};
  for (int k = 0; k < N; ++k) {
    const int pos = position + k;
    if (pos > std::numeric_limits<std::int16_t>::max()) {
      throw std::out_of_range("frame position overflows 16 bits");
    }
    if (!FrameBuffer::Holds(pos)) throw std::out_of_range("frame position outside 1..512");
    own[static_cast<std::size_t>(k)] = buffer[pos];
  }
  return LittleEndianValue({own, 1}, 1, N, isUnsigned ? 1 : 0);
}

}  // namespace

std::int32_t ReadUInt16(const FrameBuffer& buffer, std::int16_t position) {
  return static_cast<std::int32_t>(ReadLittleEndian<2>(buffer, position, true));
}

std::int16_t ReadInt16(const FrameBuffer& buffer, std::int16_t position) {
  return static_cast<std::int16_t>(ReadLittleEndian<2>(buffer, position, false));
}

// Bytes 00 00 00 80 make 2147483648, which throws here instead of wrapping.
std::int32_t ReadUInt32(const FrameBuffer& buffer, std::int16_t position) {
  const double v = ReadLittleEndian<4>(buffer, position, true);
  if (v > std::numeric_limits<std::int32_t>::max()) {
    throw std::overflow_error("unsigned 32-bit value does not fit a signed 32-bit integer");
  }
  return static_cast<std::int32_t>(v);
}

std::int32_t ReadInt32(const FrameBuffer& buffer, std::int16_t position) {
  return static_cast<std::int32_t>(ReadLittleEndian<4>(buffer, position, false));
}

// Unlike the integer reads, positions outside the buffer read as zero bytes instead of throwing.
// The bits are taken as little-endian, so on IEEE 754 floats, 00 00 80 3F gives 1.0f.
float ReadSingle(const FrameBuffer& buffer, std::int16_t position) {
  std::array<std::uint8_t, 4> own{};
  for (int k = 0; k < 4; ++k) {
    const int pos = position + k;
    if (pos <= std::numeric_limits<std::int16_t>::max() && FrameBuffer::Holds(pos)) {
      own[static_cast<std::size_t>(k)] = buffer[pos];
    }
  }
  const std::uint32_t bits = static_cast<std::uint32_t>(own[0]) | (static_cast<std::uint32_t>(own[1]) << 8) |
                             (static_cast<std::uint32_t>(own[2]) << 16) |
                             (static_cast<std::uint32_t>(own[3]) << 24);
  return std::bit_cast<float>(bits);
}

// Most significant bit first, always 8 characters: 5 gives "00000101".
std::string ByteToBinary(std::uint8_t b) {
  std::string s;
  for (unsigned mask = 128; mask >= 1; mask /= 2) s += (b & mask) == mask ? '1' : '0';
  return s;
}

namespace {
std::string TwoDigits(double v) {
  std::string s = std::to_string(static_cast<long long>(v));
  if (s.size() < 2) s.insert(0, 2 - s.size(), '0');
  return s;
}
}  // namespace

// 90061 s gives 1 day, then 3661 s gives 1 hour, 1 minute and 1 second, so the text is "1d
// 01:01:01". Days are not padded.
std::string FormatUptime(std::int32_t seconds) {
  const double s = seconds;
  const double days = std::floor(s / 86400);
  const double hours = std::floor((s - 86400 * days) / 3600);
  const double minutes = std::floor((s - 86400 * days - 3600 * hours) / 60);
  const double rest = s - 86400 * days - 3600 * hours - 60 * minutes;
  return std::to_string(static_cast<long long>(days)) + "d " + TwoDigits(hours) + ":" + TwoDigits(minutes) +
         ":" + TwoDigits(rest);
}

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

}  // namespace

// Rounds to the nearest second, then moves a negative remainder into the day before: -1 gives days
// -1 and 86399 seconds, that is 23:59:59.
std::optional<DateTime> UnixTimeToDate(double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  // Beyond about +-3e11 s the year leaves 1..9999 anyway; the bound keeps the
  // integer arithmetic below safe.
  if (std::fabs(seconds) > 1e12) return std::nullopt;
  const auto total = static_cast<std::int64_t>(std::llround(seconds));
  std::int64_t days = total / 86400;
  std::int64_t secOfDay = total % 86400;
  if (secOfDay < 0) {
    secOfDay += 86400;
    days -= 1;
  }
  DateTime t;
  CivilFromDays(days, t.year, t.month, t.day);
  if (t.year < 1 || t.year > 9999) return std::nullopt;
  t.hour = static_cast<int>(secOfDay / 3600);
  t.minute = static_cast<int>(secOfDay % 3600 / 60);
  t.second = static_cast<int>(secOfDay % 60);
  return t;
}

// When every field fits, it writes exactly 19 characters with no terminator; a year below 1000
// gets the leading zeros that %04d would give. Otherwise snprintf writes into kDateTimeRoom bytes,
// and the returned end is clamped to the text that fits.
char* PutDateTime(const DateTime& t, char* out) {
  const auto fits = [](int v, int most) { return v >= 0 && v <= most; };
  if (!fits(t.year, 9999) || !fits(t.month, 99) || !fits(t.day, 99) || !fits(t.hour, 99) || !fits(t.minute, 99) ||
      !fits(t.second, 99)) {
    const int n = std::snprintf(out, kDateTimeRoom, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                                t.minute, t.second);
    return out + std::clamp<int>(n, 0, static_cast<int>(kDateTimeRoom) - 1);
  }
  // The digits as printf's %04d and %02d give them, without its cost.
  const auto two = [&out](int v) {
    *out++ = static_cast<char>('0' + v / 10);
    *out++ = static_cast<char>('0' + v % 10);
  };
  two(t.year / 100);
  two(t.year % 100);
  *out++ = '-';
  two(t.month);
  *out++ = '-';
  two(t.day);
  *out++ = ' ';
  two(t.hour);
  *out++ = ':';
  two(t.minute);
  *out++ = ':';
  two(t.second);
  return out;
}

std::string FormatDateTime(const DateTime& t) {
  char buf[kDateTimeRoom];
  return std::string(buf, PutDateTime(t, buf));
}

std::optional<std::string> UtcStampText(std::int64_t unixSeconds) {
  const auto date = UnixTimeToDate(static_cast<double>(unixSeconds));
  if (!date) return std::nullopt;
  return FormatDateTime(*date) + " UTC";
}

// Pads with spaces up to width and never cuts: "ab" at width 5 gives "ab   ", while a width at or
// below the text's length leaves it as it is.
std::string PadRight(std::string_view text, std::int16_t width) {
  std::string s(text);
  const long count = static_cast<long>(width) - static_cast<long>(text.size());
  if (count >= 1) s.append(static_cast<std::size_t>(count), ' ');
  return s;
}

}  // namespace qb2
