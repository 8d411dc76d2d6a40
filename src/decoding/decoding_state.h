// The state that lives for the whole run and is shared by all loads, what a
// load shows in the window while it runs, and what one load did.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/frame_buffer.h"
#include "decoding/outcome.h"
#include "decoding/telemetry.h"

namespace qb2 {

// The four things a load shows in the window while it runs.
class LoadView {
 public:
  virtual ~LoadView() = default;
  virtual void ClearValueBoxes() = 0;  // value boxes 1..71; box 0 is left alone
  virtual void ShowBusyPointer() = 0;
  virtual void ShowSatellite(std::string_view caption) = 0;
  virtual void ShowCandidateLineCount(std::int64_t count) = 0;
  // A log that is a FIFO has had nothing written to it for a moment: the load
  // waits for a writer (told once; a signal ends the wait).
  virtual void WaitingForWriter(const std::string& path) { (void)path; }
};

// A LoadView that shows nothing.
class NullLoadView : public LoadView {
 public:
  void ClearValueBoxes() override {}
  void ShowBusyPointer() override {}
  void ShowSatellite(std::string_view) override {}
  void ShowCandidateLineCount(std::int64_t) override {}
};

// One text line per accepted telemetry block: the stamp, then " XX" for each of
// the 40 payload bytes. Lines that can never be decoded because the record
// table is full are counted but not kept, so memory does not grow with the log.
struct CandidateLines {
  std::vector<std::string> lines;  // kept lines, in order of appending
  std::int64_t count = 0;          // every line appended since Clear(), kept or not
  void Clear() {
    lines.clear();
    count = 0;
  }
};

struct DecodingState {
  FrameBuffer frameBuffer;
  RecordTable recordTable;
  std::int16_t recordCount = 0;
  CandidateLines candidateLines;
};

// Empties the record count and candidate lines, as each Open command does once
// before its first file.
inline void StartOpen(DecodingState& state) {
  state.recordCount = 0;
  state.candidateLines.Clear();
}

// What one load did, and why it failed if it did (the reason a short text
// for the user; the subject is left to the caller, who knows the path).
struct LoadResult : Outcome {
  std::string readError;           // a read error that ended a load in skip mode: the records stay
  std::int64_t bytesRead = 0;
  std::int64_t framesExamined = 0; // complete data frames from one of the four satellites
  std::int64_t linesAppended = 0;  // candidate lines this load appended
  std::int64_t recordsAdded = 0;
  std::int64_t linesDroppedAtCap = 0;  // lines not decoded because the table was full
  std::int64_t recordsLeft = 0;        // live decoding: oldest records that left a full table
  std::uint8_t satellitesSeen = 0;     // bit i set: kSatelliteCalls[i] was examined
  bool networkExport = false;          // the file was a network frame export
  std::int64_t linesNotUnderstood = 0; // of a network export: lines skipped
  std::int64_t copiesLeftOut = 0;      // of a network export: other stations' copies of a frame
};

}  // namespace qb2
