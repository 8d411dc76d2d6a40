// Passes: a pass of a satellite is a run of its records, in time order, with
// no gap over 10 minutes between neighbours. The chart breaks its lines at the
// same gaps, and `qb2decode --passes` and the station's summary list them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace qb2 {

inline constexpr std::int64_t kPassGapSeconds = 600;

// Whether two records of one satellite, `earlier` and `later` seconds since
// 1970 (later >= earlier), belong to one pass.
constexpr bool WithinOnePass(double earlier, double later) { return later - earlier <= kPassGapSeconds; }

// Satellite groups as the chart has them: 0..3 for the Satellite channel's
// values 1..4 (QB-2A..QB-2D), 4 for any other value.
inline constexpr int kSatelliteGroups = 5;
inline constexpr int kOtherSatellite = 4;
int SatelliteGroup(double satelliteValue);

struct Pass {
  int satellite = 0;      // its group
  std::int64_t aos = 0;   // the first record's time, seconds since 1970 UTC
  std::int64_t los = 0;   // the last record's
  std::int64_t frames = 0;
  std::int64_t records = 0;
  double first = 0;  // the chosen channel's value in the first record, and in the last
  double last = 0;
};

// Collects records in any order and gives their passes.
class PassFinder {
 public:
  // One record: its Satellite channel value, its stamp's time (none: it
  // belongs to no pass and is only counted), the number of the frame it came
  // in (any number that differs from frame to frame) and the chosen channel's value.
  void Add(double satelliteValue, std::optional<std::int64_t> seconds, std::int64_t frame, double value);
  // Every pass, in order of AOS, then satellite. Records of one time keep the
  // order they were added in.
  std::vector<Pass> Passes() const;
  std::int64_t RecordsWithoutTime() const { return withoutTime_; }
  std::int64_t Records() const { return records_; }

 private:
  struct Entry {
    std::int64_t seconds;
    std::int64_t frame;
    double value;
  };
  std::array<std::vector<Entry>, kSatelliteGroups> entries_;
  std::int64_t withoutTime_ = 0;
  std::int64_t records_ = 0;
};

}  // namespace qb2
