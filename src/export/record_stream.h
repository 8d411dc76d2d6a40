// Every record of an Open, written as it is decoded instead of kept in the
// record table: the CSV line and the JSON line of each accepted block, so
// memory stays the same however many records the logs hold.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "analysis/limits.h"
#include "decoding/kiss_reader.h"
#include "decoding/telemetry.h"
#include "export/csv_export.h"
#include "export/json_lines.h"

namespace qb2 {

// Blocks found while a load is still strict wait here until the load can no
// longer fail: in memory up to a few MiB, beyond that in an unnamed temporary
// file, so that even a log without metadata records keeps memory flat.
class PendingLines {
 public:
  PendingLines() = default;
  ~PendingLines();
  PendingLines(const PendingLines&) = delete;
  PendingLines& operator=(const PendingLines&) = delete;

  void Add(std::string_view line);
  // Hands every line to `take` in order and empties the store.
  void Replay(const std::function<void(std::string_view)>& take);
  void Clear();
  bool Empty() const { return memory_.empty() && spilled_ == nullptr; }
  // 0, or the errno value of a temporary file that could not be written or
  // read: lines are then missing.
  int Error() const { return error_; }

 private:
  void Spill();

  std::string memory_;  // each line as a 4-byte length and its bytes
  std::FILE* spilled_ = nullptr;
  int error_ = 0;
};

class RecordStream : public BlockSink {
 public:
  // Either writer may be null.
  RecordStream(CsvWriter* csv, JsonLinesWriter* json) : csv_(csv), json_(json) {}

  void Block(std::string_view stamp, const std::uint8_t* payload, bool strict) override;
  // The end of one load: its waiting blocks are written when it loaded, and
  // dropped when it failed.
  void LoadEnded(bool ok);

  std::int64_t Records() const { return records_; }
  // Counts from now on the records of each channel outside its `limits`
  // (which must outlive the stream).
  void CountLimits(const LimitsTable* limits) { limits_ = limits; }
  struct LimitCount {
    std::int64_t red = 0;
    std::int64_t amber = 0;
  };
  const std::array<LimitCount, kChannelCount>& LimitCounts() const { return limitCounts_; }
  // 0, or the errno value of the temporary file of waiting blocks.
  int Error() const { return pending_.Error(); }

 private:
  void Write(std::string_view line);
  void Write(std::string_view stamp, const PayloadWords& raw);
  void Count(const PayloadWords& raw);
  void Count(const TelemetryRecord& record);

  CsvWriter* csv_;
  JsonLinesWriter* json_;
  PendingLines pending_;
  std::int64_t records_ = 0;
  std::string line_;  // a waiting block's line, its memory reused
  const LimitsTable* limits_ = nullptr;
  std::array<LimitCount, kChannelCount> limitCounts_{};
};

}  // namespace qb2
