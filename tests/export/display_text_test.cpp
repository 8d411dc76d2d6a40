/*
 * Checks how decoded telemetry values become the text shown in the boxes. DisplayText maps a value
 * and its DisplayKind to text, or to an empty optional when the box should keep the text it
 * already shows. The decimal separator is passed in as a string. FormatPlainNumber and
 * FormatTwoDecimals are also tested directly. FillGridTexts is tested on one GridTexts that it
 * writes into again and again, so text left from an earlier record can show through. The last test
 * compares FormatTwoDecimals with printf's "%.2f" over edge values and over every value
 * DecodeCandidateLine gives for lines where a single byte changes.
 */
#include "decoding/display_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace qb2 {
namespace {

using enum DisplayKind;

// One row of the table. The loop treats a null point text as meaning that both separators must
// give an empty optional.
struct Case {
  DisplayKind kind;
  double value;
  const char* point;  // text under "."; nullptr: box keeps its text
  const char* comma;  // text under ","
};

// The table pins the rounding rules. TwoDecimals and WholeNumber round exact binary halves to
// even: 0.125 gives 0.12, 2.5 gives 2 and -2.5 gives -2. A value of -0.4 shows as "0", not "-0".
// IfNumber shows 1, 3 and 6 as IF plus the number. It shows 0, 7 and fractions as plain numbers,
// with 1/3 cut to 15 significant digits.
TEST(DisplayText, AllKindsInBothSeparators) {
  const Case cases[] = {
      {TwoDecimals, 12, "12.00", "12,00"},
      {TwoDecimals, 0.078, "0.08", "0,08"},
      {TwoDecimals, -1.5, "-1.50", "-1,50"},
      {TwoDecimals, 0, "0.00", "0,00"},
      {TwoDecimals, 1234567.891, "1234567.89", "1234567,89"},  // no grouping
      {TwoDecimals, 0.125, "0.12", "0,12"},                    // exact half: to even
      {TwoDecimals, 0.375, "0.38", "0,38"},
      {TwoDecimals, 1.005, "1.00", "1,00"},  // 1.005 is 1.00499999... in binary
      {TwoDecimals, 6 * 3.3 / 255 * 97, "7.53", "7,53"},
      {WholeNumber, -64, "-64", "-64"},
      {WholeNumber, 2.5, "2", "2"},
      {WholeNumber, 3.5, "4", "4"},
      {WholeNumber, -2.5, "-2", "-2"},
      {WholeNumber, -0.4, "0", "0"},
      {WholeNumber, 65535, "65535", "65535"},
      {ErrOk, 0, "ERR", "ERR"},
      {ErrOk, 1, "OK", "OK"},
      {ErrOk, 2, nullptr, nullptr},
      {OkFail, 0, "OK", "OK"},
      {OkFail, 1, "FAIL", "FAIL"},
      {OkFail, 2, nullptr, nullptr},
      {OnOff, 0, "ON", "ON"},
      {OnOff, 1, "OFF", "OFF"},
      {OnOff, 0.5, nullptr, nullptr},
      {TxRate, 0, "19k2", "19k2"},
      {TxRate, 1, "9k6", "9k6"},
      {TxRate, 2, "???", "???"},
      {IfNumber, 3, "IF3", "IF3"},
      {IfNumber, 1, "IF1", "IF1"},
      {IfNumber, 6, "IF6", "IF6"},
      {IfNumber, 0, "0", "0"},
      {IfNumber, 7, "7", "7"},
      {IfNumber, 0.15, "0.15", "0,15"},
      {IfNumber, 1.0 / 3, "0.333333333333333", "0,333333333333333"},
      {SatelliteName, 1, "QB-2A", "QB-2A"},
      {SatelliteName, 2, "QB-2B", "QB-2B"},
      {SatelliteName, 4, "QB-2D", "QB-2D"},
      {SatelliteName, 0, "???", "???"},
      {SatelliteName, 5, "???", "???"},
  };
  for (const Case& c : cases) {
    // One loop covers every row, so the trace labels each failure with the kind's number and the
    // value.
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " " << c.value);
    const auto point = DisplayText(c.value, c.kind, ".");
    const auto comma = DisplayText(c.value, c.kind, ",");
    if (c.point == nullptr) {
      EXPECT_FALSE(point.has_value());
      EXPECT_FALSE(comma.has_value());
    } else {
      // value_or("<kept>") turns an unexpected empty optional into a readable mismatch instead of
      // a bad_optional_access throw.
      EXPECT_EQ(point.value_or("<kept>"), c.point);
      EXPECT_EQ(comma.value_or("<kept>"), c.comma);
    }
  }
}

// Trailing zeros and the sign of negative zero are dropped. 6 * 3.3 / 255 * 255 may not be exactly
// 19.8 in binary, yet it must show as "19.8".
TEST(DisplayText, PlainNumberForChartData) {
  EXPECT_EQ(FormatPlainNumber(64, ","), "64");
  EXPECT_EQ(FormatPlainNumber(0.15, ","), "0,15");
  EXPECT_EQ(FormatPlainNumber(-0.0, "."), "0");
  EXPECT_EQ(FormatPlainNumber(6 * 3.3 / 255 * 255, "."), "19.8");
}

TEST(DisplayText, ShowRecordKeepsOldTextWhereTheKindSaysSo) {
  GridTexts grid;
  TelemetryRecord never;  // a slot never filled
  FillGridTexts(never, grid, ".");
  EXPECT_EQ(grid.values[1], "0.00");
  EXPECT_EQ(grid.values[6], "0");
  EXPECT_EQ(grid.values[29], "ERR");
  EXPECT_EQ(grid.values[42], "OK");
  EXPECT_EQ(grid.values[45], "ON");
  EXPECT_EQ(grid.values[43], "19k2");
  EXPECT_EQ(grid.values[61], "0");
  EXPECT_EQ(grid.values[68], "???");
  EXPECT_EQ(grid.stamp, "");

  // The same grid is reused, which shows which boxes are overwritten. Box 45 gets 2, which has no
  // OnOff text, so its "ON" from the first fill stays. Box 29 changes to "OK", and the stamp is
  // copied as given.
  TelemetryRecord odd;
  odd.Values[45] = 2;
  odd.Values[29] = 1;
  odd.Stamp = "2015-11-19 12:34:56 UTC";
  FillGridTexts(odd, grid, ".");
  EXPECT_EQ(grid.values[45], "ON");  // 2 is no OnOff value: old text stays
  EXPECT_EQ(grid.values[29], "OK");
  EXPECT_EQ(grid.stamp, "2015-11-19 12:34:56 UTC");

  // ClearValueBoxes empties the value boxes (here box 1 and box 71) but leaves box 0 alone.
  grid.values[0] = "x";
  grid.ClearValueBoxes();
  EXPECT_EQ(grid.values[0], "x");
  EXPECT_EQ(grid.values[1], "");
  EXPECT_EQ(grid.values[71], "");
}

// Reference text from the C library. 512 bytes hold "%.2f" of the largest double, which has 309
// integer digits, plus the sign and ".00".
std::string PrintfTwoDecimals(double v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// FormatTwoDecimals must match printf byte for byte. This covers infinities, both NaN signs,
// negative zero and ties such as 2.675 whose binary form lies just off the half.
TEST(DisplayText, TwoDecimalsAgreeWithPrintf) {
  std::vector<double> values = {0.005, 0.015, 0.025, 0.125, 0.375, 2.675, 1.005, -0.005, -0.125, -2.5,
                                0.0, -0.0, -0.001, -0.004999, 0.995, 9.995, 99.995, 999.995, 9999.995,
                                1e15, 1e16 + 2, 1e22, 1e300, -1e300, std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::lowest(), std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::denorm_min(), 5e-324, 4.9e-3, 4.5e-3, 5.5e-3,
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()};
  // For each power of ten from 1e-20 to 1e20, the values tried are its neighbours one step down
  // and up, its negative, and the points 0.005 away. These probe where the second decimal carries
  // over.
  for (int k = -20; k <= 20; ++k) {
    const double p = std::pow(10.0, k);
    values.insert(values.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, 2 * p), -p, p - 0.005, p + 0.005});
  }
  // Exact binary halves of the second decimal: n / 8 for many n.
  for (int n = -4000; n <= 4000; ++n) values.push_back(n / 8.0);
  // Streaming v into the assertion names the failing value.
  for (double v : values) EXPECT_EQ(FormatTwoDecimals(v, "."), PrintfTwoDecimals(v)) << v;

  // Every value the decoder gives for a payload byte of 0..255 in every place,
  // beside all-zero and all-one neighbours.
  const std::string hex = "0123456789ABCDEF";
  // Counting every comparison lets the last check prove that every channel of every decoded record
  // was reached.
  int compared = 0;
  // Each line holds 40 hex bytes, all equal to fill except one place set to b. This way every byte
  // value is seen at every position, against both all-zero and all-one neighbours.
  for (int fill : {0x00, 0xFF}) {
    for (int place = 1; place <= 40; ++place) {
      for (int b = 0; b < 256; ++b) {
        std::string line;
        for (int i = 1; i <= 40; ++i) {
          const int byte = i == place ? b : fill;
          line += ' ';
          line += hex[static_cast<std::size_t>(byte >> 4)];
          line += hex[static_cast<std::size_t>(byte & 15)];
        }
        TelemetryRecord r;
        // The decode's result is not checked. Every entry of r.Values is compared either way.
        DecodeCandidateLine(line, r, true);
        for (double v : r.Values) {
          const std::string expected = PrintfTwoDecimals(v);
          if (FormatTwoDecimals(v, ".") != expected) ADD_FAILURE() << v << " place " << place << " byte " << b;
          std::string comma = expected;
          // The comma form must be printf's text with its decimal point swapped for ','.
          comma.replace(comma.find('.'), 1, ",");
          if (FormatTwoDecimals(v, ",") != comma) ADD_FAILURE() << v;
          ++compared;
        }
      }
    }
  }
  // 2 fills times 40 places times 256 bytes makes 20480 records, and each record has kChannelCount
  // values.
  EXPECT_EQ(compared, 2 * 40 * 256 * kChannelCount);
}

}  // namespace
}  // namespace qb2
