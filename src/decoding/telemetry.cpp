#include "decoding/telemetry.h"

#include "decoding/conversions.h"

namespace qb2 {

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
