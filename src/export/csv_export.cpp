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

// The CSV fields, ";" included, of each run of neighbouring channels that
// read one payload byte (spare channels join any run), for each value of that
// byte, in slots of fixed size that are copied whole: a record takes about
// half as many look-ups as it has channels. Two-byte channels are formatted
// as they come.
class CsvFieldTable {
 public:
  static constexpr std::size_t kSlot = 32;

  explicit CsvFieldTable(char separator) : separator_(separator) {
    const auto& catalogue = ChannelCatalogue();
    slots_.reserve(static_cast<std::size_t>(kChannelCount) * 256);  // at most a run a channel: never moved
    auto fieldOf = [separator](const ChannelRule& rule, int b, char* out) {
      char* end = PutTwoDecimals(out, ApplyRule(rule, rule.kind == RuleKind::Spare ? 0 : b, 0), separator);
      *end++ = ';';
      return static_cast<std::size_t>(end - out);
    };
    for (int ch = 0; ch < kChannelCount;) {
      const ChannelRule& rule = catalogue[static_cast<std::size_t>(ch)].rule;
      Step step;
      if (rule.kind == RuleKind::Word16) {
        step.rule = &rule;
        step.payloadByte = static_cast<std::uint8_t>(rule.payloadByte);
        room_ += kTwoDecimalsRoom + 1;
        steps_.push_back(step);
        ++ch;
        continue;
      }
      // The longest run from `ch` whose texts fit a slot for every byte value.
      int byte = 0;
      int last = ch;
      std::array<std::size_t, 256> sizes{};
      for (int next = ch; next < kChannelCount; ++next) {
        const ChannelRule& r = catalogue[static_cast<std::size_t>(next)].rule;
        if (r.kind == RuleKind::Word16 || (r.kind != RuleKind::Spare && byte != 0 && r.payloadByte != byte)) break;
        std::array<std::size_t, 256> grown = sizes;
        bool fits = true;
        for (int b = 0; b < 256 && fits; ++b) {
          char text[kTwoDecimalsRoom + 1];
          grown[static_cast<std::size_t>(b)] += fieldOf(r, b, text);
          fits = grown[static_cast<std::size_t>(b)] <= kSlot - 1;
        }
        if (!fits && next > ch) break;
        if (!fits) {  // never for one byte's values; such a field is formatted as it comes
          step.rule = &r;
          step.payloadByte = static_cast<std::uint8_t>(r.payloadByte);
          last = next;
          break;
        }
        sizes = grown;
        if (r.kind != RuleKind::Spare) byte = r.payloadByte;
        last = next;
      }
      if (step.rule != nullptr) {
        room_ += kTwoDecimalsRoom + 1;
        steps_.push_back(step);
        ch = last + 1;
        continue;
      }
      step.payloadByte = static_cast<std::uint8_t>(byte);  // 0, whose word is always 0, for spares alone
      step.first = slots_.size();
      slots_.resize(slots_.size() + 256);
      for (int b = 0; b < 256; ++b) {
        Slot& slot = slots_[step.first + static_cast<std::size_t>(b)];
        std::size_t size = 0;
        for (int k = ch; k <= last; ++k) {
          char text[kTwoDecimalsRoom + 1];
          const std::size_t n = fieldOf(catalogue[static_cast<std::size_t>(k)].rule, b, text);
          std::memcpy(slot.text + size, text, n);
          size += n;
        }
        slot.size = static_cast<std::uint8_t>(size);
      }
      room_ += kSlot;
      steps_.push_back(step);
      ch = last + 1;
    }
  }

  // The room Put needs.
  std::size_t Room() const { return room_; }

  // Writes the 72 fields at `out`, which has Room() bytes of room; returns the end.
  char* Put(char* out, const PayloadWords& raw) const {
    const Slot* slots = slots_.data();
    for (const Step& step : steps_) {
      const std::size_t b = step.payloadByte;
      if (step.rule == nullptr) {
        const Slot& slot = slots[step.first + static_cast<std::size_t>(raw[b])];
        std::memcpy(out, &slot, kSlot);
        out += slot.size;
      } else {
        const ChannelRule& rule = *step.rule;
        out = PutTwoDecimals(out, ApplyRule(rule, raw[b], rule.kind == RuleKind::Word16 ? raw[b + 1] : 0), separator_);
        *out++ = ';';
      }
    }
    return out;
  }

 private:
  struct Slot {
    char text[kSlot - 1];
    std::uint8_t size = 0;
  };
  static_assert(sizeof(Slot) == kSlot);
  struct Step {
    const ChannelRule* rule = nullptr;  // a channel formatted as it comes; else a run in the table
    std::size_t first = 0;              // the run's slot for byte value 0
    std::uint8_t payloadByte = 0;
  };

  char separator_;
  std::vector<Slot> slots_;
  std::vector<Step> steps_;
  std::size_t room_ = 0;
};

void CsvWriter::PutBlock(std::string_view line) {
  PayloadWords raw;
  const std::size_t stampSize = line.size() - std::min(line.size(), kPayloadTextLength);
  if (!ReadPayloadWords(line, raw)) {
    TelemetryRecord record;
    DecodeCandidateLine(line, record, false);
    Put(record);
    return;
  }
  PutBlock(line.substr(0, stampSize), raw);
}

void CsvWriter::PutBlock(std::string_view stamp, const PayloadWords& raw) {
  if (separator_.size() != 1 || stamp.size() > PieceBuffer::kSize / 2) {
    // The record's own way: a separator of several bytes, or a stamp that may
    // not leave the fields room in one piece.
    std::array<std::uint8_t, kPayloadBytes> payload;
    for (std::size_t k = 0; k < kPayloadBytes; ++k) payload[k] = static_cast<std::uint8_t>(raw[k + 1]);
    std::string line;
    MakeCandidateLine(stamp, payload.data(), line);
    TelemetryRecord record;
    DecodeCandidateLine(line, record, false);
    Put(record);
    return;
  }
  if (!fields_) fields_ = std::make_unique<CsvFieldTable>(separator_[0]);
  char* p = out_->Room(stamp.size() + 1 + fields_->Room() + 2);
  std::memcpy(p, stamp.data(), stamp.size());
  p += stamp.size();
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
  for (int r = 1; r <= recordCount && csv.Error() == 0; ++r) {
    // A block not decoded yet is written from its bytes, as --all-records
    // writes it, and stays undecoded.
    std::string_view stamp;
    const std::uint8_t* payload = nullptr;
    if (table.PendingBlock(r, stamp, payload)) {
      PayloadWords raw;
      PayloadWordsOf(payload, raw);
      csv.PutBlock(stamp, raw);
    } else {
      csv.Put(table[r]);
    }
  }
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
