#include "analysis/passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "analysis/limit_alarms.h"
#include "decoding/channel_catalogue.h"
#include "export/pass_lines.h"

namespace qb2 {
namespace {

constexpr double kQb2B = 2;
constexpr double kQb2D = 4;
constexpr std::int64_t kT0 = 1'797'156'600;  // 2026-12-13 10:10:00 UTC

// Field by field, in order, so that a failure names the pass and the field.
template <typename Expected>
void ExpectPasses(const std::vector<Pass>& passes, const Expected& expected) {
  for (std::size_t i = 0; i < passes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(passes[i].satellite, expected[i].satellite);
    EXPECT_EQ(passes[i].aos, expected[i].aos);
    EXPECT_EQ(passes[i].los, expected[i].los);
    EXPECT_EQ(passes[i].frames, expected[i].frames);
    EXPECT_EQ(passes[i].records, expected[i].records);
    EXPECT_EQ(passes[i].first, expected[i].first);
    EXPECT_EQ(passes[i].last, expected[i].last);
  }
}

TEST(PassesTest, GapOverTenMinutesStartsANewPass) {
  struct Case {
    const char* name;
    std::int64_t gap;
    std::size_t passes;
  } cases[] = {{"SameSecond", 0, 1}, {"TenMinutes", 600, 1}, {"OneSecondMore", 601, 2}, {"Hours", 5400, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassFinder finder;
    finder.Add(kQb2B, kT0, 1, 3.0);
    finder.Add(kQb2B, kT0 + c.gap, 2, 3.1);
    EXPECT_EQ(finder.Passes().size(), c.passes);
  }
  static_assert(WithinOnePass(100, 700) && !WithinOnePass(100, 701));
}

TEST(PassesTest, PassesOfSatellitesInterleaveInTimeOrder) {
  PassFinder finder;
  // Added out of order: QB-2D's second pass first, then QB-2B's records.
  finder.Add(kQb2D, kT0 + 7200, 10, 1.0);
  finder.Add(kQb2D, kT0 + 7230, 11, 1.5);
  finder.Add(kQb2B, kT0 + 60, 1, 3.0);  // two records of frame 1
  finder.Add(kQb2B, kT0 + 60, 1, 3.1);
  finder.Add(kQb2B, kT0 + 300, 2, 3.2);
  finder.Add(kQb2B, std::nullopt, 3, 9.9);
  finder.Add(kQb2D, kT0, 0, 0.5);
  finder.Add(kQb2B, kT0 + 6000, 4, 3.3);
  finder.Add(7, kT0 + 6000, 5, 3.4);  // no satellite of the four
  const std::vector<Pass> passes = finder.Passes();
  ASSERT_EQ(passes.size(), 5u);
  const Pass expected[] = {
      {3, kT0, kT0, 1, 1, 0.5, 0.5},
      {1, kT0 + 60, kT0 + 300, 2, 3, 3.0, 3.2},
      {1, kT0 + 6000, kT0 + 6000, 1, 1, 3.3, 3.3},
      {kOtherSatellite, kT0 + 6000, kT0 + 6000, 1, 1, 3.4, 3.4},
      {3, kT0 + 7200, kT0 + 7230, 2, 2, 1.0, 1.5},
  };
  ExpectPasses(passes, expected);
  EXPECT_EQ(finder.RecordsWithoutTime(), 1);
  EXPECT_EQ(finder.Records(), 9);
}

// Records of many seconds, interleaved within each satellite (a TNC's own
// stamps among the station's, a late record among later ones), several to a
// frame: the passes are those of all records sorted by time, records of one
// time in the order added, as worked out here the long way.
TEST(PassesTest, InterleavedSecondsGiveThePassesOfTheSortedRecords) {
  struct Entry {
    int group;
    std::int64_t seconds;
    std::int64_t frame;
    double value;
  };
  std::vector<Entry> entries;
  std::uint32_t random = 12345;
  auto next = [&random](std::uint32_t below) {
    random = random * 1103515245 + 12345;
    return (random >> 8) % below;
  };
  PassFinder finder;
  std::int64_t frame = 0;
  for (int i = 0; i < 3000; ++i) {
    if (next(3) == 0) ++frame;
    // Three clocks: one second after another, a few seconds coming back, and
    // far apart ones that make gaps.
    const std::int64_t seconds = next(4) == 0 ? kT0 + 900 * next(9) : next(2) == 0 ? kT0 + i / 50 : kT0 + next(12);
    const int satellite = 1 + static_cast<int>(next(3));
    const double value = static_cast<double>(i);
    finder.Add(satellite, seconds, frame, value);
    entries.push_back({satellite - 1, seconds, frame, value});
    if (i == 1500) finder.Passes();  // asked for while records still come
  }
  std::vector<Pass> expected;
  for (int g = 0; g < kSatelliteGroups; ++g) {
    std::vector<Entry> group;
    for (const Entry& e : entries) {
      if (e.group == g) group.push_back(e);
    }
    std::stable_sort(group.begin(), group.end(), [](const Entry& a, const Entry& b) { return a.seconds < b.seconds; });
    for (std::size_t i = 0; i < group.size(); ++i) {
      const Entry& e = group[i];
      if (i == 0 || !WithinOnePass(static_cast<double>(group[i - 1].seconds), static_cast<double>(e.seconds))) {
        expected.push_back(Pass{g, e.seconds, e.seconds, 1, 1, e.value, e.value});
        continue;
      }
      Pass& pass = expected.back();
      pass.los = e.seconds;
      ++pass.records;
      if (e.frame != group[i - 1].frame) ++pass.frames;
      pass.last = e.value;
    }
  }
  std::stable_sort(expected.begin(), expected.end(), [](const Pass& a, const Pass& b) {
    return a.aos != b.aos ? a.aos < b.aos : a.satellite < b.satellite;
  });
  const std::vector<Pass> passes = finder.Passes();
  ASSERT_EQ(passes.size(), expected.size());
  ASSERT_GT(passes.size(), 5u);
  ExpectPasses(passes, expected);
}

TEST(PassesTest, TextAndJsonOfAPass) {
  const CatalogueTexts texts;
  const Pass pass{1, kT0 + 62, kT0 + 580, 40, 38, 3.15, 3.0};
  EXPECT_EQ(PassText(pass, 5, texts, ","),
            "QB-2B  2026-12-13 10:11:02 UTC to 2026-12-13 10:19:40 UTC  518 s  40 frames  38 records  "
            "OBC Power Volts 3,15 -> 3,00 V\n");
  std::string json;
  AppendPassJson(json, pass, 5);
  EXPECT_EQ(json, "{\"satellite\":\"QB-2B\",\"aos\":\"2026-12-13T10:11:02Z\",\"los\":\"2026-12-13T10:19:40Z\","
                  "\"seconds\":518,\"frames\":40,\"records\":38,\"first\":3.15,\"last\":3}\n");
  // A channel shown as words gives its words; a satellite of none of the four gives null.
  json.clear();
  AppendPassJson(json, Pass{kOtherSatellite, kT0, kT0, 1, 1, 2, 4}, 68);
  EXPECT_EQ(json, "{\"satellite\":null,\"aos\":\"2026-12-13T10:10:00Z\",\"los\":\"2026-12-13T10:10:00Z\","
                  "\"seconds\":0,\"frames\":1,\"records\":1,\"first\":\"QB-2B\",\"last\":\"QB-2D\"}\n");
  EXPECT_EQ(PassText(Pass{0, kT0, kT0, 1, 1, 1, 1}, 68, texts, "."),
            "QB-2A  2026-12-13 10:10:00 UTC to 2026-12-13 10:10:00 UTC  0 s  1 frame  1 record  Satellite QB-2A -> QB-2A\n");
}

// A channel's level, told only when it changes: normal, amber, red, red,
// normal gives three changes.
TEST(LimitAlarmsTest, EachChangeIsToldOnce) {
  const CatalogueTexts texts;
  const LimitsTable limits = ParseLimits("5 = 3.0 3.1 - -\n", texts.captions);
  ASSERT_TRUE(limits.errors.empty());
  LimitAlarms alarms(limits);
  std::vector<LimitChange> changes;
  const double values[] = {3.3, 3.05, 2.9, 2.8, 3.2};
  for (int i = 0; i < 5; ++i) {
    TelemetryRecord record;
    record.Values[68] = kQb2B;
    record.Values[5] = values[i];
    record.Stamp = "2026-12-14 10:56:0" + std::to_string(i) + " UTC";
    alarms.Check(record, changes);
  }
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(LimitChangeText(changes[0], texts), "QB-2B OBC Power Volts 3.05 V amber-low (limit 3.10) at 2026-12-14 10:56:01 UTC");
  EXPECT_EQ(LimitChangeText(changes[1], texts), "QB-2B OBC Power Volts 2.90 V red-low (limit 3.00) at 2026-12-14 10:56:02 UTC");
  EXPECT_EQ(LimitChangeText(changes[2], texts), "QB-2B OBC Power Volts 3.20 V back within limits at 2026-12-14 10:56:04 UTC");
  EXPECT_EQ(LimitChangePriority(changes[0]), 4);
  EXPECT_EQ(LimitChangePriority(changes[1]), 3);
  EXPECT_EQ(LimitChangePriority(changes[2]), 6);
  // Another satellite has levels of its own.
  TelemetryRecord other;
  other.Values[68] = kQb2D;
  other.Values[5] = 3.3;
  changes.clear();
  alarms.Check(other, changes);
  EXPECT_TRUE(changes.empty());
}

}  // namespace
}  // namespace qb2
