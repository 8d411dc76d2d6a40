// qb2decode: loads log files as the Open command does and writes the CSV of
// all records and, on request, the TLM report of one record.
#pragma once

#include <atomic>
#include <iosfwd>
#include <string>
#include <vector>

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

// `args` excludes the program name; `localeSeparator` is the decimal separator
// of the user's locale, used unless --decimal-separator overrides it. `stop`
// lets a signal end a reception from a TNC cleanly.
int RunDecodeCommand(const std::vector<std::string>& args, const std::string& localeSeparator, std::ostream& out,
                     std::ostream& err, StopRequest* stop = nullptr);

}  // namespace qb2
