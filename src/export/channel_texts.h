// Each channel's text for each value of the payload byte it is read from,
// made once: a record streamed from its candidate line is then written by
// lookup instead of by decoding and formatting its 72 values.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/channel_catalogue.h"
#include "decoding/telemetry.h"

namespace qb2 {

class ChannelTexts {
 public:
  // `format(out, v)` appends the text of value v.
  template <typename Format>
  explicit ChannelTexts(Format format) : texts_(static_cast<std::size_t>(kChannelCount) * 256) {
    const auto& catalogue = ChannelCatalogue();
    for (int ch = 0; ch < kChannelCount; ++ch) {
      const ChannelRule& rule = catalogue[static_cast<std::size_t>(ch)].rule;
      if (rule.kind == RuleKind::Word16) continue;  // two bytes: formatted as they come
      for (int b = 0; b < 256; ++b) {
        format(texts_[Index(ch, b)], ApplyRule(rule, rule.kind == RuleKind::Spare ? 0 : b, 0));
      }
    }
  }

  // The text of channel `ch` for payload `raw`, as `format` gives it for the
  // value the decoder gives; `format` is called for two-byte channels.
  template <typename Format>
  void Append(std::string& out, int ch, const PayloadWords& raw, Format format) const {
    const ChannelRule& rule = ChannelCatalogue()[static_cast<std::size_t>(ch)].rule;
    const auto b = static_cast<std::size_t>(rule.payloadByte);
    switch (rule.kind) {
      case RuleKind::Spare:
        out += texts_[Index(ch, 0)];
        return;
      case RuleKind::Word16:
        format(out, ApplyRule(rule, raw[b], raw[b + 1]));
        return;
      default:
        out += texts_[Index(ch, raw[b])];
        return;
    }
  }

 private:
  static std::size_t Index(int ch, int b) { return static_cast<std::size_t>(ch) * 256 + static_cast<std::size_t>(b); }

  std::vector<std::string> texts_;
};

}  // namespace qb2
