/*
 * Checks the decoding conversion helpers through their results alone: bit shifts, hex text both
 * ways, little-endian values read from a numbered byte array, frame buffer readers, binary and
 * padded text, uptime text and Unix time to date. The helpers share no state. The only plumbing is
 * a MessageSink lambda that collects what LittleEndianValue reports, so the test can count the
 * messages. Each expectation pins an edge: a zero, negative or oversized count, a position just
 * inside or just outside the buffer, or a value at the limit of its range.
 */
#include "decoding/conversions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace qb2 {
namespace {

TEST(Conversions, ShiftAndHex) {
  EXPECT_EQ(ShiftRightOne(0xFF), 0x7F);
  EXPECT_EQ(ShiftRightOne(0x01), 0x00);
  // 0xB4 shifted right by one is 0x5A, the character 'Z'. A shift count of zero or below leaves
  // the byte unchanged, as the 0x80 cases show.
  EXPECT_EQ(ShiftRight(0xB4, 1), 'Z');
  EXPECT_EQ(ShiftRight(0x80, 7), 1);
  EXPECT_EQ(ShiftRight(0x80, 0), 0x80);
  EXPECT_EQ(ShiftRight(0x80, -3), 0x80);
  EXPECT_EQ(ByteToHex(15), "0F");
  EXPECT_EQ(ByteToHex(16), "10");
  EXPECT_EQ(ByteToHex(255), "FF");
  EXPECT_EQ(ByteToHex(0), "00");
}

TEST(Conversions, HexToLong) {
  struct Case {
    const char* token;
    std::int32_t value;
  } cases[] = {
      {"FF", 255}, {"ff", 255}, {"0xFF", 255}, {"0XfF", 255}, {"&HFF", 255}, {"&hff", 255},
      {"", 0},     {"ZZ", 0},   {"7G", 7},     {"G7", 0},     {"0x", 0},     {"&H", 0},
      {"0", 0},    {"00", 0},   {"A", 10},     {"7FFFFFFF", 2147483647},     {"FFFFFFFF", -1},
      {"100000000", 0},  // does not fit 32 bits
  };
  // HexToLong accepts an optional 0x or &H prefix in either case and reads hex digits up to the
  // first non-digit, so "7G" gives 7 and "G7" gives 0. An empty token, a bare prefix or more than
  // 32 bits gives 0. Eight digits come back as a signed 32-bit pattern, so FFFFFFFF is -1.
  for (const Case& c : cases) EXPECT_EQ(HexToLong(c.token), c.value) << c.token;
}

TEST(Conversions, LittleEndianValue) {
  const std::vector<std::uint8_t> bytes = {0x34, 0x12, 0xFF, 0x80};
  // The second member numbers the first byte 1, so positions 1 to 4 hold 0x34, 0x12, 0xFF and
  // 0x80, and position 0 lies outside.
  const NumberedBytes a{bytes, 1};
  std::vector<std::string> messages;
  const MessageSink sink = [&](std::string_view m) { messages.emplace_back(m); };
  // Position 1 is the low byte: 0x34 + 256 * 0x12 = 0x1234.
  EXPECT_EQ(LittleEndianValue(a, 1, 2, 0, sink), 0x1234);
  EXPECT_EQ(LittleEndianValue(a, 3, 3, 0, sink), 255);  // one byte: unsigned whatever the flag
  // With flag 0, a two-byte value is signed through its top byte: 0xFF + 256 * (0x80 - 256) = 255
  // - 32768 = -32513. Flag 1 reads the same bytes unsigned as 0x80FF = 33023.
  EXPECT_EQ(LittleEndianValue(a, 3, 4, 0, sink), 0xFF + 256.0 * (0x80 - 256));
  EXPECT_EQ(LittleEndianValue(a, 3, 4, 1, sink), 0x80FF);
  EXPECT_EQ(LittleEndianValue(a, 3, 0, 1, sink), 0x80FF);  // last 0: to the upper bound
  EXPECT_EQ(LittleEndianValue(a, 3, -5, 1, sink), 0x80FF);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(LittleEndianValue(a, 0, 2, 0, sink), 0);  // position 0 outside: 0, no message
  EXPECT_EQ(LittleEndianValue(a, 2, 5, 0, sink), 0);  // beyond the end
  EXPECT_EQ(LittleEndianValue({{}, 1}, 1, 1, 0, sink), 0);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(LittleEndianValue({{}, 1}, 1, 0, 0, sink), 0);
  EXPECT_TRUE(messages.empty());
  // A start greater than the end and a negative start return -1 and each send one message to the
  // sink. Positions outside the array, by contrast, silently give 0.
  EXPECT_EQ(LittleEndianValue(a, 3, 2, 0, sink), -1);
  EXPECT_EQ(LittleEndianValue(a, -1, 2, 0, sink), -1);
  EXPECT_EQ(LittleEndianValue({{}, 1}, 5, 3, 0, sink), -1);  // the range is judged before the array
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "Start record can not be greater then End record...!");
  // The 16-bit loop counter: ranges reaching past 32767 give 0.
  std::vector<std::uint8_t> big(40000, 1);
  EXPECT_EQ(LittleEndianValue({big, 1}, 32767, 32768, 1, sink), 0);
  // The range 32766 to 32767 stays inside the counter's range and reads its two 1 bytes as 1 + 256
  // * 1 = 257.
  EXPECT_EQ(LittleEndianValue({big, 1}, 32766, 32767, 1, sink), 257);
}

// Writes the given bytes from position onward through FrameBuffer's operator[]. Every other
// position keeps its default-constructed content.
FrameBuffer BufferWith(int position, std::initializer_list<std::uint8_t> bytes) {
  FrameBuffer b;
  for (std::uint8_t v : bytes) b[position++] = v;
  return b;
}

TEST(Conversions, FrameReaders) {
  // Reads may use positions up to 512, so a 16-bit read at 511 takes 511 and 512. Any read that
  // needs position 0 or a position past 512 throws out_of_range.
  EXPECT_EQ(ReadUInt16(BufferWith(10, {0xFF, 0xFF}), 10), 65535);
  EXPECT_EQ(ReadInt16(BufferWith(10, {0xFF, 0xFF}), 10), -1);
  EXPECT_EQ(ReadInt16(BufferWith(10, {0x00, 0x80}), 10), -32768);
  EXPECT_EQ(ReadInt16(BufferWith(10, {0xFF, 0x7F}), 10), 32767);
  EXPECT_EQ(ReadInt32(BufferWith(1, {0xFF, 0xFF, 0xFF, 0xFF}), 1), -1);
  EXPECT_EQ(ReadInt32(BufferWith(1, {0x78, 0x56, 0x34, 0x12}), 1), 0x12345678);
  EXPECT_EQ(ReadUInt32(BufferWith(1, {0xFF, 0xFF, 0xFF, 0x7F}), 1), 2147483647);
  // ReadUInt32 accepts values up to 2147483647. It throws overflow_error once the top bit of the
  // fourth byte is set.
  EXPECT_THROW(ReadUInt32(BufferWith(1, {0, 0, 0, 0x80}), 1), std::overflow_error);
  EXPECT_EQ(ReadUInt16(BufferWith(511, {0x01, 0x02}), 511), 0x0201);
  EXPECT_THROW(ReadUInt16(FrameBuffer{}, 512), std::out_of_range);
  EXPECT_THROW(ReadInt16(FrameBuffer{}, 0), std::out_of_range);
  EXPECT_THROW(ReadInt32(FrameBuffer{}, 510), std::out_of_range);
  EXPECT_THROW(ReadUInt16(FrameBuffer{}, 32767), std::out_of_range);
  EXPECT_EQ(ReadSingle(BufferWith(1, {0x00, 0x00, 0x80, 0x3F}), 1), 1.0f);
  // Unlike the integer readers, ReadSingle does not throw. A byte past position 512 counts as
  // zero, so 00 00 80 at 510..512 forms the pattern 0x00800000. A start wholly outside the buffer
  // gives 0.0f.
  EXPECT_EQ(ReadSingle(BufferWith(510, {0x00, 0x00, 0x80}), 510), std::bit_cast<float>(0x00800000u));  // top byte outside: zero
  EXPECT_EQ(ReadSingle(BufferWith(510, {0x00, 0x80, 0x7F}), 510), std::bit_cast<float>(0x007F8000u));
  EXPECT_EQ(ReadSingle(FrameBuffer{}, -5), 0.0f);
  EXPECT_EQ(ReadSingle(FrameBuffer{}, 32767), 0.0f);
}

TEST(Conversions, TextForms) {
  EXPECT_EQ(ByteToBinary(0), "00000000");
  EXPECT_EQ(ByteToBinary(255), "11111111");
  EXPECT_EQ(ByteToBinary(5), "00000101");
  // FormatUptime splits the seconds into whole days and a time of day that is never negative. So
  // -1 becomes day -1 plus 86399 seconds, shown as 23:59:59.
  EXPECT_EQ(FormatUptime(0), "0d 00:00:00");
  EXPECT_EQ(FormatUptime(86400), "1d 00:00:00");
  EXPECT_EQ(FormatUptime(59), "0d 00:00:59");
  EXPECT_EQ(FormatUptime(-1), "-1d 23:59:59");
  // 2147483647 = 24855 * 86400 + 11647, and 11647 seconds are 03:14:07. The minimum is -2147483648
  // = -24856 * 86400 + 74752, and 74752 seconds are 20:45:52.
  EXPECT_EQ(FormatUptime(2147483647), "24855d 03:14:07");
  EXPECT_EQ(FormatUptime(-2147483647 - 1), "-24856d 20:45:52");
  EXPECT_EQ(PadRight("V", 4), "V   ");
  EXPECT_EQ(PadRight("", 8), "        ");
  // PadRight adds blanks up to the width but never cuts a longer string. A zero or negative width
  // leaves the string as given.
  EXPECT_EQ(PadRight(std::string(30, 'x'), 25), std::string(30, 'x'));
  EXPECT_EQ(PadRight("abc", 0), "abc");
  EXPECT_EQ(PadRight("abc", -4), "abc");
}

TEST(Conversions, UnixTimeToDate) {
  // Turns a missing date into "none" so the out-of-range cases compare as text.
  auto text = [](double s) {
    const auto d = UnixTimeToDate(s);
    return d ? FormatDateTime(*d) : std::string("none");
  };
  EXPECT_EQ(text(0), "1970-01-01 00:00:00");
  EXPECT_EQ(text(86400), "1970-01-02 00:00:00");
  EXPECT_EQ(text(-1), "1969-12-31 23:59:59");
  EXPECT_EQ(text(951782400), "2000-02-29 00:00:00");
  EXPECT_EQ(text(1447936496), "2015-11-19 12:34:56");
  // Fractions of a second are dropped, so 0.4 gives midnight.
  EXPECT_EQ(text(0.4), "1970-01-01 00:00:00");
  // Dates run from 0001-01-01 00:00:00 to 9999-12-31 23:59:59. One second past either end, a huge
  // value or NaN gives no date.
  EXPECT_EQ(text(253402300799.0), "9999-12-31 23:59:59");
  EXPECT_EQ(text(253402300800.0), "none");
  EXPECT_EQ(text(-62135596800.0), "0001-01-01 00:00:00");
  EXPECT_EQ(text(-62135596801.0), "none");
  EXPECT_EQ(text(1e300), "none");
  EXPECT_EQ(text(std::numeric_limits<double>::quiet_NaN()), "none");
}

}  // namespace
}  // namespace qb2
