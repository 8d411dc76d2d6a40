// Decoded telemetry records and the table that holds them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/channel_catalogue.h"

namespace qb2 {

inline constexpr int kRecordTableSize = 2000;
inline constexpr int kPayloadBytes = 40;
// A candidate line ends with a blank and the 40 payload bytes as "XX" words.
inline constexpr std::size_t kPayloadTextLength = 3 * kPayloadBytes;

struct TelemetryRecord {
  std::array<double, kChannelCount> Values{};
  std::string Stamp;    // reception stamp (ISO 8859-1 bytes)
  std::string RawLine;  // the candidate line it was decoded from
};

// Slots 1..2000; slots are overwritten, never cleared, so slots past the
// current count keep records of an earlier, longer load. A slot's record is
// made when it is first read or written, so a small log touches only the
// memory it fills, and a load whose records are only written out (as blocks)
// never makes them; a slot never written reads as a record of zeros. Records
// never move in memory, so a reference to one stays valid. A slot outside
// 0..2000 throws std::out_of_range.
class RecordTable {
 public:
  RecordTable();
  RecordTable(const RecordTable& other);
  RecordTable& operator=(const RecordTable& other);
  RecordTable(RecordTable&& other) noexcept;
  RecordTable& operator=(RecordTable&& other) noexcept;
  ~RecordTable();
  TelemetryRecord& operator[](int slot);
  const TelemetryRecord& operator[](int slot) const;
  // Slot 1 leaves, slots 2..2000 become slots 1..1999, and slot 2000 holds the
  // old slot 1's record, to be overwritten. Constant time: slots 1..2000 are a
  // ring, and only where it starts moves on, so a live table that is full
  // takes each new record as fast as an empty one.
  void DropOldest();
  // Puts in `slot` the record of a reader's block: what DecodeCandidateLine
  // makes of MakeCandidateLine(stamp, payload) (such a line always decodes).
  // It is decoded when the slot is first read, so that a live table, whose
  // records mostly leave before anyone looks at them, decodes only those read.
  void PutBlock(int slot, std::string_view stamp, const std::uint8_t* payload);
  // The Stamp of the record in `slot`, read without decoding it.
  std::string_view StampOf(int slot) const;
  // When `slot` holds a block not decoded yet: true, with its stamp and
  // payload bytes 1..40 (valid until the slot is next read or written).
  // Writers that can format a block as it is take it from here, and leave the
  // slot as it was.
  bool PendingBlock(int slot, std::string_view& stamp, const std::uint8_t*& payload) const;

 private:
  struct Slot {
    std::string stamp;  // the block's while one is pending
    std::array<std::uint8_t, kPayloadBytes> payload;
    bool pending = false;  // a block put here is not decoded yet
    bool made = false;     // its record is made in records_
  };
  // Room for one record, made in place when first needed: the room of all
  // 2001 is taken with the first record made, but never written before its
  // record is made.
  struct alignas(TelemetryRecord) RecordRoom {
    std::byte bytes[sizeof(TelemetryRecord)];
  };
  std::size_t Index(int slot) const;  // where a checked slot's record is held
  TelemetryRecord& Record(std::size_t index) const;  // made if it is not yet
  TelemetryRecord& Decoded(std::size_t index) const;
  void Destroy();

  // Index 0 unused; capacity for all 2001 from the start. Reading a slot
  // decodes its pending block, so the slots change on const reads too.
  mutable std::vector<Slot> slots_;
  mutable std::unique_ptr<RecordRoom[]> records_;
  int first_ = 0;  // slot 1 is held at index 1 + first_
};

// Thrown by a decoding step that cannot be carried out in strict mode.
struct DecodeStepFailure {
  std::string reason;
};

// Payload bytes 1..40 of a line that ends in " XX" x 40, as the reader's lines
// do; raw[0] and raw[41] are 0. False (raw all 0) for any other line.
using PayloadWords = std::array<std::int32_t, kPayloadBytes + 2>;
bool ReadPayloadWords(std::string_view line, PayloadWords& raw);
// The same words straight from the block's payload bytes 1..40.
inline void PayloadWordsOf(const std::uint8_t* payload, PayloadWords& raw) {
  raw[0] = 0;
  for (std::size_t k = 0; k < kPayloadBytes; ++k) raw[k + 1] = payload[k];
  raw[kPayloadBytes + 1] = 0;
}

// The candidate line of a block: `stamp`, then " XX" for each of the 40
// payload bytes at `payload` (the block's bytes 1..40).
void MakeCandidateLine(std::string_view stamp, const std::uint8_t* payload, std::string& line);

// The record of a reader's block, as DecodeCandidateLine makes it of
// MakeCandidateLine(stamp, payload) (such a line always decodes), without
// reading the digits back. `stamp` may be record.Stamp itself.
void DecodeBlock(std::string_view stamp, const std::uint8_t* payload, TelemetryRecord& record);

// Decodes one candidate line into `record`: RawLine, then Stamp (the text
// before the line's last 120 characters), then each decoded channel from the
// line's last 40 words. A step that cannot be carried out throws
// DecodeStepFailure when `strict`, and otherwise leaves its field as it was.
void DecodeCandidateLine(std::string_view line, TelemetryRecord& record, bool strict);

}  // namespace qb2
