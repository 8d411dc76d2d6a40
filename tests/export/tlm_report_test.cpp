/*
 * Tests the fixed-width telemetry report and the rule that names a report file after its log.
 * ExactLines fills a few channels of one record, turns them into display texts with FillGridTexts,
 * and pairs each channel's caption, value text and unit into a slot. It then checks the CRLF lines
 * that TlmReportText builds from those slots: banner, rule, stamp, a blank line, and then lines of
 * two channels each. PathRule checks TlmReportPath and the outcome message.
 */
#include "export/tlm_report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "decoding/display_text.h"
#include "export/file_writer.h"

namespace qb2 {
namespace {

// Splits on CRLF. A last piece without CRLF is kept but tagged "<no CR LF>", so a missing
// terminator fails the line checks; empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

TEST(TlmReport, ExactLines) {
  const CatalogueTexts texts;
  TelemetryRecord record;
  // Rounded to two decimals this gives 7.53, and the next value gives 349.41.
  record.Values[1] = 6 * 3.3 / 255 * 97;
  record.Values[2] = 1000 * 0.15 * 3.3 / 255 * 180;
  record.Values[6] = 22;
  record.Values[41] = 123456789;  // 9 characters: pushes the rest of its line right
  record.Values[42] = 1;
  record.Values[68] = 2;
  record.Values[69] = 7;
  record.Values[70] = 1;
  record.Stamp = "2015-11-19 12:34:56 UTC";
  GridTexts grid;
  FillGridTexts(record, grid, ".");
  std::array<SlotTexts, kChannelCount> slots;
  for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = {texts.captions[i], grid.values[i], texts.units[i]};

  // Four header lines plus 35 lines that pair channels (1,2) through (69,70).
  const std::vector<std::string> lines = Lines(TlmReportText(slots, grid.stamp));
  ASSERT_EQ(lines.size(), 39u);
  EXPECT_EQ(lines[0], "VI2-ZARA Videdev Uzorivovu Vivudiz   qb2view, GPL-3.0-or-later");
  EXPECT_EQ(lines[0].size(), 62u);
  EXPECT_EQ(lines[1], std::string(62, '='));
  EXPECT_EQ(lines[2], "Satellite Time: 2015-11-19 12:34:56 UTC");
  EXPECT_EQ(lines[3], "");
  // Each piece written as its text and the blanks that pad it.
  auto S = [](const char* text, int blanks) { return std::string(text) + std::string(static_cast<std::size_t>(blanks), ' '); };
  EXPECT_EQ(lines[4], S("Primary Power Voltage", 4) + S("7.53", 4) + S("V", 3) + " |  " +
                          S("Primary Power Current", 4) + S("349.41", 2) + S("mA", 2));
  EXPECT_EQ(lines[6], S("OBC Power Volts", 10) + S("0.00", 4) + S("V", 3) + " |  " + S("OBC Temperature", 10) +
                          S("22", 6) + S("C", 3));
  // A 9-character value overflows its 8-wide column with no padding and is not cut, so this line
  // is 79 wide.
  EXPECT_EQ(lines[24],  // channels 41 and 42: a 9-character value pushes the rest right
            S("Instruction Exec3", 8) + S("123456789", 0) + S("", 4) + " |  " + S("Write Flash Success", 6) +
                S("FAIL", 4) + S("", 4));
  // The right half starts at column 37 + 4 = 41.
  EXPECT_EQ(lines[37].substr(41), S("Satellite", 16) + S("QB-2B", 3) + S("", 4));  // channel 68
  EXPECT_EQ(lines[38], S("SW Version", 15) + S("7", 7) + S("", 4) + " |  " + S("Check Flag", 15) + S("FAIL", 4) +
                           S("", 4));
  for (std::size_t i = 4; i < lines.size(); ++i) {
    if (i != 24) {
      EXPECT_EQ(lines[i].size(), 78u) << i;
    }
  }
  EXPECT_EQ(lines[9].substr(0, 25), S("Reserved", 17));          // pair (11, 12)
  EXPECT_EQ(lines[9].substr(41, 25), S("CPU Reset Counts", 9));
  EXPECT_EQ(lines[11].substr(41, 25), S("Option1", 18));         // pair (15, 16): spare slot 16
}

// The file name is cut at its first dot, whatever the case of the extension, and ".tlm" is added.
// Dots in folder names are ignored, and a name without a dot just gets ".tlm".
TEST(TlmReport, PathRule) {
  const struct {
    const char* log;
    const char* report;
  } cases[] = {
      {"/d/logs/pass.kss", "/d/logs/pass.tlm"},
      {"/home/ana/.local/logs/pass.kss", "/home/ana/.local/logs/pass.tlm"},
      {"/d/sat.data/pass.kss", "/d/sat.data/pass.tlm"},
      {"/d/logs/pass.1.kss", "/d/logs/pass.tlm"},
      {"/d/logs/pass.txt", "/d/logs/pass.tlm"},
      {"/d/logs/pass.KSS", "/d/logs/pass.tlm"},
      {"/d/logs/pass", "/d/logs/pass.tlm"},
      {"pass.kss", "pass.tlm"},
      {"/d/my.logs/noext", "/d/my.logs/noext.tlm"},
  };
  for (const auto& c : cases) EXPECT_EQ(TlmReportPath(c.log), c.report) << c.log;
  // An empty outcome means success; a failed one gives the path, a colon and the reason.
  EXPECT_EQ(OutcomeText("/d/logs/pass.tlm", {}), "/d/logs/pass.tlm has been written");
  EXPECT_EQ(OutcomeText("/d/logs/pass.tlm", Outcome::Failed({}, "cannot be written: No space left on device")),
            "/d/logs/pass.tlm: cannot be written: No space left on device");
}

}  // namespace
}  // namespace qb2
