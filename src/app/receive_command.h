// qb2decode --tnc: receives from a KISS TNC without a window, records what
// comes, prints each record as it is decoded and writes the CSV at the end.
#pragma once

#include <atomic>
#include <chrono>
#include <iosfwd>
#include <memory>
#include <string>

#include "analysis/limits.h"
#include "app/command_ending.h"
#include "station/reception.h"
#include "app/submit_command.h"
#include "station/tnc_link.h"

namespace qb2 {

struct ReceiveOptions {
  TncAddress tnc;
  std::string recordingPath;  // empty: qb2-YYYYMMDD.kss of the day (UTC) here, a new file each day
  std::string csvPath;
  std::string separator;      // decimal separator of the CSV
  std::chrono::milliseconds retryInterval = kDefaultRetryInterval;
  std::chrono::milliseconds idleTimeout{0};  // 0: none
  bool keepGoing = false;  // the TNC closing the connection is a drop, not the end
  Reception::WallClock clock = std::chrono::system_clock::now;  // the time of day, for the daily recording
  std::string jsonPath;    // each record as JSON Lines, appended ("-": standard output); empty: none
  std::shared_ptr<const LimitsTable> limits;  // null: no limit alarms
  int passesChannel = 5;   // the channel whose first and last values the passes show
  bool journal = false;    // standard error is the journal: alarms carry their priority ("<3>")
  SubmitOptions submit;    // the servers to share the frames with, if any
};

// Receives until the TNC closes the connection (unless `keepGoing`) or a stop
// is requested (a signal). Returns 0 after a clean end, 1 when no connection could be made or
// the recording or the CSV could not be written.
// With the CSV or the JSON to standard output ("-"), records and the summary
// go to `err`. An empty `csvPath`: no CSV. All printing goes through bounded
// buffers written by threads of their own: a reader that stalls loses lines,
// never frames.
int RunReceiveCommand(const ReceiveOptions& options, StopRequest* stop, std::ostream& out, std::ostream& err);

}  // namespace qb2
