#include "export/csv_export.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "export/file_writer.h"

namespace qb2 {
namespace {

TEST(CsvExport, ExactText) {
  const CatalogueTexts texts;
  RecordTable table;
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
  EXPECT_NE(comma.find(";3,30;"), std::string::npos);
  EXPECT_NE(comma.find(";-64,00;"), std::string::npos);
  // Every line has 73 fields, each ended by ";".
  std::size_t start = 0;
  int lines = 0;
  while (start < comma.size()) {
    const std::size_t end = comma.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(std::count(comma.begin() + static_cast<long>(start), comma.begin() + static_cast<long>(end), ';'), 73);
    start = end + 2;
    ++lines;
  }
  EXPECT_EQ(lines, 3);
}

TEST(CsvExport, NoRecordsGivesHeaderOnly) {
  const CatalogueTexts texts;
  RecordTable table;
  const std::string text = CsvText(texts.captions, table, 0, ".");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_EQ(WriteStatusText(kCsvFileName, {}), "all_qb2dig.csv has been written");
  EXPECT_EQ(WriteStatusText(kCsvFileName, {false, "cannot be written: Permission denied"}),
            "all_qb2dig.csv: cannot be written: Permission denied");
}

}  // namespace
}  // namespace qb2
