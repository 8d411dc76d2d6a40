// The TLM report: a fixed-column copy of the record on screen, channels 1..70
// in pairs, named after the loaded log file.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "decoding/channel_catalogue.h"

namespace qb2 {

inline constexpr std::string_view kNoInputFileText = "no input file";
inline constexpr std::string_view kReportTitle = "VI2-ZARA Videdev Uzorivovu Vivudiz";
inline constexpr std::string_view kReportCredit = "qb2view, GPL-3.0-or-later";  // 25 characters

// What one channel slot shows: option caption, value box text, unit label.
struct SlotTexts {
  std::string caption;
  std::string value;
  std::string unit;
};

// The report's 39 lines, each ended by CR LF; `stamp` is what the stamp label
// shows. Texts are ISO 8859-1 bytes and come out unchanged.
std::string TlmReportText(const std::array<SlotTexts, kChannelCount>& slotTexts, std::string_view stamp);

// The log's path with its file name cut at the name's first "." and ".tlm"
// appended (a name without "." just gets ".tlm"). Dots in folder names do not
// count.
std::string TlmReportPath(std::string_view lastFile);

}  // namespace qb2
