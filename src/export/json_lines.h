// Records as JSON Lines: one object a line, for scripts and notebooks.
//   {"stamp":"2015-11-19 12:30:05 UTC","time":"2015-11-19T12:30:05Z","satellite":"QB-2B","primary_power_voltage":7.45,...}
// The stamp as written (its ISO 8859-1 bytes as UTF-8), "time" in ISO 8601
// UTC where the stamp gives a date and time and null otherwise, "satellite"
// from the Satellite channel ("QB-2A".."QB-2D", null for other values), then
// each decoded channel's value in the shortest form that reads back to the
// same double. Spare channels are left out. With limits, the object ends in
// "limits":{"<key>":"normal"|"amber"|"red",...} for each channel that has them.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "analysis/limits.h"
#include "decoding/channel_catalogue.h"
#include "decoding/telemetry.h"
#include "export/file_writer.h"

namespace qb2 {

// The key of each channel: its caption in lower case with every run of other
// characters than letters and digits made one "_" (none at either end); a key
// already taken ("stamp", "time", "satellite" or an earlier channel's) gets
// "_" and the channel number appended. Empty for spare channels.
const std::array<std::string, kChannelCount>& JsonChannelKeys();

// Appends one record's line, "\n" included.
// `limits` may be null.
void AppendJsonLine(std::string& out, const TelemetryRecord& record, const LimitsTable* limits = nullptr);

class ChannelTexts;
class PieceBuffer;

// Writes the lines a record at a time, handed on in pieces.
class JsonLinesWriter {
 public:
  // `limits` may be null; it must outlive the writer.
  explicit JsonLinesWriter(const PieceSink& write, const LimitsTable* limits = nullptr);
  ~JsonLinesWriter();
  JsonLinesWriter(const JsonLinesWriter&) = delete;
  JsonLinesWriter& operator=(const JsonLinesWriter&) = delete;

  void Put(const TelemetryRecord& record);
  // The same line for the record a reader's candidate line decodes to, made
  // from the line directly.
  void PutBlock(std::string_view line);
  // The same for the line's stamp and payload words (ReadPayloadWords).
  void PutBlock(std::string_view stamp, const PayloadWords& raw);
  // Hands on what is held; returns 0 or the value `write` refused a piece
  // with, after which nothing more is handed on.
  int Flush();
  int Error() const;

 private:
  std::unique_ptr<PieceBuffer> out_;
  std::unique_ptr<ChannelTexts> texts_;  // made at the first PutBlock
  std::string line_;
  const LimitsTable* limits_;
};

// The lines of records 1..recordCount of `table`; returns 0 or what `write`
// refused a piece with.
int WriteJsonLines(const RecordTable& table, int recordCount, const PieceSink& write,
                   const LimitsTable* limits = nullptr);

}  // namespace qb2
