#include "export/csv_export.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "decoding/display_text.h"
#include "export/piece_buffer.h"

namespace qb2 {

CsvWriter::CsvWriter(const std::array<std::string, kChannelCount>& captions, std::string_view decimalSeparator,
                     const PieceSink& write)
    : out_(std::make_unique<PieceBuffer>(write)), separator_(decimalSeparator) {
  out_->Put("UTC;");
  for (const std::string& caption : captions) {
    out_->Put(caption);
    out_->Put(";");
  }
  out_->Put("\r\n");
}

CsvWriter::~CsvWriter() = default;

void CsvWriter::Put(const TelemetryRecord& record) {
  PieceBuffer& out = *out_;
  out.Put(record.Stamp);
  out.Put(";");
  for (double v : record.Values) {
    if (separator_.size() == 1) {
      char* end = PutTwoDecimals(out.Room(kTwoDecimalsRoom + 1), v, separator_[0]);
      *end++ = ';';
      out.Commit(end);
    } else {
      field_.clear();
      AppendTwoDecimals(field_, v, separator_);
      out.Put(field_);
      out.Put(";");
    }
  }
  out.Put("\r\n");
}

// The CSV field, ";" included, of each channel for each value of the payload
// byte it is read from, in slots of fixed size that are copied whole.
class CsvFieldTable {
 public:
  static constexpr std::size_t kSlot = 16;

  explicit CsvFieldTable(char separator) : separator_(separator), slots_(kChannelCount * 256) {
    const auto& catalogue = ChannelCatalogue();
    for (int ch = 0; ch < kChannelCount; ++ch) {
      const ChannelRule& rule = catalogue[static_cast<std::size_t>(ch)].rule;
      for (int b = 0; b < 256; ++b) {
        Slot& slot = slots_[Index(ch, b)];
        char text[kTwoDecimalsRoom + 1];
        char* end = PutTwoDecimals(text, ApplyRule(rule, rule.kind == RuleKind::Spare ? 0 : b, 0), separator);
        *end++ = ';';
        const auto size = static_cast<std::size_t>(end - text);
        if (size > kSlot - 1) continue;  // never for one byte's values; such a field is formatted as it comes
        std::memcpy(slot.text, text, size);
        slot.size = static_cast<std::uint8_t>(size);
      }
    }
    for (int ch = 0; ch < kChannelCount; ++ch) {
      const ChannelRule& rule = catalogue[static_cast<std::size_t>(ch)].rule;
      bool fits = rule.kind != RuleKind::Word16;
      for (int b = 0; b < 256; ++b) fits = fits && slots_[Index(ch, b)].size != 0;
      room_ += fits ? kSlot : kTwoDecimalsRoom + 1;
    }
  }

  // The room Put needs.
  std::size_t Room() const { return room_; }

  // Writes the 72 fields at `out`, which has Room() bytes of room; returns the end.
  char* Put(char* out, const PayloadWords& raw) const {
    const auto& catalogue = ChannelCatalogue();
    for (int ch = 0; ch < kChannelCount; ++ch) {
      const ChannelRule& rule = catalogue[static_cast<std::size_t>(ch)].rule;
      const auto b = static_cast<std::size_t>(rule.payloadByte);
      const Slot& slot = slots_[Index(ch, rule.kind == RuleKind::Spare ? 0 : raw[b])];
      if (rule.kind == RuleKind::Word16 || slot.size == 0) {
        out = PutTwoDecimals(out, ApplyRule(rule, raw[b], rule.kind == RuleKind::Word16 ? raw[b + 1] : 0), separator_);
        *out++ = ';';
      } else {
        std::memcpy(out, slot.text, kSlot);
        out += slot.size;
      }
    }
    return out;
  }

 private:
  struct Slot {
    char text[kSlot - 1];
    std::uint8_t size = 0;  // 0: not in the table
  };
  static std::size_t Index(int ch, int b) { return static_cast<std::size_t>(ch) * 256 + static_cast<std::size_t>(b); }

  char separator_;
  std::vector<Slot> slots_;
  std::size_t room_ = 0;
};

void CsvWriter::PutBlock(std::string_view line) {
  PayloadWords raw;
  const std::size_t stampSize = line.size() - std::min(line.size(), kPayloadTextLength);
  if (separator_.size() != 1 || stampSize > PieceBuffer::kSize / 2 || !ReadPayloadWords(line, raw)) {
    // The record's own way: a separator of several bytes, or a stamp that may
    // not leave the fields room in one piece.
    TelemetryRecord record;
    DecodeCandidateLine(line, record, false);
    Put(record);
    return;
  }
  if (!fields_) fields_ = std::make_unique<CsvFieldTable>(separator_[0]);
  char* p = out_->Room(stampSize + 1 + fields_->Room() + 2);
  std::memcpy(p, line.data(), stampSize);
  p += stampSize;
  *p++ = ';';
  p = fields_->Put(p, raw);
  *p++ = '\r';
  *p++ = '\n';
  out_->Commit(p);
}

int CsvWriter::Flush() { return out_->Flush(); }
int CsvWriter::Error() const { return out_->Error(); }

int WriteCsv(const std::array<std::string, kChannelCount>& captions, const RecordTable& table, int recordCount,
             std::string_view decimalSeparator, const PieceSink& write) {
  CsvWriter csv(captions, decimalSeparator, write);
  for (int r = 1; r <= recordCount && csv.Error() == 0; ++r) csv.Put(table[r]);
  return csv.Flush();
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
