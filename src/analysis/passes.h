// Passes: a pass of a satellite is a run of its records, in time order, with
// no gap over 10 minutes between neighbours. The chart breaks its lines at the
// same gaps, and `qb2decode --passes` and the station's summary list them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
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
  // Records of one group and one second, in the order they were added: a
  // stable sort of the records by time keeps such a run together, so runs
  // stand for them. A busy station brings thousands of records a second, and
  // a run costs what a record would.
  struct Run {
    std::int64_t seconds;
    std::int64_t records;
    std::int64_t frameChanges;  // between neighbours within the run
    std::int64_t firstFrame;
    std::int64_t lastFrame;
    double first;
    double last;
  };
  // The latest run of a few of the seconds last added to a group: a record
  // may join the latest run of its second, wherever that run stands, since
  // every later run is of another second. Records of a satellite and of the
  // TNC's own stamps interleave, so more than one is kept.
  struct Recent {
    std::int64_t seconds = 0;
    std::size_t run = kNoRun;
    std::uint64_t used = 0;
  };
  static constexpr std::size_t kNoRun = static_cast<std::size_t>(-1);
  static constexpr std::size_t kRecentRuns = 4;
  // Grown without moving what it holds, and put in time order where it is
  // (Passes()), the recent runs then forgotten.
  mutable std::array<std::deque<Run>, kSatelliteGroups> runs_;
  mutable std::array<std::array<Recent, kRecentRuns>, kSatelliteGroups> recent_{};
  std::uint64_t adds_ = 0;
  std::int64_t withoutTime_ = 0;
  std::int64_t records_ = 0;
};

}  // namespace qb2
