/*
 * Builds the fixed-column TLM report from each slot's caption, value and unit texts, and derives
 * the report's path from the log's path.
 */
#include "export/tlm_report.h"

#include "decoding/conversions.h"

namespace qb2 {

std::string TlmReportText(const std::array<SlotTexts, kChannelCount>& slotTexts, std::string_view stamp) {
  std::string out;
  out.reserve(39 * 82);
  out += kReportTitle;
  out += "   ";
  out += kReportCredit;
  out += "\r\n";
  out += std::string(62, '=');
  out += "\r\n";
  out += "Satellite Time: ";
  out += stamp;
  out += "\r\n\r\n";
  // i runs 1, 3 … 69: 35 lines, pairing slot i with i+1, so slots 1 to 70. With the 4 header lines
  // that gives 39; slot 0 is not printed.
  for (int i = 1; i <= 69; i += 2) {
    const SlotTexts& a = slotTexts[static_cast<std::size_t>(i)];
    const SlotTexts& b = slotTexts[static_cast<std::size_t>(i + 1)];
    // Widths 25, 8 and 4 keep the columns fixed, so each half is at least 37 characters wide.
    out += PadRight(a.caption, 25);
    out += PadRight(a.value, 8);
    out += PadRight(a.unit, 4);
    out += " |  ";
    out += PadRight(b.caption, 25);
    out += PadRight(b.value, 8);
    out += PadRight(b.unit, 4);
    out += "\r\n";
  }
  return out;
}

std::string TlmReportPath(std::string_view lastFile) {
  const std::size_t slash = lastFile.find_last_of('/');
  const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  // The search starts after the last slash, so "logs.d/a.b.kss" gives "logs.d/a.tlm".
  const std::size_t dot = lastFile.find('.', nameStart);
  const std::string_view base = dot == std::string_view::npos ? lastFile : lastFile.substr(0, dot);
  return std::string(base) + ".tlm";
}

}  // namespace qb2
