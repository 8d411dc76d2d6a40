// Feeding a network export's frames to the log reader: each frame after
// the metadata record of its time, as the reader would read them from a log.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "decoding/byte_scan.h"
#include "decoding/conversions.h"
#include "decoding/kiss_reader.h"

namespace qb2 {

// Hands each frame, after the metadata record of its time, to the reader:
// whole where it fits the reader's buffer, otherwise as KISS bytes, a chunk at
// a time, which the reader reads by the full rules.
class KissFeed {
 public:
  explicit KissFeed(KissReader& reader);

  // A metadata record with the stamp of `time`, then the data frame; false
  // once the load has failed.
  bool Put(std::int64_t time, std::span<const std::uint8_t> frame);

  // Hands over the KISS bytes gathered.
  bool Flush();

 private:
  std::size_t StampRecord(std::int64_t time, std::uint8_t* out);

  static constexpr std::size_t kChunkBytes = 64 * 1024;

  KissReader& reader_;
  const ByteScans& scans_;
  DateTime dayDate_;   // the date of day_
  std::int64_t day_ = -1;  // days since 1970 of the last stamp made; -1: none
  std::vector<std::uint8_t> out_ = std::vector<std::uint8_t>(kChunkBytes + 4096);
  std::size_t used_ = 0;
  std::array<std::uint8_t, 48> stamp_{};
  std::size_t stampSize_ = 0;
  std::int64_t stampTime_ = INT64_MIN;
  std::int64_t handedStampTime_ = INT64_MIN;  // of the last stamp record handed to the reader
};

}  // namespace qb2
