// What a chart pane tells about the values it shows: minimum, maximum, mean
// and last value, or for a channel shown as words the count of each word, and
// how many values are outside their limits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/limits.h"
#include "decoding/channel_catalogue.h"

namespace qb2 {

struct ChannelStatistics {
  std::int64_t count = 0;
  double min = 0;
  double max = 0;
  double mean = 0;
  double last = 0;  // the last value in the order given
  // Word channels: each word shown and how often, most frequent first.
  std::vector<std::pair<std::string, std::int64_t>> words;
  bool limited = false;  // limits were given: red and amber count
  std::int64_t red = 0;
  std::int64_t amber = 0;
};

// Whether a channel of this kind is shown as words (ERR/OK, ON/OFF, satellite names...).
bool IsWordKind(DisplayKind kind);

// The statistics of `values` (the shown records' values, in record order).
// `limits` may be nullptr.
ChannelStatistics ComputeStatistics(std::span<const double> values, DisplayKind kind, const ChannelLimits* limits);

// One line: "min 3.20  max 3.40  mean 3.31  last 3.35  (120 records)", or for
// words "OK 412  ERR 17  (429 records)", then "  2 red, 5 amber" where limits
// were given; "no records shown" for none. Numbers in the "0.00" pattern with
// `decimalSeparator`.
std::string StatisticsText(const ChannelStatistics& stats, std::string_view decimalSeparator);

}  // namespace qb2
