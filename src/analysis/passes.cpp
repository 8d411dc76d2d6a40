#include "analysis/passes.h"

#include <algorithm>

namespace qb2 {

int SatelliteGroup(double satelliteValue) {
  for (int s = 1; s <= 4; ++s) {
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
  entries_[static_cast<std::size_t>(SatelliteGroup(satelliteValue))].push_back({*seconds, frame, value});
}

std::vector<Pass> PassFinder::Passes() const {
  std::vector<Pass> passes;
  for (int g = 0; g < kSatelliteGroups; ++g) {
    std::vector<Entry> entries = entries_[static_cast<std::size_t>(g)];
    // Mostly in order already; a frame's records share one time and stay together.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.seconds < b.seconds; });
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      const bool starts = i == 0 || !WithinOnePass(static_cast<double>(entries[i - 1].seconds),
                                                   static_cast<double>(e.seconds));
      if (starts) {
        passes.push_back(Pass{g, e.seconds, e.seconds, 1, 1, e.value, e.value});
        continue;
      }
      Pass& pass = passes.back();
      pass.los = e.seconds;
      ++pass.records;
      if (e.frame != entries[i - 1].frame) ++pass.frames;
      pass.last = e.value;
    }
  }
  std::stable_sort(passes.begin(), passes.end(), [](const Pass& a, const Pass& b) {
    return a.aos != b.aos ? a.aos < b.aos : a.satellite < b.satellite;
  });
  return passes;
}

}  // namespace qb2
