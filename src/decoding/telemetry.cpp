#include "decoding/telemetry.h"

#include "decoding/conversions.h"

#include <algorithm>
#include <array>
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

std::size_t RecordTable::Index(int slot) const {
  if (slot == 0) return 0;
  return 1 + static_cast<std::size_t>((slot - 1 + first_) % kRecordTableSize);
}

TelemetryRecord& RecordTable::operator[](int slot) {
  CheckSlot(slot);
  const std::size_t index = Index(slot);
  if (index >= slots_.size()) slots_.resize(index + 1);  // within the reserved capacity: nothing moves
  return Decoded(slots_[index]);
}

const TelemetryRecord& RecordTable::operator[](int slot) const {
  CheckSlot(slot);
  static const TelemetryRecord kNeverWritten;
  const std::size_t index = Index(slot);
  return index < slots_.size() ? Decoded(slots_[index]) : kNeverWritten;
}

void RecordTable::PutBlock(int slot, std::string_view stamp, const std::uint8_t* payload) {
  CheckSlot(slot);
  const std::size_t index = Index(slot);
  if (index >= slots_.size()) slots_.resize(index + 1);
  Slot& s = slots_[index];
  // Copied as bytes into the slot's own: stamps are mostly of one size, so
  // nothing is allocated once the ring has gone round.
  s.record.Stamp.resize(stamp.size());
  std::copy_n(stamp.data(), stamp.size(), s.record.Stamp.data());
  std::copy_n(payload, kPayloadBytes, s.payload.begin());
  s.pending = true;
}

std::string_view RecordTable::StampOf(int slot) const {
  CheckSlot(slot);
  const std::size_t index = Index(slot);
  return index < slots_.size() ? std::string_view(slots_[index].record.Stamp) : std::string_view();
}

const std::uint8_t* RecordTable::PendingPayload(int slot) const {
  CheckSlot(slot);
  const std::size_t index = Index(slot);
  return index < slots_.size() && slots_[index].pending ? slots_[index].payload.data() : nullptr;
}

// DecodeCandidateLine of the block's line, made from its bytes: the same
// RawLine, Stamp and values, without reading the digits back.
TelemetryRecord& RecordTable::Decoded(Slot& slot) const {
  TelemetryRecord& record = slot.record;
  if (!slot.pending) return record;
  slot.pending = false;
  MakeCandidateLine(record.Stamp, slot.payload.data(), record.RawLine);
  PayloadWords raw;
  PayloadWordsOf(slot.payload.data(), raw);
  if (!DecodePayloadWords(raw, record)) DecodeCandidateLine(std::string(record.RawLine), record, false);
  return record;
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
