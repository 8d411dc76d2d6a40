// Limits of channel values, from a limits file: one line per channel, its
// number or caption, "=", then red-low, yellow-low, yellow-high and red-high,
// "-" where a limit is not set; "#" starts a comment.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/channel_catalogue.h"

namespace qb2 {

enum class LimitLevel : unsigned char { Normal, Amber, Red };

struct ChannelLimits {
  std::optional<double> redLow;
  std::optional<double> yellowLow;
  std::optional<double> yellowHigh;
  std::optional<double> redHigh;
  // Red outside a red limit, amber outside a yellow one; a value on a limit is inside.
  LimitLevel Classify(double v) const;
};

struct LimitsLineError {
  int line = 0;  // counted from 1
  std::string reason;
};

struct LimitsTable {
  std::array<std::optional<ChannelLimits>, kChannelCount> channels;
  // The first kShownLimitsErrors malformed lines, in file order; each was
  // ignored, as were the rest, which are only counted in errorCount.
  std::vector<LimitsLineError> errors;
  std::int64_t errorCount = 0;
  // The limits of a channel, or nullptr where the file names none (or `channel` is not 0..71).
  const ChannelLimits* For(int channel) const;
  bool Empty() const;
};

// Reads a limits file's text (LF or CR LF line ends). Channels are named by
// number (0..71) or by caption (`captions`, compared without regard to case);
// numbers are written with a "." and separated by blanks, tabs or commas.
LimitsTable ParseLimits(std::string_view text, const std::array<std::string, kChannelCount>& captions);

// How many problems of a file are told; the rest are counted ("and N more").
inline constexpr std::size_t kShownLimitsErrors = 20;

// "<path>: line 3: <reason>; line 7: <reason>", then "; and N more" where
// `total` (default: errors.size()) is more than errors; empty without errors.
// Control characters of the path and of the file's text are shown escaped.
std::string LimitsErrorsText(std::string_view path, const std::vector<LimitsLineError>& errors, std::int64_t total = -1);

// `text` with its control characters (C0, DEL and, in UTF-8, C1) shown as
// "\xHH" or "\u00HH", so that a file's bytes cannot drive a terminal.
std::string EscapeControlCharacters(std::string_view text);

}  // namespace qb2
