// How a qb2decode command ends: its exit codes, and the request by which a
// signal ends a reception cleanly.
#pragma once

#include <atomic>

namespace qb2 {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a load failed or an output could not be written
inline constexpr int kExitUsage = 2;

// Shared with a signal handler: while a reception is `armed`, a signal sets
// `requested` and the reception ends cleanly, writing its CSV.
struct StopRequest {
  std::atomic<bool> armed{false};
  std::atomic<bool> requested{false};
  static_assert(std::atomic<bool>::is_always_lock_free);
};

}  // namespace qb2
