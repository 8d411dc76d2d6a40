// Byte, text and time conversions shared by the reader, the decoder, the
// report and telemetry layouts with binary fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "decoding/frame_buffer.h"

namespace qb2 {

// b shifted right by one bit (0..127), built bit by bit.
std::uint8_t ShiftRightOne(std::uint8_t b);
// ShiftRightOne applied n times; n <= 0 gives b unchanged.
std::uint8_t ShiftRight(std::uint8_t b, std::int16_t n);
// Two upper-case hex digits: 15 -> "0F", 255 -> "FF".
std::string ByteToHex(std::uint8_t b);
// Writes the two digits of ByteToHex(b) at out[0], out[1].
inline void ByteToHexInto(std::uint8_t b, char* out) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  out[0] = kDigits[b >> 4];
  out[1] = kDigits[b & 0x0F];
}

// 0..15 for a hex digit of either case, -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// HexDigitValue of every byte, 0xFF for a byte that is no hex digit: one load
// a digit where millions of digits are read.
inline constexpr std::array<std::uint8_t, 256> kHexDigitValues = [] {
  std::array<std::uint8_t, 256> values{};
  for (int c = 0; c < 256; ++c) {
    const int v = HexDigitValue(static_cast<char>(c));
    values[static_cast<std::size_t>(c)] = v < 0 ? 0xFF : static_cast<std::uint8_t>(v);
  }
  return values;
}();

// Leading hex digits of a token, after an optional "0x" or "&H" prefix (either
// case). Never fails: no digit, or a value beyond 32 bits, gives 0. Eight
// digits wrap into the negative range as 32-bit two's complement.
std::int32_t HexToLong(std::string_view token);

// A byte array with its own numbering: element i of `bytes` is position
// lowerBound + i.
struct NumberedBytes {
  std::span<const std::uint8_t> bytes;
  std::int32_t lowerBound = 1;
};

// Called with the message text when LittleEndianValue is given a bad range;
// returns when the user has acknowledged it.
using MessageSink = std::function<void(std::string_view)>;

inline constexpr std::string_view kBadRangeMessage = "Start record can not be greater then End record...!";

// Combines positions first..last of `array`, least significant first, into a
// double; the top byte is taken as signed unless `unsignedFlag` is non-zero.
// last <= 0 means the array's upper bound. A range with last < first or
// first < 0 shows kBadRangeMessage through `onBadRange` and gives -1; any other
// failure (position outside the array, 16-bit counter overflow) gives 0.
double LittleEndianValue(const NumberedBytes& array, std::int32_t first, std::int32_t last,
                         std::int16_t unsignedFlag, const MessageSink& onBadRange = {});

// Little-endian readers at a FrameBuffer position. A byte outside 1..512, or a
// position that overflows 16 bits when stepped, throws std::out_of_range.
std::int32_t ReadUInt16(const FrameBuffer& buffer, std::int16_t position);
std::int16_t ReadInt16(const FrameBuffer& buffer, std::int16_t position);
// Also throws std::overflow_error for values of 2^31 or more.
std::int32_t ReadUInt32(const FrameBuffer& buffer, std::int16_t position);
std::int32_t ReadInt32(const FrameBuffer& buffer, std::int16_t position);
// IEEE binary32, little-endian; bytes outside the buffer count as 0. Never throws.
float ReadSingle(const FrameBuffer& buffer, std::int16_t position);

// Eight '0'/'1' characters, most significant bit first.
std::string ByteToBinary(std::uint8_t b);

// "<days>d hh:mm:ss", days rounded down (so -1 gives "-1d 23:59:59").
std::string FormatUptime(std::int32_t seconds);

struct DateTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};
// "YYYY-MM-DD hh:mm:ss"
std::string FormatDateTime(const DateTime& t);
// The same text at `out`, which has room for kDateTimeRoom characters;
// returns its end. No allocation: the export reader writes one a line.
inline constexpr std::size_t kDateTimeRoom = 32;
char* PutDateTime(const DateTime& t, char* out);

// 1970-01-01 00:00:00 plus `seconds` (rounded to the nearest second), no time
// zone. Dates outside years 1..9999, or a non-finite input, give nullopt.
std::optional<DateTime> UnixTimeToDate(double seconds);

// The stamp text of a time of reception, "YYYY-MM-DD hh:mm:ss UTC", of whole
// seconds since 1970 (UTC); nullopt outside years 1..9999. Said once for the
// binary times a TNC writes and the stamps the station adds.
std::optional<std::string> UtcStampText(std::int64_t unixSeconds);

// text followed by blanks up to `width` characters; never cut.
std::string PadRight(std::string_view text, std::int16_t width);

}  // namespace qb2
