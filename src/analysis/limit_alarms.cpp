/*
 * Turns a stream of telemetry records into limit-change events. Check classifies every channel
 * that has limits and compares the new level with the one last seen for that channel of the
 * record's satellite group. It emits a LimitChange only when the level differs. The per-group,
 * per-channel levels in levels_ start value-initialised to Normal, so a first value out of limits
 * is reported and a first normal value is not. LimitChangeText renders a change as one log line,
 * and LimitChangePriority maps its level to a priority.
 */
#include "analysis/limit_alarms.h"

#include "decoding/conversions.h"
#include "decoding/display_text.h"
#include "decoding/stamp_time.h"

namespace qb2 {
namespace {

// Read once during static initialisation; the value of this channel in each record picks the
// record's satellite group.
const int kSatelliteChannel = SatelliteChannel();

std::string ValueText(double v, int channel) {
  const DisplayKind kind = ChannelCatalogue()[static_cast<std::size_t>(channel)].display;
  // Falls back to the plain "." number when the channel's display kind has no text for this value.
  return DisplayText(v, kind, ".").value_or(FormatPlainNumber(v, "."));
}

}  // namespace

std::string_view LimitLevelWord(LimitLevel level) {
  switch (level) {
    case LimitLevel::Normal:
      return "normal";
    case LimitLevel::Amber:
      return "amber";
    case LimitLevel::Red:
      return "red";
  }
  // Reached only for a value outside the three enumerators.
  return "normal";
}

void LimitAlarms::Check(const TelemetryRecord& record, std::vector<LimitChange>& changes) {
  const int satellite = SatelliteGroup(record.Values[static_cast<std::size_t>(kSatelliteChannel)]);
  auto& levels = levels_[static_cast<std::size_t>(satellite)];
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const ChannelLimits* limits = limits_.For(ch);
    if (limits == nullptr) continue;
    const double v = record.Values[static_cast<std::size_t>(ch)];
    const LimitLevel level = limits->Classify(v);
    LimitLevel& was = levels[static_cast<std::size_t>(ch)];
    // An unchanged level reports nothing, so a channel that stays red over many records yields one
    // change.
    if (level == was) continue;
    was = level;
    LimitChange change{satellite, ch, level, v, std::nullopt, false, record.Stamp};
    // The reported limit is the one crossed: below the low limit of that colour counts as low,
    // otherwise the high limit is taken. For example, with yellowLow 3.10 and value 3.05 the
    // change is amber, low, limit 3.10. A Normal change keeps no limit and low false.
    if (level == LimitLevel::Red) {
      change.low = limits->redLow && v < *limits->redLow;
      change.limit = change.low ? limits->redLow : limits->redHigh;
    } else if (level == LimitLevel::Amber) {
      change.low = limits->yellowLow && v < *limits->yellowLow;
      change.limit = change.low ? limits->yellowLow : limits->yellowHigh;
    }
    changes.push_back(std::move(change));
  }
}

std::string LimitChangeText(const LimitChange& change, const CatalogueTexts& texts) {
  static constexpr std::string_view kNames[kSatelliteGroups] = {"QB-2A", "QB-2B", "QB-2C", "QB-2D", "QB-2?"};
  const auto c = static_cast<std::size_t>(change.channel);
  // kNames is indexed by group 0..4, the last entry standing for any other satellite value.
  std::string text(kNames[change.satellite]);
  text += " " + texts.captions[c] + " " + ValueText(change.value, change.channel);
  if (!texts.units[c].empty()) text += " " + texts.units[c];
  if (change.level == LimitLevel::Normal) {
    text += " back within limits";
  } else {
    text += change.level == LimitLevel::Red ? " red" : " amber";
    text += change.low ? "-low" : "-high";
    if (change.limit) text += " (limit " + ValueText(*change.limit, change.channel) + ")";
  }
  const std::optional<std::int64_t> seconds = StampUtcSeconds(change.stamp);
  // A stamp that does not parse only leaves the " at ..." part off.
  const std::optional<std::string> stamp = seconds ? UtcStampText(*seconds) : std::nullopt;
  if (stamp) text += " at " + *stamp;
  return text;
}

int LimitChangePriority(const LimitChange& change) {
  switch (change.level) {
    case LimitLevel::Red:
      return 3;
    case LimitLevel::Amber:
      return 4;
    case LimitLevel::Normal:
      return 6;
  }
  return 6;
}

}  // namespace qb2
