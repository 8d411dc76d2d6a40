/*
 * Tests History against the CSV export of the same log. The pass list and the values at a cursor
 * must match what the CSV rows give, strict blocks become records only after a successful load,
 * stamps come back unchanged, and each drawn column spans its records' extremes. The fixture
 * writes a made-up log with KissLogBuilder into a temporary folder and decodes it a second time
 * through RecordStream and CsvWriter to get the reference rows. Pass boundaries and nearest
 * records are worked out from those rows on their own, without History.
 */
#include "analysis/history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "decoding/display_text.h"
#include "export/csv_export.h"
#include "export/record_stream.h"
#include "kiss_log_builder.h"
#include "temp_folder_test.h"

namespace qb2 {
namespace {

using test::KissLogBuilder;

constexpr std::int64_t kT0 = 1447934400;  // 2015-11-19 12:00:00 UTC

// gmtime_r converts in UTC whatever the local zone is, which matches the " UTC" suffix.
std::string StampOf(std::int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

// Two passes of each satellite three hours apart, a record every 20 s for
// five minutes, the satellites' passes overlapping, with a metadata record
// before each frame; byte 1 counts the records.
test::Bytes TwoPassesEach() {
  KissLogBuilder log;
  int n = 0;
  // The two starts are three hours apart, far more than the 600 s gap that splits passes. 15 steps
  // of 20 s span 280 s, so each pass runs from its start to 4:40 later.
  for (std::int64_t start : {kT0, kT0 + 3 * 3600}) {
    for (int step = 0; step < 15; ++step) {
      for (int s = 0; s < kSatelliteCount; ++s) {
        // Satellite s starts s × 100 s later, so the passes overlap: satellite 1 starts at
        // 12:01:40 while satellite 0 runs until 12:04:40.
        const std::int64_t t = start + s * 100 + step * 20;
        test::Payload p = test::ValidPayload();
        p[1] = static_cast<std::uint8_t>(n++);
        // Byte 5 varies with the step and the satellite, so neighbouring records carry different
        // values.
        p[5] = static_cast<std::uint8_t>((step * 37 + s * 11) % 256);
        p[37] = static_cast<std::uint8_t>(((s + 1) << 4) | 7);
        log.meta(StampOf(t)).sat(kSatelliteCalls[s], test::Block(p));
      }
    }
  }
  return log.bytes();
}

class HistoryTest : public test::TempFolderTest {
 protected:
  HistoryTest() : TempFolderTest("qb2-history-") {}

  std::string WriteLog(const test::Bytes& bytes) {
    const std::string path = Path("passes.kss");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // The rows of the log's CSV as `qb2decode --all-records --csv` writes it.
  static std::vector<std::vector<std::string>> CsvRows(const std::string& path) {
    std::string text;
    const CatalogueTexts texts;
    const PieceSink sink = [&text](std::string_view piece) {
      text.append(piece);
      return 0;
    };
    {
      CsvWriter csv(texts.captions, ".", sink);
      RecordStream stream(&csv, nullptr);
      struct Observer : OpenObserver, NullLoadView {
        explicit Observer(RecordStream& s) : stream(s) {}
        LoadView& View() override { return *this; }
        void StartFile(const std::string&) override {}
        // Each loaded file ends the stream's load; it is ended once more after the whole open
        // below.
        void FileLoaded(int) override { stream.LoadEnded(true); }
        RecordStream& stream;
      } observer(stream);
      auto state = std::make_unique<DecodingState>();
      std::vector<std::string> paths{path};
      StartOpen(*state);
      const OpenOutcome opened = RunOpen(*state, paths, observer, LoadOptions{&stream});
      stream.LoadEnded(opened.ok);
      // Flush pushes any buffered rows into text before it is parsed below.
      csv.Flush();
    }
    std::vector<std::vector<std::string>> rows;
    // Rows end in CR LF and fields are split at ";"; the first line is the header.
    std::size_t at = text.find("\r\n") + 2;  // after the header
    while (at < text.size()) {
      const std::size_t end = text.find("\r\n", at);
      std::vector<std::string> fields;
      std::stringstream line(text.substr(at, end - at));
      for (std::string field; std::getline(line, field, ';');) fields.push_back(field);
      rows.push_back(fields);
      at = end + 2;
    }
    return rows;
  }

  static std::int64_t Seconds(const std::string& utc) {
    std::tm tm{};
    std::istringstream(utc) >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
    // timegm reads the fields as UTC, the inverse of StampOf; the " UTC" suffix is left unread.
    return static_cast<std::int64_t>(timegm(&tm));
  }
};

TEST_F(HistoryTest, PassListEqualsTheOneComputedFromTheCsv) {
  const std::string path = WriteLog(TwoPassesEach());
  History history;
  const OpenOutcome opened = LoadHistory({path}, history);
  ASSERT_TRUE(opened.ok) << opened.reason;
  const auto rows = CsvRows(path);
  ASSERT_EQ(history.Size(), rows.size());
  // 120 rows: 2 starts × 15 steps for each satellite.
  ASSERT_EQ(rows.size(), 120u);

  // From the CSV: each satellite's rows by time, a new pass after a gap over 600 s.
  const auto satelliteColumn = static_cast<std::size_t>(1 + SatelliteChannel());
  std::map<std::string, std::vector<std::int64_t>> times;
  for (const auto& row : rows) times[row[satelliteColumn]].push_back(Seconds(row[0]));
  struct Expected {
    std::string satellite;
    std::int64_t aos, los, records;
  };
  std::vector<Expected> expected;
  for (auto& [satellite, list] : times) {
    std::sort(list.begin(), list.end());
    for (std::size_t i = 0; i < list.size(); ++i) {
      // A row more than 600 s after the previous row of the same satellite opens a new pass, as
      // the three-hour jump between starts does.
      if (i == 0 || list[i] - list[i - 1] > 600) expected.push_back({satellite, list[i], list[i], 0});
      expected.back().los = list[i];
      ++expected.back().records;
    }
  }
  // Passes are ordered by AOS, with ties broken by the satellite's text; History has to return
  // them in this order.
  std::sort(expected.begin(), expected.end(),
            [](const Expected& a, const Expected& b) { return std::tie(a.aos, a.satellite) < std::tie(b.aos, b.satellite); });

  const std::vector<Pass> passes = history.Passes();
  // Two passes for each satellite; the 120 rows over 2 × 15 steps imply four satellites.
  ASSERT_EQ(passes.size(), 8u);
  ASSERT_EQ(passes.size(), expected.size());
  for (std::size_t i = 0; i < passes.size(); ++i) {
    SCOPED_TRACE(i);
    // The CSV writes the satellite column as the 1-based number with two decimals, so the 0-based
    // index is formatted the same way to compare.
    EXPECT_EQ(FormatTwoDecimals(passes[i].satellite + 1, "."), expected[i].satellite);
    EXPECT_EQ(passes[i].aos, expected[i].aos);
    EXPECT_EQ(passes[i].los, expected[i].los);
    EXPECT_EQ(passes[i].records, expected[i].records);
  }
  // The first pass of QB-2A, exactly.
  EXPECT_EQ(StampOf(passes[0].aos), "2015-11-19 12:00:00 UTC");
  // The last of 15 records 20 s apart lies 14 × 20 = 280 s after 12:00:00.
  EXPECT_EQ(StampOf(passes[0].los), "2015-11-19 12:04:40 UTC");
}

TEST_F(HistoryTest, CursorValuesEqualTheCsvRowOfTheNearestRecord) {
  const std::string path = WriteLog(TwoPassesEach());
  History history;
  ASSERT_TRUE(LoadHistory({path}, history).ok);
  const auto rows = CsvRows(path);
  struct Case {
    const char* name;
    int group;
    double seconds;
    const char* stamp;  // of the record expected
  } cases[] = {
      {"ExactTime", 0, static_cast<double>(kT0 + 40), "2015-11-19 12:00:40 UTC"},
      {"NearerToTheLater", 2, static_cast<double>(kT0 + 200 + 31), "2015-11-19 12:04:00 UTC"},
      {"BetweenPassesNearerToTheFirst", 3, static_cast<double>(kT0 + 5000), "2015-11-19 12:09:40 UTC"},
  };
  // In each case the expected stamp is a record of satellite `group`. For NearerToTheLater,
  // satellite 2's records sit at kT0 + 200 + 20k, and 231 is 9 s from 240 but 11 s from 220, so
  // the answer is 12:04:00. For BetweenPassesNearerToTheFirst, kT0 + 5000 is nearer kT0 + 580, the
  // end of satellite 3's first pass, than the second pass at kT0 + 10800 + 300.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::size_t> record = history.Nearest(c.group, c.seconds);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(history.Stamp(*record), c.stamp);
    const auto& row = rows.at(*record);  // the CSV has the records in the order they came
    ASSERT_EQ(row[0], c.stamp);
    for (int ch = 0; ch < kChannelCount; ++ch) {
      // Values are compared as CSV text with two decimals and ".", so both sides round the same
      // way.
      EXPECT_EQ(FormatTwoDecimals(history.Value(*record, ch), "."), row[static_cast<std::size_t>(ch + 1)]) << ch;
    }
  }
}

TEST(HistoryBlocks, StrictBlocksBecomeRecordsOnlyWhenTheirLoadSucceeds) {
  test::Payload p = test::ValidPayload();
  p[37] = 0x17;
  for (bool ok : {false, true}) {
    SCOPED_TRACE(ok);
    History history;
    // p.data() + 1 skips byte 0, so the block handed in starts at byte 1.
    history.Block("", p.data() + 1, true);
    history.Block("", p.data() + 1, true);
    EXPECT_EQ(history.Size(), 0u);
    // A failed load drops the held blocks; a successful one turns both into records.
    history.LoadEnded(ok);
    EXPECT_EQ(history.Size(), ok ? 2u : 0u);
  }
  // A block of skip mode lets the waiting ones in first.
  History history;
  p[1] = 7;
  history.Block("", p.data() + 1, true);
  p[1] = 8;
  // A non-strict block first lets in the strict one held before it, so the payloads come in the
  // order 7, then 8.
  history.Block("2015-11-19 12:00:00 UTC", p.data() + 1, false);
  ASSERT_EQ(history.Size(), 2u);
  EXPECT_EQ(history.Payload(0)[0], 7);
  // The held block had an empty stamp, so it has no time and counts among RecordsWithoutTime.
  EXPECT_EQ(history.Time(0), kNoRecordTime);
  EXPECT_EQ(history.Time(1), kT0);
  EXPECT_EQ(history.RecordsWithoutTime(), 1);
}

TEST(HistoryBlocks, StampsComeBackAsTheyCame) {
  const char* stamps[] = {"2015-11-19 12:00:00 UTC", "2015-11-19 12:00:00 UTC", "2015-11-19 12:00:00",
                          "2015-11-19 12:00:00 CET", "", "7\xB0 east", "2015-11-19  12:00:00 UTC",
                          "2015-11-19 12:00:01 UTC"};
  test::Payload p = test::ValidPayload();
  p[37] = 0x17;
  History history;
  for (const char* stamp : stamps) history.Block(stamp, p.data() + 1, false);
  ASSERT_EQ(history.Size(), std::size(stamps));
  // Only a " UTC" suffix or no zone at all gives a time. Another zone, an empty stamp, text that
  // is not a date and a doubled space all give kNoRecordTime, and two equal stamps give the same
  // time.
  const std::int64_t times[] = {kT0, kT0, kT0, kNoRecordTime, kNoRecordTime, kNoRecordTime, kNoRecordTime, kT0 + 1};
  for (std::size_t i = 0; i < history.Size(); ++i) {
    SCOPED_TRACE(i);
    // Each stamp is kept as it came, even when no time could be read from it.
    EXPECT_EQ(history.Stamp(i), stamps[i]);
    EXPECT_EQ(history.Time(i), times[i]);
  }
}

// The drawn minimum and maximum of each column are those of the records in
// it, at every resolution the cache chooses, for records that arrive in
// order and out of order.
TEST(HistoryDraw, ColumnsHoldTheMinimumAndMaximumOfTheirRecords) {
  std::mt19937 rng(5);
  History history;
  history.Chart(2);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::int64_t> times;
  std::int64_t t = kT0;
  for (int i = 0; i < 40000; ++i) {
    // Every 1000th record jumps 2000 s, so the records form runs of about 1000 s with gaps between
    // them.
    t += (i % 1000 == 999) ? 2000 : 1;  // passes of 1000 s
    test::Payload p = test::ValidPayload();
    p[37] = 0x17;
    for (int k = 1; k <= 22; ++k) p[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(byte(rng));
    // Record 20000 is stamped kT0 + 500, inside the first run, so one record arrives out of order.
    const std::int64_t at = (i == 20000) ? kT0 + 500 : t;  // one late record
    history.Block(StampOf(at), p.data() + 1, false);
    times.push_back(at);
  }
  const int channel = 2;
  struct Case {
    const char* name;
    double from, to;
    int columns;
  } cases[] = {{"Everything", static_cast<double>(kT0), static_cast<double>(t), 300},
               {"APass", static_cast<double>(kT0 + 3000), static_cast<double>(kT0 + 3999), 50},
               {"FewRecords", static_cast<double>(kT0 + 3000), static_cast<double>(kT0 + 3100), 800}};
  // The cases are the whole span in 300 columns, one run in 50 columns, and 100 s in 800 columns,
  // where there are fewer records than columns.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    History::Trace trace;
    history.Draw(channel, 0, c.from, c.to, c.columns, trace);
    // Width in seconds per column: for APass, 999 s / 50 gives about 19.98 s.
    const double width = (c.to - c.from) / c.columns;
    // Without an envelope the trace holds single points, so only their count inside the span is
    // checked.
    if (!trace.envelope) {
      // Every record in the span is a point.
      std::size_t inside = 0;
      for (std::size_t i = 0; i < times.size(); ++i) inside += static_cast<double>(times[i]) >= c.from && static_cast<double>(times[i]) <= c.to;
      std::size_t drawn = 0;
      for (std::size_t k = 0; k < trace.keys.size(); ++k) {
        drawn += !std::isnan(trace.values[k]) && trace.keys[k] >= c.from && trace.keys[k] <= c.to;
      }
      EXPECT_EQ(drawn, inside);
      continue;
    }
    std::map<int, std::pair<double, double>> columns;
    for (std::size_t i = 0; i < history.Size(); ++i) {
      if (static_cast<double>(times[i]) < c.from || static_cast<double>(times[i]) > c.to) continue;
      // A record exactly at c.to would land in column `columns`, and min moves it into the last
      // column.
      const int col = std::min(c.columns - 1, static_cast<int>(std::floor((static_cast<double>(times[i]) - c.from) / width)));
      // Each record's value is rounded through float before it is compared with the drawn values.
      const auto v = static_cast<double>(static_cast<float>(history.Value(i, channel)));
      auto [it, made] = columns.try_emplace(col, v, v);
      it->second.first = std::min(it->second.first, v);
      it->second.second = std::max(it->second.second, v);
    }
    std::map<int, std::pair<double, double>> drawn;
    for (std::size_t k = 0; k < trace.keys.size(); ++k) {
      // NaN entries carry no value and are left out.
      if (std::isnan(trace.values[k])) continue;
      const int col = static_cast<int>(std::floor((trace.keys[k] - c.from) / width));
      auto [it, made] = drawn.try_emplace(col, trace.values[k], trace.values[k]);
      it->second.first = std::min(it->second.first, trace.values[k]);
      it->second.second = std::max(it->second.second, trace.values[k]);
    }
    // A block at a column's edge may lend the next column its extremes:
    // never less than the records', never a column without records.
    ASSERT_EQ(drawn.size(), columns.size());
    for (const auto& [col, range] : columns) {
      SCOPED_TRACE(col);
      // The drawn bounds may be wider than the records' but never narrower.
      EXPECT_LE(drawn[col].first, range.first);
      EXPECT_GE(drawn[col].second, range.second);
    }
  }
}

}  // namespace
}  // namespace qb2
