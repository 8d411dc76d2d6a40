/*
 * Summarises the values a pane shows. ComputeStatistics makes one pass over them for min, max and
 * sum and, when limits are given, the red and amber counts. For kinds shown as words it also
 * tallies each distinct value and names it. StatisticsText prints either the word counts or the
 * four numbers, then the record count and the limit counts.
 */
#include "analysis/statistics.h"

#include <algorithm>
#include <map>

#include "decoding/display_text.h"

namespace qb2 {

bool IsWordKind(DisplayKind kind) {
  switch (kind) {
    case DisplayKind::ErrOk:
    case DisplayKind::OkFail:
    case DisplayKind::OnOff:
    case DisplayKind::TxRate:
    case DisplayKind::IfNumber:
    case DisplayKind::SatelliteName:
      return true;
    case DisplayKind::TwoDecimals:
    case DisplayKind::WholeNumber:
      return false;
  }
  // Reached only for a value outside the enumerators.
  return false;
}

ChannelStatistics ComputeStatistics(std::span<const double> values, DisplayKind kind, const ChannelLimits* limits) {
  ChannelStatistics stats;
  stats.limited = limits != nullptr;
  stats.count = static_cast<std::int64_t>(values.size());
  // An empty span leaves min, max, mean and last at 0, and StatisticsText prints only "no records
  // shown" for it.
  if (values.empty()) return stats;
  double sum = 0;
  stats.min = values.front();
  stats.max = values.front();
  for (double v : values) {
    stats.min = std::min(stats.min, v);
    stats.max = std::max(stats.max, v);
    sum += v;
    if (limits != nullptr) {
      const LimitLevel level = limits->Classify(v);
      stats.red += level == LimitLevel::Red ? 1 : 0;
      stats.amber += level == LimitLevel::Amber ? 1 : 0;
    }
  }
  stats.mean = sum / static_cast<double>(values.size());
  stats.last = values.back();
  if (IsWordKind(kind)) {
    // Counted by value, then named: a value without a word of its own (2 in
    // an ERR/OK channel) is named by its number.
    std::map<double, std::int64_t> byValue;
    // The map orders the distinct values, and the stable sort keeps that order between equal
    // counts. For example, 0 and 1 each seen 5 times list 0 first.
    for (double v : values) ++byValue[v];
    for (const auto& [v, n] : byValue) {
      stats.words.emplace_back(DisplayText(v, kind, ".").value_or(FormatPlainNumber(v, ".")), n);
    }
    std::stable_sort(stats.words.begin(), stats.words.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
  }
  return stats;
}

std::string StatisticsText(const ChannelStatistics& stats, std::string_view decimalSeparator) {
  if (stats.count == 0) return "no records shown";
  std::string text;
  if (!stats.words.empty()) {
    for (const auto& [word, n] : stats.words) {
      if (!text.empty()) text += "  ";
      text += word + " " + std::to_string(n);
    }
  } else {
    // Numeric channels always print in the "0.00" pattern here, whatever their own display kind.
    text = "min " + FormatTwoDecimals(stats.min, decimalSeparator) + "  max " +
           FormatTwoDecimals(stats.max, decimalSeparator) + "  mean " +
           FormatTwoDecimals(stats.mean, decimalSeparator) + "  last " +
           FormatTwoDecimals(stats.last, decimalSeparator);
  }
  // A count of 1 gives "record" rather than "records".
  text += "  (" + std::to_string(stats.count) + (stats.count == 1 ? " record)" : " records)");
  if (stats.limited) text += "  " + std::to_string(stats.red) + " red, " + std::to_string(stats.amber) + " amber";
  return text;
}

}  // namespace qb2
