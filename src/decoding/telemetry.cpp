#include "decoding/telemetry.h"

#include "decoding/conversions.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

namespace qb2 {

namespace {

// Decodes the channels when the line ends in " XX" x 40 and every channel's
// payload words lie within those 40; false (nothing changed) otherwise.
bool DecodeReaderLine(std::string_view line, TelemetryRecord& record) {
  PayloadWords raw;
  if (!ReadPayloadWords(line, raw)) return false;
  const auto& catalogue = ChannelCatalogue();
  // Whether every channel reads within the 40 payload words: a fact of the
  // catalogue, found once.
  static const bool withinPayload = std::all_of(catalogue.begin(), catalogue.end(), [](const ChannelInfo& c) {
    const ChannelRule& rule = c.rule;
    const int last = rule.kind == RuleKind::Word16 ? rule.payloadByte + 1 : rule.payloadByte;
    return rule.kind == RuleKind::Spare || (rule.payloadByte >= 1 && last <= kPayloadBytes);
  });
  if (!withinPayload) return false;
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const ChannelRule& rule = catalogue[static_cast<std::size_t>(ch)].rule;
    if (rule.kind == RuleKind::Spare) continue;
    const auto b = static_cast<std::size_t>(rule.payloadByte);
    record.Values[static_cast<std::size_t>(ch)] = ApplyRule(rule, raw[b], rule.kind == RuleKind::Word16 ? raw[b + 1] : 0);
  }
  return true;
}

}  // namespace

bool ReadPayloadWords(std::string_view line, PayloadWords& raw) {
  // Each character's value as a hex digit, 0x10 for a blank and 0xFF for any
  // other: the words are checked together after the loop, which then has no
  // branch (every streamed record passes here).
  static constexpr std::array<std::uint8_t, 256> kValue = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
      const int v = HexDigitValue(static_cast<char>(c));
      t[static_cast<std::size_t>(c)] = c == ' ' ? 0x10 : v < 0 ? 0xFF : static_cast<std::uint8_t>(v);
    }
    return t;
  }();
  raw = {};
  if (line.size() < kPayloadTextLength) return false;
  const auto* text = reinterpret_cast<const std::uint8_t*>(line.data() + line.size() - kPayloadTextLength);
  unsigned bad = 0;
  for (std::size_t k = 0; k < kPayloadBytes; ++k) {
    const std::uint8_t* word = text + 3 * k;
    const unsigned blank = kValue[word[0]];
    const unsigned hi = kValue[word[1]];
    const unsigned lo = kValue[word[2]];
    bad |= (blank ^ 0x10) | ((hi | lo) & 0xF0);
    raw[k + 1] = static_cast<std::int32_t>(hi * 16 + lo);
  }
  if (bad != 0) {
    raw = {};
    return false;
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
  return slots_[index];
}

const TelemetryRecord& RecordTable::operator[](int slot) const {
  CheckSlot(slot);
  static const TelemetryRecord kNeverWritten;
  const std::size_t index = Index(slot);
  return index < slots_.size() ? slots_[index] : kNeverWritten;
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
