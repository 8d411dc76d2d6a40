#include "decoding/display_text.h"

#include <gtest/gtest.h>

namespace qb2 {
namespace {

using enum DisplayKind;

struct Case {
  DisplayKind kind;
  double value;
  const char* point;  // text under "."; nullptr: box keeps its text
  const char* comma;  // text under ","
};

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
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " " << c.value);
    const auto point = DisplayText(c.value, c.kind, ".");
    const auto comma = DisplayText(c.value, c.kind, ",");
    if (c.point == nullptr) {
      EXPECT_FALSE(point.has_value());
      EXPECT_FALSE(comma.has_value());
    } else {
      EXPECT_EQ(point.value_or("<kept>"), c.point);
      EXPECT_EQ(comma.value_or("<kept>"), c.comma);
    }
  }
}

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

  TelemetryRecord odd;
  odd.Values[45] = 2;
  odd.Values[29] = 1;
  odd.Stamp = "2015-11-19 12:34:56 UTC";
  FillGridTexts(odd, grid, ".");
  EXPECT_EQ(grid.values[45], "ON");  // 2 is no OnOff value: old text stays
  EXPECT_EQ(grid.values[29], "OK");
  EXPECT_EQ(grid.stamp, "2015-11-19 12:34:56 UTC");

  grid.values[0] = "x";
  grid.ClearValueBoxes();
  EXPECT_EQ(grid.values[0], "x");
  EXPECT_EQ(grid.values[1], "");
  EXPECT_EQ(grid.values[71], "");
}

}  // namespace
}  // namespace qb2
