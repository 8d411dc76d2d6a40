// Limit alarms of a station: a channel of a satellite that enters red or
// amber, or comes back within its limits, is told once per change, not once
// per record.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/limits.h"
#include "analysis/passes.h"
#include "decoding/channel_catalogue.h"
#include "decoding/telemetry.h"

namespace qb2 {

// "normal", "amber" or "red".
std::string_view LimitLevelWord(LimitLevel level);

struct LimitChange {
  int satellite = 0;  // its group (SatelliteGroup)
  int channel = 0;
  LimitLevel level = LimitLevel::Normal;  // the new one
  double value = 0;
  std::optional<double> limit;  // the limit passed; none when back within limits
  bool low = false;             // the value is under `limit`
  std::string stamp;            // the record's
};

class LimitAlarms {
 public:
  explicit LimitAlarms(const LimitsTable& limits) : limits_(limits) {}
  // Appends to `changes` what `record` changes; each channel of each
  // satellite starts within its limits.
  void Check(const TelemetryRecord& record, std::vector<LimitChange>& changes);

 private:
  const LimitsTable& limits_;
  std::array<std::array<LimitLevel, kChannelCount>, kSatelliteGroups> levels_{};
};

// "QB-2B OBC Power Volts 2.91 V red-low (limit 3.00) at 2026-12-14 10:56:02 UTC",
// "... 3.05 V amber-low (limit 3.10) at ...", "... 3.20 V back within limits at ...".
std::string LimitChangeText(const LimitChange& change, const CatalogueTexts& texts);

// The syslog priority a journal gives the line: 3 red, 4 amber, 6 back.
int LimitChangePriority(const LimitChange& change);

}  // namespace qb2
