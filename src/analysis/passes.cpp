/*
 * Groups records into passes per satellite group in two steps. Add folds each timed record into a
 * Run of its group and second. If the second matches one of a few recently used runs, the record
 * joins that run; otherwise a new run is appended and the least recently used Recent slot is taken
 * for it. Passes sorts each group's runs by time where needed and joins neighbouring runs no more
 * than kPassGapSeconds apart into one pass. It then orders all passes by AOS, then group.
 */
#include "analysis/passes.h"

#include <algorithm>

namespace qb2 {

int SatelliteGroup(double satelliteValue) {
  for (int s = 1; s <= 4; ++s) {
    // Exact comparison: 2.5 or any other non-integer value falls into kOtherSatellite.
    if (satelliteValue == s) return s - 1;
  }
  return kOtherSatellite;
}

void PassFinder::Add(double satelliteValue, std::optional<std::int64_t> seconds, std::int64_t frame, double value) {
  ++records_;
  if (!seconds) {
    ++withoutTime_;
    return;
  }
  const auto group = static_cast<std::size_t>(SatelliteGroup(satelliteValue));
  std::deque<Run>& runs = runs_[group];
  std::array<Recent, kRecentRuns>& recent = recent_[group];
  ++adds_;
  // The least recently used slot, by the adds_ counter, is replaced; unused slots have used 0 and
  // go first.
  Recent* oldest = &recent[0];
  for (Recent& r : recent) {
    if (r.run != kNoRun && r.seconds == *seconds) {
      Run& run = runs[r.run];
      ++run.records;
      if (frame != run.lastFrame) ++run.frameChanges;
      run.lastFrame = frame;
      run.last = value;
      r.used = adds_;
      return;
    }
    if (r.used < oldest->used) oldest = &r;
  }
  runs.push_back({*seconds, 1, 0, frame, frame, value, value});
  *oldest = {*seconds, runs.size() - 1, adds_};
}

std::vector<Pass> PassFinder::Passes() const {
  std::vector<Pass> passes;
  const auto earlier = [](const Run& a, const Run& b) { return a.seconds < b.seconds; };
  for (int g = 0; g < kSatelliteGroups; ++g) {
    std::deque<Run>* const runs = &runs_[static_cast<std::size_t>(g)];
    // Mostly in order already; runs of one time keep the order they were made in.
    if (!std::is_sorted(runs->begin(), runs->end(), earlier)) {
      std::stable_sort(runs->begin(), runs->end(), earlier);
      // Sorting moves runs, so the indices in recent_ are cleared; a later Add then starts a new
      // run for those seconds.
      recent_[static_cast<std::size_t>(g)] = {};
    }
    for (std::size_t i = 0; i < runs->size(); ++i) {
      const Run& r = (*runs)[i];
      const bool starts = i == 0 || !WithinOnePass(static_cast<double>((*runs)[i - 1].seconds),
                                                   static_cast<double>(r.seconds));
      if (starts) {
        passes.push_back(Pass{g, r.seconds, r.seconds, 1 + r.frameChanges, r.records, r.first, r.last});
        continue;
      }
      Pass& pass = passes.back();
      pass.los = r.seconds;
      pass.records += r.records;
      // A frame change also counts at the join when the next run starts in another frame than the
      // previous run ended in. For example, runs with frames 5,5,6 and 7,7 give 1 + 1 + 1 + 0 = 3
      // frames.
      pass.frames += (r.firstFrame != (*runs)[i - 1].lastFrame ? 1 : 0) + r.frameChanges;
      pass.last = r.last;
    }
  }
  std::stable_sort(passes.begin(), passes.end(), [](const Pass& a, const Pass& b) {
    return a.aos != b.aos ? a.aos < b.aos : a.satellite < b.satellite;
  });
  return passes;
}

}  // namespace qb2
