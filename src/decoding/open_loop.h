// The Open command's loop, shared by the window, drag and drop and qb2decode:
// the chosen paths in ascending order without regard to case, loaded one after
// another into one record table, empty entries skipped, stopping at the first
// file that fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decoding/decoding_state.h"
#include "decoding/log_file.h"
#include "decoding/outcome.h"

namespace qb2 {

struct OpenProgress {
  int fileNumber = 0;  // 1-based, among the non-empty entries
  int fileCount = 0;
  std::int64_t bytesRead = 0;
  std::int64_t fileSize = -1;  // -1 where the size is not known (a pipe, a device)
};

// The record the view shows after a load: the fifth, or the last of fewer.
inline int RecordShownAfterLoad(int recordCount) { return recordCount < 5 ? recordCount : 5; }

// What the front end does while an Open runs.
class OpenObserver {
 public:
  virtual ~OpenObserver() = default;
  virtual LoadView& View() = 0;
  // Before each entry, empty ones included: it becomes the last file.
  virtual void StartFile(const std::string& path) = 0;
  // After each file that loaded: the view refresh, showing record `shown`
  // (min(5, record count); 0 when there is none).
  virtual void FileLoaded(int shown) = 0;
  // After each chunk read; false cancels the Open, which then ends like a
  // failed load with the reason "cancelled".
  virtual bool KeepLoading(const OpenProgress&) { return true; }
};

// When it failed: the file that failed as the subject, and why.
struct OpenOutcome : Outcome {
  // Files that could not be read to their end after their first metadata
  // record: "<path>: cannot be read after N bytes: <why>". Their records stay.
  std::vector<std::string> readErrors;
  std::string lastFile;  // the last entry handed to the loop, empty or not
  int filesRead = 0;
  int fileCount = 0;     // non-empty entries
  std::int64_t framesExamined = 0;
  std::int64_t blocksNotLoaded = 0;  // accepted blocks past the 2000 records, of the files loaded
  unsigned satellitesSeen = 0;       // bit i: kSatelliteCalls[i] was examined
  int networkExportsRead = 0;        // of the files loaded, network frame exports
  std::int64_t linesNotUnderstood = 0;  // their lines skipped
  std::int64_t copiesLeftOut = 0;       // their frames left out as other stations' copies
};

// Sorts `paths` in place (the path list as it stands) and runs the loop. The
// caller has called StartOpen(). `options` hold for every file.
OpenOutcome RunOpen(DecodingState& state, std::vector<std::string>& paths, OpenObserver& observer,
                    const LoadOptions& options = {});

}  // namespace qb2
