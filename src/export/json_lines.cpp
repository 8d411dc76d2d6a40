/*
 * Turns telemetry records into JSON Lines text, either from a decoded TelemetryRecord or straight
 * from a block's raw payload words. AppendJson builds every object, and both sources feed it
 * through two callbacks: one writes a channel's value text, the other gives the double that is
 * checked against limits. The keys come from the catalogue captions and are built once, then
 * shared by every line. JsonLinesWriter reuses one line buffer and passes each line to a
 * PieceBuffer, and Flush must be called last to hand on what that buffer still holds.
 */
#include "export/json_lines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "decoding/display_text.h"
#include "decoding/stamp_time.h"
#include "export/channel_texts.h"
#include "export/piece_buffer.h"

namespace qb2 {
namespace {

std::array<std::string, kChannelCount> MakeKeys() {
  std::array<std::string, kChannelCount> keys;
  // The fixed top-level keys are seeded here, so a caption that folds to one of them gets a
  // suffix. For example, a caption "Time" at channel 5 becomes "time_5".
  std::vector<std::string> taken = {"stamp", "time", "satellite"};
  const auto& catalogue = ChannelCatalogue();
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const ChannelInfo& info = catalogue[static_cast<std::size_t>(ch)];
    if (info.rule.kind == RuleKind::Spare) continue;
    std::string key;
    bool gap = false;
    for (const char c : info.caption) {
      const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!letterOrDigit) {
        // A separator is recorded only once the key has a character, and it is written only before
        // the next letter or digit. So "(Primary) Power V" becomes "primary_power_v", with no "_"
        // at either end.
        gap = !key.empty();
        continue;
      }
      if (gap) key += '_';
      gap = false;
      key += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    // Only the first duplicate is suffixed, using the channel number. The suffixed key is itself
    // added to `taken`.
    if (std::find(taken.begin(), taken.end(), key) != taken.end()) key += "_" + std::to_string(ch);
    taken.push_back(key);
    keys[static_cast<std::size_t>(ch)] = std::move(key);
  }
  return keys;
}

// A JSON string of ISO 8859-1 text: each byte is the character of that code.
void AppendJsonString(std::string& out, std::string_view latin1) {
  out += '"';
  for (const char ch : latin1) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", c);
      out += escape;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Bytes 0x80..0xFF are written as two-byte UTF-8. For example, 0xE9 becomes 0xC3 (0xC0 | 3)
      // followed by 0xA9 (0x80 | 0x29).
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out += '"';
}

}  // namespace

const std::array<std::string, kChannelCount>& JsonChannelKeys() {
  // A function-local static, so the keys are built on the first call only.
  static const std::array<std::string, kChannelCount> keys = MakeKeys();
  return keys;
}

namespace {

// The shortest text that reads back to the same double.
void AppendJsonNumber(std::string& out, double v) {
  char number[32];
  // std::to_chars without a format gives the shortest text that reads back to the same double. 32
  // bytes covers its longest output.
  const auto [end, ec] = std::to_chars(number, number + sizeof number, v);
  if (std::isfinite(v) && ec == std::errc()) {
    out.append(number, end);
  } else {
    out += "null";  // no decoding rule gives such a value; JSON has no form for it
  }
}

// One line: the stamp, its time, the satellite named by `satelliteValue`, then
// `channel(out, ch)` for each decoded channel, and with `limits` the level of
// `value(ch)` of each channel that has limits.
template <typename Channel, typename Value>
void AppendJson(std::string& out, std::string_view stamp, double satelliteValue, Channel&& channel,
                const LimitsTable* limits, Value&& value) {
  const auto& keys = JsonChannelKeys();
  out += "{\"stamp\":";
  AppendJsonString(out, stamp);
  out += ",\"time\":";
  const std::optional<std::int64_t> seconds = StampUtcSeconds(stamp);
  const std::optional<std::string> time = seconds ? IsoUtcText(*seconds) : std::nullopt;
  if (time) {
    out += '"';
    out += *time;
    out += '"';
  } else {
    out += "null";
  }
  out += ",\"satellite\":";
  const std::optional<std::string> satellite = DisplayText(satelliteValue, DisplayKind::SatelliteName, ".");
  // The satellite name is kept only when it starts with "QB-2". Any other value of the channel
  // gives null.
  if (satellite && satellite->starts_with("QB-2")) {
    AppendJsonString(out, *satellite);
  } else {
    out += "null";
  }
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const std::string& key = keys[static_cast<std::size_t>(ch)];
    // Spare channels have empty keys, so they appear neither among the values nor in "limits".
    if (key.empty()) continue;
    out += ",\"";
    out += key;
    out += "\":";
    channel(out, ch);
  }
  if (limits != nullptr && !limits->Empty()) {
    out += ",\"limits\":{";
    bool first = true;
    for (int ch = 0; ch < kChannelCount; ++ch) {
      const ChannelLimits* channelLimits = limits->For(ch);
      const std::string& key = keys[static_cast<std::size_t>(ch)];
      if (channelLimits == nullptr || key.empty()) continue;
      if (!first) out += ',';
      first = false;
      out += '"';
      out += key;
      out += "\":\"";
      // `value(ch)` is asked for only for channels that have limits.
      const LimitLevel level = channelLimits->Classify(value(ch));
      out += level == LimitLevel::Red ? "red" : level == LimitLevel::Amber ? "amber" : "normal";
      out += '"';
    }
    out += '}';
  }
  out += "}\n";
}

const int kSatelliteChannel = SatelliteChannel();

}  // namespace

void AppendJsonLine(std::string& out, const TelemetryRecord& record, const LimitsTable* limits) {
  AppendJson(
      out, record.Stamp, record.Values[static_cast<std::size_t>(kSatelliteChannel)],
      [&record](std::string& o, int ch) { AppendJsonNumber(o, record.Values[static_cast<std::size_t>(ch)]); }, limits,
      [&record](int ch) { return record.Values[static_cast<std::size_t>(ch)]; });
}

JsonLinesWriter::JsonLinesWriter(const PieceSink& write, const LimitsTable* limits)
    : out_(std::make_unique<PieceBuffer>(write)), limits_(limits) {}

JsonLinesWriter::~JsonLinesWriter() = default;

void JsonLinesWriter::Put(const TelemetryRecord& record) {
  line_.clear();
  AppendJsonLine(line_, record, limits_);
  out_->Put(line_);
}

void JsonLinesWriter::PutBlock(std::string_view line) {
  PayloadWords raw;
  if (!ReadPayloadWords(line, raw)) {
    TelemetryRecord record;
    // When the line's payload words cannot be read, the whole line is decoded into a record
    // instead, so every line still yields an object.
    DecodeCandidateLine(line, record, false);
    Put(record);
    return;
  }
  // The stamp is the line without its trailing payload text.
  PutBlock(line.substr(0, line.size() - kPayloadTextLength), raw);
}

void JsonLinesWriter::PutBlock(std::string_view stamp, const PayloadWords& raw) {
  if (!texts_) texts_ = std::make_unique<ChannelTexts>(AppendJsonNumber);
  const ChannelRule& satelliteRule = ChannelCatalogue()[static_cast<std::size_t>(kSatelliteChannel)].rule;
  // The satellite value is made from its payload byte by the channel's own rule, with 0 as the
  // second byte.
  const double satellite = ApplyRule(satelliteRule, raw[static_cast<std::size_t>(satelliteRule.payloadByte)], 0);
  line_.clear();
  AppendJson(
      line_, stamp, satellite, [this, &raw](std::string& o, int ch) { texts_->Append(o, ch, raw, AppendJsonNumber); },
      limits_, [&raw](int ch) {
        const ChannelRule& rule = ChannelCatalogue()[static_cast<std::size_t>(ch)].rule;
        const auto b = static_cast<std::size_t>(rule.payloadByte);
        // A Word16 rule reads the following payload byte too; any other kind is given 0 there.
        return ApplyRule(rule, raw[b], rule.kind == RuleKind::Word16 ? raw[b + 1] : 0);
      });
  out_->Put(line_);
}

int JsonLinesWriter::Flush() { return out_->Flush(); }
int JsonLinesWriter::Error() const { return out_->Error(); }

int WriteJsonLines(const RecordTable& table, int recordCount, const PieceSink& write, const LimitsTable* limits) {
  JsonLinesWriter json(write, limits);
  // Records are numbered from 1. The loop stops at the first piece the sink refuses, and Flush
  // then returns that value.
  for (int r = 1; r <= recordCount && json.Error() == 0; ++r) {
    std::string_view stamp;
    const std::uint8_t* payload = nullptr;
    // A record still held as raw bytes is written from its payload words without being decoded
    // into a TelemetryRecord.
    if (table.PendingBlock(r, stamp, payload)) {  // from its bytes, left undecoded
      PayloadWords raw;
      PayloadWordsOf(payload, raw);
      json.PutBlock(stamp, raw);
    } else {
      json.Put(table[r]);
    }
  }
  return json.Flush();
}

}  // namespace qb2
