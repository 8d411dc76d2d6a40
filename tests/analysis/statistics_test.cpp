/*
 * Checks ComputeStatistics, which gathers count, minimum, maximum, mean, last value and, given
 * limits, the red and amber counts. Also checks StatisticsText, which renders them with the given
 * decimal separator.
 */
#include "analysis/statistics.h"

#include <gtest/gtest.h>

#include <vector>

namespace qb2 {
namespace {

TEST(Statistics, NumbersOfTheValuesGiven) {
  // The mean is 16.465 / 5 = 3.293, shown as 3.29. Every kind shown as a number gets two decimals,
  // as the whole-number -64 shows, and a single record is written "record".
  const std::vector<double> volts = {3.31, 3.2, 3.4, 3.25, 3.305};
  const ChannelStatistics stats = ComputeStatistics(volts, DisplayKind::TwoDecimals, nullptr);
  EXPECT_EQ(stats.count, 5);
  EXPECT_EQ(stats.min, 3.2);
  EXPECT_EQ(stats.max, 3.4);
  EXPECT_DOUBLE_EQ(stats.mean, (3.31 + 3.2 + 3.4 + 3.25 + 3.305) / 5);
  EXPECT_EQ(stats.last, 3.305);
  EXPECT_EQ(StatisticsText(stats, "."), "min 3.20  max 3.40  mean 3.29  last 3.31  (5 records)");
  EXPECT_EQ(StatisticsText(stats, ","), "min 3,20  max 3,40  mean 3,29  last 3,31  (5 records)");
  const std::vector<double> one = {-64};
  EXPECT_EQ(StatisticsText(ComputeStatistics(one, DisplayKind::WholeNumber, nullptr), "."),
            "min -64.00  max -64.00  mean -64.00  last -64.00  (1 record)");
  EXPECT_EQ(StatisticsText(ComputeStatistics({}, DisplayKind::TwoDecimals, nullptr), "."), "no records shown");
}

TEST(Statistics, WordChannelsCountEachWord) {
  // Word kinds count each value under its word, or under its number when there is no word. In
  // these cases the larger count comes first, as in QB-2D 3 from the three 4s.
  struct Case {
    DisplayKind kind;
    std::vector<double> values;
    const char* text;
  } cases[] = {
      {DisplayKind::ErrOk, {1, 1, 0, 1}, "OK 3  ERR 1  (4 records)"},
      {DisplayKind::OnOff, {0, 1, 1}, "OFF 2  ON 1  (3 records)"},
      {DisplayKind::OkFail, {0, 2}, "OK 1  2 1  (2 records)"},  // no word for 2: its number
      {DisplayKind::SatelliteName, {1, 2, 2, 4, 4, 4}, "QB-2D 3  QB-2B 2  QB-2A 1  (6 records)"},
      {DisplayKind::TxRate, {0, 1}, "19k2 1  9k6 1  (2 records)"},
      {DisplayKind::IfNumber, {3, 3, 7}, "IF3 2  7 1  (3 records)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StatisticsText(ComputeStatistics(c.values, c.kind, nullptr), "."), c.text);
  }
}

TEST(Statistics, LimitsCountRedAndAmber) {
  // Against these limits, 6.5, 8.7 and 9 are red, and 7.1 and 8.5 are amber. The mean is 54.6 / 7
  // = 7.8.
  const ChannelLimits limits{7.0, 7.2, 8.4, 8.6};
  const std::vector<double> values = {6.5, 7.1, 7.5, 8.5, 8.7, 9, 7.3};
  const ChannelStatistics stats = ComputeStatistics(values, DisplayKind::TwoDecimals, &limits);
  EXPECT_EQ(stats.red, 3);
  EXPECT_EQ(stats.amber, 2);
  EXPECT_EQ(StatisticsText(stats, "."), "min 6.50  max 9.00  mean 7.80  last 7.30  (7 records)  3 red, 2 amber");
  const std::vector<double> words = {0, 1, 1};
  // The only limit is a red-high of 0.5, so both 1s are red and nothing is amber.
  const ChannelLimits none{std::nullopt, std::nullopt, std::nullopt, 0.5};
  EXPECT_EQ(StatisticsText(ComputeStatistics(words, DisplayKind::OnOff, &none), "."),
            "OFF 2  ON 1  (3 records)  2 red, 0 amber");
}

}  // namespace
}  // namespace qb2
