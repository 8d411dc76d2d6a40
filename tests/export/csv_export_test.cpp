/*
 * Checks the CSV export against text that each test builds on its own: a header of captions, then
 * one line per record holding a stamp and 72 values printed to two decimals, with each field ended
 * by ';' and each line by CRLF. Records reach the writers either decoded or as raw candidate lines
 * and blocks, and both paths must give identical bytes for CSV and JSON Lines. Output goes to a
 * PieceSink, which returns 0 to go on; a nonzero return stops the writing and becomes WriteCsv's
 * result. The separator given replaces only the decimal point.
 */
#include "export/csv_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <random>
#include <utility>

#include "export/file_writer.h"
#include "export/json_lines.h"

namespace qb2 {
namespace {

// A streamed block is written from its candidate line by table lookup: the
// same bytes as the record it decodes to, for every value of every byte.
TEST(CsvExport, LinesOfStreamedBlocksAreTheLinesOfTheirRecords) {
  std::vector<std::string> lines;
  // Builds a candidate line from the stamp and array indices 1 to 40 as " %02X" words; index 0 is
  // never printed, and the 4-byte word fits " FF" plus its terminator.
  auto lineOf = [](const std::string& stamp, const std::array<int, 41>& bytes) {
    std::string line = stamp;
    char word[4];
    for (int k = 1; k <= 40; ++k) {
      std::snprintf(word, sizeof word, " %02X", bytes[static_cast<std::size_t>(k)]);
      line += word;
    }
    return line;
  };
  // Every byte value fills all 40 positions, and even and odd values take different stamps, so
  // each value is met with both kinds of stamp.
  for (int v = 0; v < 256; ++v) {
    std::array<int, 41> bytes;
    bytes.fill(v);
    lines.push_back(lineOf(v % 2 == 0 ? "2015-11-19 12:30:05 UTC" : "st\xE9 \"x\"", bytes));
  }
  // A fixed seed makes the 500 random lines the same on every run, so a failure reproduces.
  std::mt19937 rng(20);
  for (int n = 0; n < 500; ++n) {
    std::array<int, 41> bytes;
    for (int& b : bytes) b = static_cast<int>(rng() % 256);
    lines.push_back(lineOf("", bytes));
  }
  const CatalogueTexts texts;
  // The third separator is two bytes long, so a separator is not assumed to be one byte.
  for (const char* separator : {".", ",", "\xC2\xB7"}) {
    SCOPED_TRACE(separator);
    std::string fromRecords;
    std::string fromLines;
    std::string jsonFromRecords;
    std::string jsonFromLines;
    // The returned sink keeps a reference to its string, so the four strings must outlive the
    // writers below.
    auto into = [](std::string& text) {
      return [&text](std::string_view piece) {
        text += piece;
        return 0;
      };
    };
    const PieceSink recordSink = into(fromRecords);
    const PieceSink lineSink = into(fromLines);
    const PieceSink jsonRecordSink = into(jsonFromRecords);
    const PieceSink jsonLineSink = into(jsonFromLines);
    // There are two writers per format, one fed decoded records and one fed the raw lines, and
    // their output is compared byte for byte.
    CsvWriter records(texts.captions, separator, recordSink);
    CsvWriter streamed(texts.captions, separator, lineSink);
    JsonLinesWriter jsonRecords(jsonRecordSink);
    JsonLinesWriter jsonStreamed(jsonLineSink);
    for (const std::string& line : lines) {
      TelemetryRecord record;
      DecodeCandidateLine(line, record, true);
      records.Put(record);
      jsonRecords.Put(record);
      streamed.PutBlock(line);
      jsonStreamed.PutBlock(line);
    }
    // Flush hands buffered text to the sink; the sum is 0 when each of the four returns 0.
    ASSERT_EQ(records.Flush() + streamed.Flush() + jsonRecords.Flush() + jsonStreamed.Flush(), 0);
    EXPECT_EQ(fromLines, fromRecords);
    EXPECT_EQ(jsonFromLines, jsonFromRecords);
    // The 756 lines must each average over 300 bytes; 72 fields of at least "0.00;" already give
    // 360, so dropped fields or lines fail here.
    EXPECT_GT(fromLines.size(), lines.size() * 300);
  }
}

TEST(CsvExport, ExactText) {
  const CatalogueTexts texts;
  RecordTable table;
  // Slots are numbered from 1. Slot 3 is filled, but the count of 2 given to CsvText leaves it
  // out.
  table[1].Stamp = "2015-11-19 12:34:56 UTC";
  table[1].Values[1] = 3.3;
  table[1].Values[6] = -64;
  table[1].Values[41] = 12345;
  table[1].Values[45] = 1;
  table[2].Stamp = "st\xE9";  // ISO 8859-1 bytes come out unchanged
  table[3].Stamp = "left over from a longer load";

  const std::string point = CsvText(texts.captions, table, 2, ".");
  std::string header = "UTC;";
  for (const auto& c : texts.captions) header += c + ";";
  header += "\r\n";
  ASSERT_EQ(point.substr(0, header.size()), header);
  EXPECT_EQ(header.substr(0, 62), "UTC;Option1;Primary Power Voltage;Primary Power Current;DC/DC ");
  EXPECT_NE(header.find(";OBC Power Volts;OBC Temperature;"), std::string::npos);
  EXPECT_NE(header.find(";Reserved;Reserved;CPU Reset Counts;"), std::string::npos);
  EXPECT_EQ(header.substr(header.size() - 17), "Instruction ID;\r\n");

  // An expected line prints every one of the 72 channels as 0.00 unless the set names it, so unset
  // Values must print as zero.
  auto line = [](const std::string& stamp, const std::vector<std::pair<int, const char*>>& set) {
    std::string s = stamp + ";";
    for (int ch = 0; ch < 72; ++ch) {
      const char* v = "0.00";
      for (const auto& [c, text] : set) {
        if (c == ch) v = text;
      }
      s += std::string(v) + ";";
    }
    return s + "\r\n";
  };
  const std::string expected =
      header + line("2015-11-19 12:34:56 UTC", {{1, "3.30"}, {6, "-64.00"}, {41, "12345.00"}, {45, "1.00"}}) +
      line("st\xE9", {});
  EXPECT_EQ(point, expected);

  const std::string comma = CsvText(texts.captions, table, 2, ",");
  // With ',' only the decimal point changes, and ';' still ends each field.
  EXPECT_NE(comma.find(";3,30;"), std::string::npos);
  EXPECT_NE(comma.find(";-64,00;"), std::string::npos);
  // Every line has 73 fields, each ended by ";".
  std::size_t start = 0;
  int lines = 0;
  while (start < comma.size()) {
    const std::size_t end = comma.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    // The count of 73 is the stamp plus 72 values, so a ',' separator must add no field.
    EXPECT_EQ(std::count(comma.begin() + static_cast<long>(start), comma.begin() + static_cast<long>(end), ';'), 73);
    start = end + 2;
    ++lines;
  }
  // The header and two records; slot 3 never appears.
  EXPECT_EQ(lines, 3);
}

TEST(CsvExport, NoRecordsGivesHeaderOnly) {
  const CatalogueTexts texts;
  RecordTable table;
  const std::string text = CsvText(texts.captions, table, 0, ".");
  // A single newline: the header's CRLF and no record lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_EQ(OutcomeText(kCsvFileName, {}), "all_qb2dig.csv has been written");
  EXPECT_EQ(OutcomeText(kCsvFileName, Outcome::Failed({}, "cannot be written: Permission denied")),
            "all_qb2dig.csv: cannot be written: Permission denied");
}

// A full table in pieces: the pieces joined are the rows as printf spells
// them, whatever falls on a piece's edge (a stamp longer than a piece, values
// of 300 digits); a refused piece is the last one asked for.
TEST(CsvExport, WrittenInPiecesOfAtMost64KiB) {
  const CatalogueTexts texts;
  RecordTable table;
  std::mt19937_64 rng(12);
  std::uniform_real_distribution<double> any(-70000, 70000);
  // Random values in ±70000 in every slot make the text span more than 20 pieces.
  for (int r = 1; r <= kRecordTableSize; ++r) {
    table[r].Stamp = "2015-11-19 12:30:" + std::to_string(r % 60) + " UTC";
    for (double& v : table[r].Values) v = any(rng);
  }
  // This 100000-byte stamp is longer than a 64 KiB piece, so one field must be split across
  // pieces.
  table[700].Stamp = std::string(100000, 'x');
  // 1e300 printed with %.2f runs past 300 digits, and -infinity prints with no '.', so the
  // separator swap below is skipped for it.
  table[701].Values[3] = 1e300;
  table[702].Values[4] = -std::numeric_limits<double>::infinity();

  for (const char* separator : {".", ","}) {
    SCOPED_TRACE(separator);
    std::string expected = "UTC;";
    for (const auto& c : texts.captions) expected += c + ";";
    expected += "\r\n";
    for (int r = 1; r <= kRecordTableSize; ++r) {
      expected += table[r].Stamp + ";";
      for (double v : table[r].Values) {
        // 400 bytes hold the longest %.2f text here; the string is then cut to the length snprintf
        // reports.
        std::string text(400, '\0');
        text.resize(static_cast<std::size_t>(std::snprintf(text.data(), text.size(), "%.2f", v)));
        // Only the separator's first byte is put in, which matches the one-byte separators this
        // loop uses.
        if (const auto dot = text.find('.'); dot != std::string::npos) text[dot] = separator[0];
        expected += text + ";";
      }
      expected += "\r\n";
    }

    std::string joined;
    std::size_t pieces = 0;
    EXPECT_EQ(WriteCsv(texts.captions, table, kRecordTableSize, separator,
                       [&](std::string_view piece) {
                         EXPECT_LE(piece.size(), 64u * 1024);
                         EXPECT_FALSE(piece.empty());
                         joined += piece;
                         ++pieces;
                         return 0;
                       }),
              0);
    EXPECT_GT(pieces, 20u);
    EXPECT_TRUE(joined == expected) << "first difference at byte "
                                    << std::mismatch(joined.begin(), joined.end(), expected.begin(), expected.end()).first -
                                           joined.begin();
    EXPECT_TRUE(CsvText(texts.captions, table, kRecordTableSize, separator) == expected);
  }

  int asked = 0;
  // The sink refuses its third piece with 28; WriteCsv must return 28 and ask for no piece after
  // that one.
  EXPECT_EQ(WriteCsv(texts.captions, table, kRecordTableSize, ".", [&asked](std::string_view) { return ++asked == 3 ? 28 : 0; }),
            28);
  EXPECT_EQ(asked, 3);
}

// A table's blocks not decoded yet are written from their bytes: the CSV and
// the JSON are those of the same table once every record has been read, for
// a mix of blocks, records read already and records changed by hand, in the
// table, a copy and a moved table.
TEST(CsvExport, BlocksNotDecodedYetWriteAsTheirRecords) {
  std::mt19937 rng(31);
  RecordTable table;
  // Every slot starts as an undecoded block, and one slot in three gets the first stamp.
  for (int slot = 1; slot <= kRecordTableSize; ++slot) {
    std::array<std::uint8_t, kPayloadBytes> payload;
    for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
    table.PutBlock(slot, slot % 3 == 0 ? "2015-11-19 12:30:05 UTC" : "st\xE9 \"x\"", payload.data());
  }
  const RecordTable& view = table;
  // Stepping by 7 from 5 decodes only some slots, so the table mixes both kinds; slot 12 is among
  // them and slot 11 is not.
  for (int slot = 5; slot <= kRecordTableSize; slot += 7) (void)view[slot];  // read: decoded
  table[11].Values[3] = 1234.5678;  // changed after decoding
  table[12].Stamp = "by hand";
  const CatalogueTexts texts;
  auto jsonOf = [](const RecordTable& t) {
    std::string text;
    WriteJsonLines(t, kRecordTableSize, [&text](std::string_view piece) {
      text += piece;
      return 0;
    });
    return text;
  };
  for (const char* separator : {".", ",", "\xC2\xB7"}) {
    SCOPED_TRACE(separator);
    // The copies are made before the final full read, so they must carry undecoded blocks along;
    // source is assigned again after the move, so a moved-from table must accept assignment.
    RecordTable copy = table;
    RecordTable source = table;
    RecordTable moved = std::move(source);
    source = copy;
    // The move assignment must discard this slot 7 entry and take the source's contents.
    RecordTable assigned;
    assigned[7].Stamp = "gone";
    assigned = std::move(source);
    // The reference CSV and JSON are taken while most slots are still blocks.
    const std::string csv = CsvText(texts.captions, table, kRecordTableSize, separator);
    const std::string json = jsonOf(table);
    EXPECT_EQ(table.StampOf(1), "st\xE9 \"x\"");  // still a block: its stamp without decoding
    // Every slot is decoded now, so the texts below check that decoding changes nothing.
    for (int slot = 1; slot <= kRecordTableSize; ++slot) (void)view[slot];
    EXPECT_TRUE(CsvText(texts.captions, table, kRecordTableSize, separator) == csv);
    EXPECT_TRUE(jsonOf(table) == json);
    EXPECT_TRUE(CsvText(texts.captions, copy, kRecordTableSize, separator) == csv);
    EXPECT_TRUE(CsvText(texts.captions, moved, kRecordTableSize, separator) == csv);
    EXPECT_TRUE(jsonOf(moved) == json);
    EXPECT_TRUE(CsvText(texts.captions, assigned, kRecordTableSize, separator) == csv);
    EXPECT_NE(csv.find("by hand;"), std::string::npos);
  }
}

}  // namespace
}  // namespace qb2
