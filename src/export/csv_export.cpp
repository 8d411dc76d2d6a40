#include "export/csv_export.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "decoding/display_text.h"

namespace qb2 {
namespace {

// Collects bytes and hands them on a piece at a time.
class PieceBuffer {
 public:
  static constexpr std::size_t kSize = 64 * 1024;

  explicit PieceBuffer(const PieceSink& write) : write_(write), bytes_(std::make_unique_for_overwrite<char[]>(kSize)) {}

  // Where the next `room` bytes (at most kSize) go; Commit says where they end.
  char* Room(std::size_t room) {
    if (kSize - used_ < room) Flush();
    return bytes_.get() + used_;
  }
  void Commit(const char* end) { used_ = static_cast<std::size_t>(end - bytes_.get()); }

  void Put(std::string_view s) {
    while (!s.empty()) {
      if (used_ == kSize) Flush();
      const std::size_t n = std::min(s.size(), kSize - used_);
      std::memcpy(bytes_.get() + used_, s.data(), n);
      used_ += n;
      s.remove_prefix(n);
    }
  }

  // Hands on what is held; after a refusal nothing more is handed on.
  int Flush() {
    if (error_ == 0 && used_ > 0) error_ = write_(std::string_view(bytes_.get(), used_));
    used_ = 0;
    return error_;
  }
  int Error() const { return error_; }

 private:
  const PieceSink& write_;
  std::unique_ptr<char[]> bytes_;
  std::size_t used_ = 0;
  int error_ = 0;
};

}  // namespace

int WriteCsv(const std::array<std::string, kChannelCount>& captions, const RecordTable& table, int recordCount,
             std::string_view decimalSeparator, const PieceSink& write) {
  PieceBuffer out(write);
  out.Put("UTC;");
  for (const std::string& caption : captions) {
    out.Put(caption);
    out.Put(";");
  }
  out.Put("\r\n");
  const bool oneByte = decimalSeparator.size() == 1;
  std::string field;
  for (int r = 1; r <= recordCount && out.Error() == 0; ++r) {
    const TelemetryRecord& record = table[r];
    out.Put(record.Stamp);
    out.Put(";");
    for (double v : record.Values) {
      if (oneByte) {
        char* end = PutTwoDecimals(out.Room(kTwoDecimalsRoom + 1), v, decimalSeparator[0]);
        *end++ = ';';
        out.Commit(end);
      } else {
        field.clear();
        AppendTwoDecimals(field, v, decimalSeparator);
        out.Put(field);
        out.Put(";");
      }
    }
    out.Put("\r\n");
  }
  return out.Flush();
}

std::string CsvText(const std::array<std::string, kChannelCount>& captions, const RecordTable& table,
                    int recordCount, std::string_view decimalSeparator) {
  std::string text;
  // About 8 characters a value: one allocation for the whole text.
  text.reserve(static_cast<std::size_t>(recordCount + 1) * (kChannelCount * 9 + 40));
  WriteCsv(captions, table, recordCount, decimalSeparator, [&text](std::string_view piece) {
    text += piece;
    return 0;
  });
  return text;
}

}  // namespace qb2
