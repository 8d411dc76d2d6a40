// A live view that shows nothing: the benchmarks time the live path alone.
#pragma once

#include <cstdint>
#include <string_view>

#include "station/live_reception.h"

namespace qb2::bench {

struct QuietLiveView : LiveView {
  void ClearValueBoxes() override {}
  void ShowBusyPointer() override {}
  void ShowSatellite(std::string_view) override {}
  void ShowCandidateLineCount(std::int64_t) override {}
  void ReceptionChanged() override {}
};

}  // namespace qb2::bench
