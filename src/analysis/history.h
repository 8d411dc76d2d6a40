// The whole history of a station's records, kept compactly for the graphs
// window: each record is its stamp (shared by the records of one metadata
// record, with its time) and its 40-byte telemetry block; channel values are decoded
// from the block when they are drawn. For each charted channel a min/max cache
// at several resolutions is kept up as records arrive, so that drawing a view
// costs about the same for a thousand records as for millions.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/passes.h"
#include "decoding/kiss_reader.h"
#include "decoding/open_loop.h"
#include "decoding/telemetry.h"

namespace qb2 {

// The time of a record whose stamp gives none.
inline constexpr std::int64_t kNoRecordTime = std::numeric_limits<std::int64_t>::min();

// A channel's value in a telemetry block (payload bytes 1..40), as the
// decoder and the CSV compute it.
double BlockValue(const std::uint8_t* payload, int channel);

class History : public BlockSink {
 public:
  // Each block of the logs or of a reception. A block found while its load is
  // `strict` waits for LoadEnded(): a failed load's blocks never become records.
  void Block(std::string_view stamp, const std::uint8_t* payload, bool strict) override;
  // The end of one load: its waiting blocks become records when it loaded.
  void LoadEnded(bool ok);
  // Appends the records of `later` (loaded while this one took live records,
  // or the other way round), in their order.
  void Append(const History& later);

  std::size_t Size() const { return size_; }
  std::int64_t Time(std::size_t record) const { return stamps_[At(record).stamp].time; }
  std::string Stamp(std::size_t record) const;
  const std::uint8_t* Payload(std::size_t record) const { return At(record).payload.data(); }
  // Satellite group 0..4 (QB-2A..QB-2D, any other), as the chart colours it.
  int Group(std::size_t record) const;
  double Value(std::size_t record, int channel) const { return BlockValue(Payload(record), channel); }
  std::int64_t RecordsWithoutTime() const { return untimed_; }

  // The records of a satellite group that have a time, as indices in time
  // order (records of one time in the order they came).
  const std::vector<std::uint32_t>& Ordered(int group) const;
  // The first and last time of any record; nullopt when none has a time.
  std::optional<std::pair<std::int64_t, std::int64_t>> Span() const;
  // Every pass, as the rest of the program finds them (PassFinder); the value
  // is the Satellite channel's, frames count records.
  std::vector<Pass> Passes() const;
  // The record of `group` nearest in time to `seconds`; the earlier one of two
  // as near; nullopt when the group has no timed record.
  std::optional<std::size_t> Nearest(int group, double seconds) const;
  // Index range [first, last) into Ordered(group) of the records with a time
  // in [from, to].
  std::pair<std::size_t, std::size_t> Within(int group, double from, double to) const;

  // Keeps a min/max cache of `channel` from now on (built at once over the
  // records held). Channels no longer charted may be dropped.
  void Chart(int channel);
  void Unchart(int channel);

  // What a pane draws of `channel` and `group` between `from` and `to`
  // seconds over `columns` pixel columns: where the span holds few records,
  // each record (key = its time); otherwise the minimum and the maximum of
  // each column that holds records, at the column's middle. A NaN value
  // between two points breaks the line where a pass ends.
  struct Trace {
    std::vector<double> keys;
    std::vector<double> values;
    bool envelope = false;  // min/max per column rather than the records
  };
  void Draw(int channel, int group, double from, double to, int columns, Trace& out) const;

  // About how many bytes the history holds (records, stamps, order, caches).
  std::size_t MemoryBytes() const;
  // Gives back the room kept for more records (after a big load).
  void Compact();

 private:
  struct Record {
    std::uint32_t stamp;  // into stamps_
    std::array<std::uint8_t, kPayloadBytes> payload;
  };
  // A stamp shared by neighbouring records. Stamps written as this program's
  // logs write them ("YYYY-MM-DD HH:MM:SS UTC", or without " UTC") are made
  // again from their time; only others keep their text.
  enum class StampForm : std::uint32_t { Text, WithUtc, WithoutUtc };
  struct StampEntry {
    std::int64_t time;   // kNoRecordTime where the stamp gives none
    std::uint32_t begin;  // Text: its text from here to the next entry's begin
    StampForm form;
  };
  struct MinMax {
    float min;
    float max;
  };
  // Level k holds blocks of kFan^(k+1) entries of Ordered(group).
  struct Cache {
    std::array<std::vector<std::vector<MinMax>>, kSatelliteGroups> levels;
    std::array<std::size_t, kSatelliteGroups> built{};  // entries of Ordered(group) taken in
  };
  static constexpr std::size_t kFan = 16;
  // Records live in chunks that never move, so a history of millions grows
  // without copying itself and without room held for as many again.
  static constexpr std::size_t kChunkShift = 16;
  static constexpr std::size_t kChunk = std::size_t{1} << kChunkShift;
  const Record& At(std::size_t i) const { return chunks_[i >> kChunkShift][i & (kChunk - 1)]; }

  void Add(std::string_view stamp, const std::uint8_t* payload);
  void Sort() const;
  void TakeIn(Cache& cache, int channel, int group) const;

  std::vector<std::unique_ptr<Record[]>> chunks_;
  std::size_t size_ = 0;
  std::vector<StampEntry> stamps_;
  std::string stampText_;  // the texts of Text stamps, one after another
  std::string lastStamp_;  // the newest record's, as it came
  std::int64_t untimed_ = 0;
  std::vector<std::pair<std::string, std::array<std::uint8_t, kPayloadBytes>>> waiting_;  // strict blocks
  mutable std::array<std::vector<std::uint32_t>, kSatelliteGroups> ordered_;
  mutable std::array<bool, kSatelliteGroups> unsorted_{};
  mutable std::map<int, Cache> caches_;
};

// What LoadHistory reports after each chunk read; false cancels.
using HistoryProgress = std::function<bool(const OpenProgress&)>;

// Loads every record of `paths` into `history` as the Open command loads
// them (sorted, stopping at the first file that fails), streaming past the
// table's 2000 records as `qb2decode --all-records` does.
OpenOutcome LoadHistory(std::vector<std::string> paths, History& history, const HistoryProgress& progress = {},
                        bool keepCopies = false);

}  // namespace qb2
