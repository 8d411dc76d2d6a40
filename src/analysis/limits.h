// Limits of channel values, from a limits file: one line per channel, its
// number or caption, "=", then red-low, yellow-low, yellow-high and red-high,
// "-" where a limit is not set; "#" starts a comment.
#pragma once

#include <array>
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
  std::vector<LimitsLineError> errors;  // the malformed lines, in file order; each was ignored
  // The limits of a channel, or nullptr where the file names none (or `channel` is not 0..71).
  const ChannelLimits* For(int channel) const;
  bool Empty() const;
};

// Reads a limits file's text (LF or CR LF line ends). Channels are named by
// number (0..71) or by caption (`captions`, compared without regard to case);
// numbers are written with a "." and separated by blanks, tabs or commas.
LimitsTable ParseLimits(std::string_view text, const std::array<std::string, kChannelCount>& captions);

// "<path>: line 3: <reason>; line 7: <reason>", or empty without errors.
std::string LimitsErrorsText(std::string_view path, const std::vector<LimitsLineError>& errors);

}  // namespace qb2
