/*
 * Parses a limits file into a LimitsTable and classifies values against it. ParseLimits splits the
 * text into lines, strips comments and blanks, and hands each line to ReadLine. ReadLine resolves
 * the channel by number or caption, reads four optional numbers, checks their order and fills that
 * channel's slot. A malformed line is skipped: its reason is kept for the first kShownLimitsErrors
 * such lines, and every one is counted in errorCount. LimitsErrorsText and EscapeControlCharacters
 * join the reasons into one message whose bytes from the file cannot act as terminal controls.
 */
#include "analysis/limits.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace qb2 {
namespace {

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool SameWithoutCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::optional<int> ChannelNamed(std::string_view name, const std::array<std::string, kChannelCount>& captions) {
  // A name of digits only is taken as a channel number, so a caption made of digits can never be
  // matched. An overflowing number makes from_chars fail, and the name is then refused rather than
  // wrapped.
  if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int channel = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), channel);
    if (ec != std::errc() || end != name.data() + name.size() || channel >= kChannelCount) return std::nullopt;
    return channel;
  }
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const std::string& caption = captions[static_cast<std::size_t>(ch)];
    // Spare channels share one caption and are skipped; if two captions match, the lower channel
    // wins.
    if (caption != kSpareCaption && SameWithoutCase(caption, name)) return ch;
  }
  return std::nullopt;
}

// Text of the file quoted in a reason: at most this many bytes of it.
constexpr std::size_t kQuotedBytes = 40;

std::string Quoted(std::string_view text) {
  if (text.size() <= kQuotedBytes) return "\"" + std::string(text) + "\"";
  // The cut backs up over continuation bytes (10xxxxxx) to the start of a character. For example,
  // if byte 40 is the second byte of a two-byte character, the cut moves to 39 and that character
  // is left out whole.
  std::size_t cut = kQuotedBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a UTF-8 character
  return "\"" + std::string(text.substr(0, cut)) + "...\"";
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  const auto separator = [](char c) { return c == ' ' || c == '\t' || c == ','; };
  // Runs of separators count as one, so "1,, 2" gives two fields and no field is ever empty.
  while (i < s.size()) {
    while (i < s.size() && separator(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !separator(s[i])) ++i;
    if (i > start) fields.push_back(s.substr(start, i - start));
  }
  return fields;
}

// Reads one line; the reason when it is malformed.
std::optional<std::string> ReadLine(std::string_view line, const std::array<std::string, kChannelCount>& captions,
                                    LimitsTable& table) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return "no \"=\" after the channel";
  const std::string_view name = Trim(line.substr(0, equals));
  if (name.empty()) return "no channel before \"=\"";
  const std::optional<int> channel = ChannelNamed(name, captions);
  if (!channel) return "unknown channel " + Quoted(name);
  // Only the first "=" splits the line; a later one stays inside a field and fails as a number.
  const std::vector<std::string_view> fields = Fields(line.substr(equals + 1));
  if (fields.size() != 4) {
    return "4 limits expected (red-low, yellow-low, yellow-high, red-high; \"-\" for none), found " +
           std::to_string(fields.size());
  }
  std::array<std::optional<double>, 4> values;
  // from_chars reads "." decimals whatever the locale. A trailing character makes the line
  // malformed, as do inf and nan, which isfinite rejects.
  for (std::size_t i = 0; i < 4; ++i) {
    if (fields[i] == "-") continue;
    double v = 0;
    const auto [end, ec] = std::from_chars(fields[i].data(), fields[i].data() + fields[i].size(), v);
    if (ec != std::errc() || end != fields[i].data() + fields[i].size() || !std::isfinite(v)) {
      return Quoted(fields[i]) + " is not a number";
    }
    values[i] = v;
  }
  // Each set limit is compared only with the last set one before it, and equal neighbours pass.
  // For example, "3.0 - 3.5 3.4" fails, and "- 3.1 - 3.0" fails too.
  std::optional<double> previous;
  for (const auto& v : values) {
    if (!v) continue;
    if (previous && *v < *previous) return "limits out of order (red-low <= yellow-low <= yellow-high <= red-high)";
    previous = v;
  }
  auto& slot = table.channels[static_cast<std::size_t>(*channel)];
  // A channel named twice, by number or by caption, is an error, and the first line's limits stay.
  if (slot) return "channel " + std::to_string(*channel) + " has limits on an earlier line";
  slot = ChannelLimits{values[0], values[1], values[2], values[3]};
  return std::nullopt;
}

}  // namespace

LimitLevel ChannelLimits::Classify(double v) const {
  // Red is tested first, so a value past both a red and a yellow limit is red.
  if ((redLow && v < *redLow) || (redHigh && v > *redHigh)) return LimitLevel::Red;
  if ((yellowLow && v < *yellowLow) || (yellowHigh && v > *yellowHigh)) return LimitLevel::Amber;
  return LimitLevel::Normal;
}

const ChannelLimits* LimitsTable::For(int channel) const {
  if (channel < 0 || channel >= kChannelCount) return nullptr;
  const auto& slot = channels[static_cast<std::size_t>(channel)];
  return slot ? &*slot : nullptr;
}

bool LimitsTable::Empty() const {
  return std::none_of(channels.begin(), channels.end(), [](const auto& c) { return c.has_value(); });
}

LimitsTable ParseLimits(std::string_view text, const std::array<std::string, kChannelCount>& captions) {
  LimitsTable table;
  int number = 0;
  while (!text.empty()) {
    // A line ends in LF, CR LF or CR alone.
    const std::size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    // CR LF is taken as one line end, so it adds no empty line. The line number still advances
    // once per physical line, comment and blank lines included.
    if (end != std::string_view::npos && text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
    text.remove_prefix(next);
    ++number;
    // Everything after "#" is a comment, even in the middle of what would be a field.
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = Trim(line);
    if (line.empty()) continue;
    if (auto reason = ReadLine(line, captions, table)) {
      // errorCount counts every malformed line, while errors keeps only the first ones.
      if (table.errors.size() < kShownLimitsErrors) table.errors.push_back({number, std::move(*reason)});
      ++table.errorCount;
    }
  }
  return table;
}

std::string LimitsErrorsText(std::string_view path, const std::vector<LimitsLineError>& errors, std::int64_t total) {
  std::string text;
  std::size_t told = 0;
  for (const LimitsLineError& e : errors) {
    // An errors vector longer than kShownLimitsErrors is cut to that many.
    if (told == kShownLimitsErrors) break;
    text += text.empty() ? EscapeControlCharacters(path) + ": " : "; ";
    text += "line " + std::to_string(e.line) + ": " + EscapeControlCharacters(e.reason);
    ++told;
  }
  // A negative total means the vector's own size. For example, 20 shown and a total of 23 add ";
  // and 3 more".
  if (total < 0) total = static_cast<std::int64_t>(errors.size());
  if (!text.empty() && total > static_cast<std::int64_t>(told)) {
    text += "; and " + std::to_string(total - static_cast<std::int64_t>(told)) + " more";
  }
  return text;
}

std::string EscapeControlCharacters(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else if (c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
      const auto c1 = static_cast<unsigned char>(text[++i]);  // U+0080..U+009F
      out += "\\u00";
      out += kHex[c1 >> 4];
      out += kHex[c1 & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace qb2
