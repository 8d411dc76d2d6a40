/*
 * Turns a found pass into one text line or one JSON Lines object, and turns the whole pass list of
 * a PassFinder into a summary. The chosen channel's first and last values go through the display
 * kind in the channel catalogue. Words and formatted numbers come from DisplayText, and a plain
 * number is used when it gives nothing. PassesSummaryText puts a count line first, then one
 * PassText line per pass, then the count of records without a time.
 */
#include "export/pass_lines.h"

#include <charconv>
#include <cmath>

#include "analysis/statistics.h"
#include "decoding/conversions.h"
#include "decoding/display_text.h"
#include "decoding/stamp_time.h"

namespace qb2 {
namespace {

// Indexed by Pass::satellite. PassSatelliteText also returns "other" for any value outside this
// table.
constexpr std::string_view kGroupNames[kSatelliteGroups] = {"QB-2A", "QB-2B", "QB-2C", "QB-2D", "other"};

// channel is cast to size_t without a check, so it must be a valid index into ChannelCatalogue().
DisplayKind KindOf(int channel) { return ChannelCatalogue()[static_cast<std::size_t>(channel)].display; }

std::string ValueText(double v, int channel, std::string_view separator) {
  // When DisplayText has no text for this kind, the value is printed as a plain number with the
  // same separator.
  return DisplayText(v, KindOf(channel), separator).value_or(FormatPlainNumber(v, separator));
}

void AppendJsonValue(std::string& out, double v, int channel) {
  if (IsWordKind(KindOf(channel))) {
    // The separator is fixed to "." here, so the JSON never depends on the decimal separator
    // chosen for the screen.
    if (const auto word = DisplayText(v, KindOf(channel), ".")) {
      out += '"';
      for (const char c : *word) {  // the words are plain ASCII; kept safe all the same
        // A backslash goes before each quote or backslash, so the word stays a valid JSON string.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
      return;
    }
  }
  char number[32];
  // to_chars without a format gives the shortest text that reads back as the same double, so 7.45
  // stays "7.45".
  const auto [end, ec] = std::to_chars(number, number + sizeof number, v);
  // NaN and infinities have no JSON number form, so they become null, as does a failed conversion.
  if (std::isfinite(v) && ec == std::errc()) {
    out.append(number, end);
  } else {
    out += "null";
  }
}

}  // namespace

std::string_view PassSatelliteText(const Pass& pass) {
  // A negative or too large satellite gives "other", the same text as the last table entry.
  return pass.satellite >= 0 && pass.satellite < kSatelliteGroups ? kGroupNames[pass.satellite] : "other";
}

std::string PassText(const Pass& pass, int channel, const CatalogueTexts& texts, std::string_view decimalSeparator) {
  std::string line(PassSatelliteText(pass));
  line += "  " + UtcStampText(pass.aos).value_or("") + " to " + UtcStampText(pass.los).value_or("");
  // Duration in seconds: 10:50:02 to 10:58:40, as in the header's example, gives 518.
  line += "  " + std::to_string(pass.los - pass.aos) + " s";
  line += "  " + std::to_string(pass.frames) + (pass.frames == 1 ? " frame" : " frames");
  line += "  " + std::to_string(pass.records) + (pass.records == 1 ? " record" : " records");
  const auto c = static_cast<std::size_t>(channel);
  line += "  " + texts.captions[c] + " " + ValueText(pass.first, channel, decimalSeparator) + " -> " +
          ValueText(pass.last, channel, decimalSeparator);
  // No unit is added for word channels or for an empty unit text. So a voltage reads "7.45 -> 7.41
  // V", while a status word stands alone.
  if (!texts.units[c].empty() && !IsWordKind(KindOf(channel))) line += " " + texts.units[c];
  line += "\n";
  return line;
}

void AppendPassJson(std::string& out, const Pass& pass, int channel) {
  out += "{\"satellite\":";
  // kOtherSatellite becomes JSON null, while the text form still prints "other" for it.
  if (pass.satellite == kOtherSatellite) {
    out += "null";
  } else {
    out += '"';
    out += PassSatelliteText(pass);
    out += '"';
  }
  out += ",\"aos\":\"" + IsoUtcText(pass.aos).value_or("") + "\"";
  out += ",\"los\":\"" + IsoUtcText(pass.los).value_or("") + "\"";
  out += ",\"seconds\":" + std::to_string(pass.los - pass.aos);
  out += ",\"frames\":" + std::to_string(pass.frames);
  out += ",\"records\":" + std::to_string(pass.records);
  out += ",\"first\":";
  AppendJsonValue(out, pass.first, channel);
  out += ",\"last\":";
  AppendJsonValue(out, pass.last, channel);
  out += "}\n";
}

std::string PassesSummaryText(const PassFinder& finder, int channel, const CatalogueTexts& texts,
                              std::string_view decimalSeparator) {
  const std::vector<Pass> passes = finder.Passes();
  std::string text = "passes: " + std::to_string(passes.size()) + "\n";
  for (const Pass& pass : passes) text += PassText(pass, channel, texts, decimalSeparator);
  text += "records without a time: " + std::to_string(finder.RecordsWithoutTime()) + "\n";
  return text;
}

}  // namespace qb2
