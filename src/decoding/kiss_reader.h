// Reads KISS log files: unescapes each frame into the FrameBuffer, takes the
// reception stamp from metadata records, recognises the four satellites by
// their AX.25 source call and appends one candidate line per accepted
// telemetry block; then decodes this load's lines into the record table.
//
// This is not a textbook KISS decoder: frames that share one FEND lose all but
// the first, and malformed escapes behave exactly as the reading loop makes
// them (see kiss_reader.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/frame_buffer.h"
#include "decoding/telemetry.h"

namespace qb2 {

inline constexpr std::uint8_t FEND = 0xC0;
inline constexpr std::uint8_t FESC = 0xDB;
inline constexpr std::uint8_t TFEND = 0xDC;
inline constexpr std::uint8_t TFESC = 0xDD;
inline constexpr std::uint8_t kMetadataType = 9;

inline constexpr int kSatelliteCount = 4;
// Source call sign and the caption shown for it, satellite 0..3 = QB-2A..QB-2D.
inline constexpr std::string_view kSatelliteCalls[kSatelliteCount] = {"ZQ7KB", "ZQ7KC", "ZQ7KD", "ZQ7KE"};
inline constexpr std::string_view kSatelliteCaptions[kSatelliteCount] = {
    "QB-2A (ZQ7KB)", "QB-2B (ZQ7KC)", "QB-2C (ZQ7KD)", "QB-2D (ZQ7KE)"};

// The four things a load shows in the window while it runs.
class LoadView {
 public:
  virtual ~LoadView() = default;
  virtual void ClearValueBoxes() = 0;  // value boxes 1..71; box 0 is left alone
  virtual void ShowBusyPointer() = 0;
  virtual void ShowSatellite(std::string_view caption) = 0;
  virtual void ShowCandidateLineCount(std::int64_t count) = 0;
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

// State that lives for the whole run and is shared by all loads.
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

// What one load did, and why it failed if it did.
struct LoadResult {
  bool ok = true;
  std::string reason;              // short text for the user when !ok
  std::int64_t bytesRead = 0;
  std::int64_t framesRead = 0;     // frames read into the buffer, complete or cut off
  std::int64_t framesExamined = 0; // complete data frames from one of the four satellites
  std::int64_t linesAppended = 0;  // candidate lines this load appended
  std::int64_t recordsAdded = 0;
  std::int64_t linesDroppedAtCap = 0;  // lines not decoded because the table was full
  std::uint8_t satellitesSeen = 0;     // bit i set: kSatelliteCalls[i] was examined
};

// Where a load reads its bytes from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills up to `size` bytes; returns 0 at the end. On a read error returns 0
  // and sets `error` to a reason.
  virtual std::size_t Read(std::uint8_t* out, std::size_t size, std::string& error) = 0;
};

// Loads one log file (reading, then decoding of the lines it appended). The
// caller has called StartOpen() once for the whole Open command. On failure
// the result says why; lines appended before the failure stay but are not
// decoded. The view refresh is the caller's.
LoadResult LoadKissFile(DecodingState& state, const std::string& path, LoadView& view);

// The same, reading from any source (tests, fuzzing, in-memory logs).
LoadResult LoadKissSource(DecodingState& state, ByteSource& source, LoadView& view);
LoadResult LoadKissBytes(DecodingState& state, std::span<const std::uint8_t> bytes, LoadView& view);

}  // namespace qb2
