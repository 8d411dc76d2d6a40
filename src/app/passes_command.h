// qb2decode --passes: the passes of every record of the logs (no 2000-record
// table), one line each in time order, or as JSON Lines.
#pragma once

#include <array>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/passes.h"
#include "decoding/kiss_reader.h"

namespace qb2 {

inline constexpr int kDefaultPassesChannel = 5;

// Feeds a PassFinder with the records of a load as it decodes them: each
// accepted block, the frame it came in counted from the reader's view. Blocks
// of a load that may still fail wait until it can no longer fail.
class PassCollector : public BlockSink, public LoadView {
 public:
  PassCollector(PassFinder& finder, int channel) : finder_(finder), channel_(channel) {}

  void Block(std::string_view stamp, const std::uint8_t* payload, bool strict) override;
  // The end of one load: its waiting blocks count when it loaded, not when it failed.
  void LoadEnded(bool ok);
  // Live records of the current frame: one decoded record, or a block's
  // stamp and payload bytes 1..40 (no need to decode all its channels).
  void Record(const TelemetryRecord& record);
  void Record(std::string_view stamp, const std::uint8_t* payload);

  void ClearValueBoxes() override {}
  void ShowBusyPointer() override {}
  void ShowSatellite(std::string_view) override { ++frame_; }  // once for each satellite frame
  void ShowCandidateLineCount(std::int64_t) override {}

 private:
  // The stamp's time: the records of a frame, and the frames of a second,
  // share one stamp, read once. Two are kept: a TNC's own stamps come
  // between those of the station.
  std::optional<std::int64_t> SecondsOf(std::string_view stamp);
  struct KnownStamp {
    std::string text;
    std::optional<std::int64_t> seconds;
  };

  struct Waiting {
    double satellite;
    std::optional<std::int64_t> seconds;
    std::int64_t frame;
    double value;
  };
  PassFinder& finder_;
  int channel_;
  std::int64_t frame_ = 0;
  std::vector<Waiting> waiting_;
  std::array<KnownStamp, 2> stamps_;
  std::size_t lastStamp_ = 0;  // the one used last
};

struct PassesOptions {
  std::vector<std::string> logs;
  int channel = kDefaultPassesChannel;
  std::string jsonPath;  // empty: text
  std::string separator;
  bool keepCopies = false;
};

// Returns the exit code: 1 when a log could not be loaded or the JSON not written.
int RunPassesCommand(const PassesOptions& options, std::ostream& out, std::ostream& err);

}  // namespace qb2
