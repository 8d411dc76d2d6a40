// The CSV export of all records: "UTC;" and the 72 channel captions, then one
// line per record with its stamp and its 72 values as "0.00". Every field ends
// with ";", every line with CR LF; the text is ISO 8859-1 bytes.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "decoding/channel_catalogue.h"
#include "decoding/telemetry.h"
#include "export/file_writer.h"

namespace qb2 {

inline constexpr std::string_view kCsvFileName = "all_qb2dig.csv";

// `captions` are the option buttons' captions at the moment of export.
std::string CsvText(const std::array<std::string, kChannelCount>& captions, const RecordTable& table,
                    int recordCount, std::string_view decimalSeparator);

// The same text handed to `write` in pieces of at most 64 KiB, in order, so a
// file of any number of records is written without holding it whole. Stops at
// the first piece `write` refuses and returns what it returned, else 0.
int WriteCsv(const std::array<std::string, kChannelCount>& captions, const RecordTable& table, int recordCount,
             std::string_view decimalSeparator, const PieceSink& write);

class CsvFieldTable;
class PieceBuffer;

// The same text a record at a time, for records that are not held in a table:
// the header when made, then the line of each record put.
class CsvWriter {
 public:
  CsvWriter(const std::array<std::string, kChannelCount>& captions, std::string_view decimalSeparator,
            const PieceSink& write);
  ~CsvWriter();
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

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
  std::string separator_;
  std::string field_;
  std::unique_ptr<CsvFieldTable> fields_;  // made at the first PutBlock
};

}  // namespace qb2
