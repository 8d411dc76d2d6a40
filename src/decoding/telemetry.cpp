#include "decoding/telemetry.h"

#include "decoding/conversions.h"

#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>
#include <string>

namespace qb2 {

namespace {

// Decodes the channels from the 40 payload words when every channel's words
// lie within them; false (nothing changed) otherwise.
bool DecodePayloadWords(const PayloadWords& raw, TelemetryRecord& record) {
  const auto& catalogue = ChannelCatalogue();
  // Whether every channel reads within the 40 payload words: a fact of the
  // catalogue, found once.
  static const bool withinPayload = std::all_of(catalogue.begin(), catalogue.end(), [](const ChannelInfo& c) {
    const ChannelRule& rule = c.rule;
    const int last = rule.kind == RuleKind::Word16 ? rule.payloadByte + 1 : rule.payloadByte;
    return rule.kind == RuleKind::Spare || (rule.payloadByte >= 1 && last <= kPayloadBytes);
  });
  if (!withinPayload) return false;
  // A linear channel's factor (its start and steps) is the same for every
  // record: ApplyRule of raw 1 gives it exactly, found once, and factor * raw
  // is then what ApplyRule returns.
  static const std::array<double, kChannelCount> linearFactors = [&catalogue] {
    std::array<double, kChannelCount> factors{};
    for (int ch = 0; ch < kChannelCount; ++ch) {
      const ChannelRule& rule = catalogue[static_cast<std::size_t>(ch)].rule;
      if (rule.kind == RuleKind::Linear) factors[static_cast<std::size_t>(ch)] = ApplyRule(rule, 1, 0);
    }
    return factors;
  }();
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const ChannelRule& rule = catalogue[static_cast<std::size_t>(ch)].rule;
    if (rule.kind == RuleKind::Spare) continue;
    const auto b = static_cast<std::size_t>(rule.payloadByte);
    record.Values[static_cast<std::size_t>(ch)] =
        rule.kind == RuleKind::Linear
            ? linearFactors[static_cast<std::size_t>(ch)] * static_cast<double>(raw[b])
            : ApplyRule(rule, raw[b], rule.kind == RuleKind::Word16 ? raw[b + 1] : 0);
  }
  return true;
}

// The same for a line that ends in " XX" x 40; false otherwise.
bool DecodeReaderLine(std::string_view line, TelemetryRecord& record) {
  PayloadWords raw;
  return ReadPayloadWords(line, raw) && DecodePayloadWords(raw, record);
}

}  // namespace

bool ReadPayloadWords(std::string_view line, PayloadWords& raw) {
  raw = {};
  if (line.size() < kPayloadTextLength) return false;
  const char* text = line.data() + line.size() - kPayloadTextLength;
  unsigned digits = 0;  // any bit above the low four: a non-digit
  unsigned spaces = 0;  // any bit: a word that does not begin with a space
  for (int k = 0; k < kPayloadBytes; ++k) {
    const auto* word = reinterpret_cast<const std::uint8_t*>(text + 3 * k);
    const unsigned hi = kHexDigitValues[word[1]];
    const unsigned lo = kHexDigitValues[word[2]];
    digits |= hi | lo;
    spaces |= word[0] ^ static_cast<unsigned>(' ');
    raw[static_cast<std::size_t>(k + 1)] = static_cast<int>(hi * 16 + lo);
  }
  if ((digits & ~0x0Fu) == 0 && spaces == 0) return true;
  // Not all words: read again up to the first bad one, as the words before it are kept.
  raw = {};
  for (int k = 0; k < kPayloadBytes; ++k) {
    const char* word = text + 3 * k;
    const int hi = HexDigitValue(word[1]);
    const int lo = HexDigitValue(word[2]);
    if (word[0] != ' ' || hi < 0 || lo < 0) return false;
    raw[static_cast<std::size_t>(k + 1)] = hi * 16 + lo;
  }
  return true;
}

void MakeCandidateLine(std::string_view stamp, const std::uint8_t* payload, std::string& line) {
  line.reserve(stamp.size() + kPayloadTextLength);
  line.assign(stamp);
  line.resize(stamp.size() + kPayloadTextLength);
  char* word = line.data() + stamp.size();
  for (std::size_t k = 0; k < kPayloadBytes; ++k, word += 3) {
    word[0] = ' ';
    ByteToHexInto(payload[k], word + 1);
  }
}

namespace {

void CheckSlot(int slot) {
  if (slot < 0 || slot > kRecordTableSize) throw std::out_of_range("record table slot " + std::to_string(slot));
}

}  // namespace

RecordTable::RecordTable() { slots_.reserve(kRecordTableSize + 1); }

RecordTable::RecordTable(const RecordTable& other) : RecordTable() { *this = other; }

RecordTable::RecordTable(RecordTable&& other) noexcept
    : slots_(std::move(other.slots_)), records_(std::move(other.records_)), first_(other.first_) {
  other.slots_.clear();  // its records went with the room they are made in
}

RecordTable& RecordTable::operator=(RecordTable&& other) noexcept {
  if (this == &other) return *this;
  Destroy();
  slots_ = std::move(other.slots_);
  records_ = std::move(other.records_);
  first_ = other.first_;
  other.slots_.clear();
  return *this;
}

RecordTable& RecordTable::operator=(const RecordTable& other) {
  if (this == &other) return *this;
  if (slots_.capacity() < kRecordTableSize + 1) slots_.reserve(kRecordTableSize + 1);
  // Records are assigned in place where both are made, so none of ours moves.
  for (std::size_t i = other.slots_.size(); i < slots_.size(); ++i) {
    if (slots_[i].made) Record(i).~TelemetryRecord();
  }
  slots_.resize(other.slots_.size());
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    const Slot& o = other.slots_[i];
    s.stamp = o.stamp;
    s.payload = o.payload;
    s.pending = o.pending;
    if (o.made) {
      Record(i) = other.Record(i);
    } else if (s.made) {
      Record(i).~TelemetryRecord();
      s.made = false;
    }
  }
  first_ = other.first_;
  return *this;
}

RecordTable::~RecordTable() { Destroy(); }

void RecordTable::Destroy() {
  if (!records_) return;  // no record was made
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].made) std::launder(reinterpret_cast<TelemetryRecord*>(records_[i].bytes))->~TelemetryRecord();
  }
}

std::size_t RecordTable::Index(int slot) const {
  if (slot == 0) return 0;
  return 1 + static_cast<std::size_t>((slot - 1 + first_) % kRecordTableSize);
}

TelemetryRecord& RecordTable::Record(std::size_t index) const {
  Slot& s = slots_[index];
  if (!s.made) {
    if (!records_) records_ = std::make_unique_for_overwrite<RecordRoom[]>(kRecordTableSize + 1);
    new (records_[index].bytes) TelemetryRecord();
    s.made = true;
  }
  return *std::launder(reinterpret_cast<TelemetryRecord*>(records_[index].bytes));
}

TelemetryRecord& RecordTable::operator[](int slot) {
  CheckSlot(slot);
  const std::size_t index = Index(slot);
  if (index >= slots_.size()) slots_.resize(index + 1);  // within the reserved capacity: nothing moves
  return Decoded(index);
}

const TelemetryRecord& RecordTable::operator[](int slot) const {
  CheckSlot(slot);
  static const TelemetryRecord kNeverWritten;
  const std::size_t index = Index(slot);
  return index < slots_.size() ? Decoded(index) : kNeverWritten;
}

void RecordTable::PutBlock(int slot, std::string_view stamp, const std::uint8_t* payload) {
  CheckSlot(slot);
  const std::size_t index = Index(slot);
  if (index >= slots_.size()) slots_.resize(index + 1);
  Slot& s = slots_[index];
  // Copied as bytes into the slot's own: stamps are mostly of one size, so
  // nothing is allocated once the ring has gone round.
  s.stamp.resize(stamp.size());
  std::copy_n(stamp.data(), stamp.size(), s.stamp.data());
  std::copy_n(payload, kPayloadBytes, s.payload.begin());
  s.pending = true;
}

std::string_view RecordTable::StampOf(int slot) const {
  CheckSlot(slot);
  const std::size_t index = Index(slot);
  if (index >= slots_.size()) return {};
  const Slot& s = slots_[index];
  if (s.pending) return s.stamp;
  return s.made ? std::string_view(Record(index).Stamp) : std::string_view();
}

bool RecordTable::PendingBlock(int slot, std::string_view& stamp, const std::uint8_t*& payload) const {
  CheckSlot(slot);
  const std::size_t index = Index(slot);
  if (index >= slots_.size() || !slots_[index].pending) return false;
  stamp = slots_[index].stamp;
  payload = slots_[index].payload.data();
  return true;
}

// The slot's block decoded into its record (DecodeBlock).
TelemetryRecord& RecordTable::Decoded(std::size_t index) const {
  TelemetryRecord& record = Record(index);
  Slot& slot = slots_[index];
  if (!slot.pending) return record;
  slot.pending = false;
  record.Stamp.swap(slot.stamp);  // the slot keeps the old one's room for the next block
  DecodeBlock(record.Stamp, slot.payload.data(), record);
  return record;
}

void DecodeBlock(std::string_view stamp, const std::uint8_t* payload, TelemetryRecord& record) {
  if (stamp.data() != record.Stamp.data()) record.Stamp.assign(stamp);
  MakeCandidateLine(record.Stamp, payload, record.RawLine);
  PayloadWords raw;
  PayloadWordsOf(payload, raw);
  if (!DecodePayloadWords(raw, record)) DecodeCandidateLine(std::string(record.RawLine), record, false);
}

void RecordTable::DropOldest() {
  slots_.resize(kRecordTableSize + 1);  // every slot made, so the ring holds all 2000
  first_ = (first_ + 1) % kRecordTableSize;
}

void DecodeCandidateLine(std::string_view line, TelemetryRecord& record, bool strict) {
  auto fail = [strict](const char* why) {
    if (strict) throw DecodeStepFailure{why};
  };

  record.RawLine.assign(line);

  // The payload is the last 40 words whatever the stamp holds, so a stamp of
  // other than three words (or none) cannot shift the channels.
  if (line.size() >= kPayloadTextLength) {
    record.Stamp.assign(line.substr(0, line.size() - kPayloadTextLength));
  } else {
    fail("candidate line too short for a stamp");
  }

  // The reader's own lines end in 40 words of two hex digits: read those
  // directly, with the same values the word-by-word path below gives.
  if (DecodeReaderLine(line, record)) return;

  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (;;) {
    const std::size_t blank = line.find(' ', start);
    if (blank == std::string_view::npos) {
      words.push_back(line.substr(start));
      break;
    }
    words.push_back(line.substr(start, blank - start));
    start = blank + 1;
  }
  const long firstPayloadWord = static_cast<long>(words.size()) - kPayloadBytes;
  auto payloadWord = [&](int byte, std::string_view& out) {
    const long index = firstPayloadWord + byte - 1;
    if (index < 0 || index >= static_cast<long>(words.size())) return false;
    out = words[static_cast<std::size_t>(index)];
    return true;
  };

  const auto& catalogue = ChannelCatalogue();
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const ChannelRule& rule = catalogue[static_cast<std::size_t>(ch)].rule;
    if (rule.kind == RuleKind::Spare) continue;
    std::string_view word;
    std::string_view next;
    if (!payloadWord(rule.payloadByte, word) ||
        (rule.kind == RuleKind::Word16 && !payloadWord(rule.payloadByte + 1, next))) {
      fail("candidate line lacks a payload word");
      continue;
    }
    record.Values[static_cast<std::size_t>(ch)] = ApplyRule(rule, HexToLong(word), HexToLong(next));
  }
}

}  // namespace qb2
