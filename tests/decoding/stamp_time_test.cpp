/*
 * Checks the two conversions between stamps and seconds since 1970-01-01 UTC. StampUtcSeconds
 * accepts only "YYYY-MM-DD HH:MM:SS" with an optional " UTC" suffix and real calendar values, and
 * gives nullopt for anything else. IsoUtcText turns seconds back into "YYYY-MM-DDTHH:MM:SSZ", for
 * years 0001 through 9999 only.
 */
#include "decoding/stamp_time.h"

#include <gtest/gtest.h>

#include <optional>

namespace qb2 {
namespace {

// Each case is a stamp and its seconds, or nullopt where the stamp is refused; the edges are years
// 0001 and 9999, one second before 1970, and 2016's leap day.
TEST(StampTime, StampUtcSeconds) {
  struct Case {
    const char* stamp;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"2015-11-19 12:30:05 UTC", 1447936205},
      {"2015-11-19 12:30:05", 1447936205},
      {"1970-01-01 00:00:00", 0},
      {"1969-12-31 23:59:59 UTC", -1},
      {"2016-02-29 00:00:00", 1456704000},  // a leap day
      {"0001-01-01 00:00:00", -62135596800},
      {"9999-12-31 23:59:59", 253402300799},
      {"2015-02-29 00:00:00", std::nullopt},  // no leap day that year
      {"2015-13-01 00:00:00", std::nullopt},
      {"2015-11-00 00:00:00", std::nullopt},
      {"2015-11-19 24:00:00", std::nullopt},
      {"2015-11-19 12:60:00", std::nullopt},
      {"2015-11-19 12:30:60", std::nullopt},
      {"0000-01-01 00:00:00", std::nullopt},
      {"2015-11-19 12:30:05 CET", std::nullopt},  // another zone is not guessed at
      {"2015-11-19 12:30:05 UTC;1", std::nullopt},
      {"2015-11-19 12:30:05  UTC", std::nullopt},
      {"2015-11-19 12:30", std::nullopt},
      {"2015-11-19T12:30:05", std::nullopt},
      {"2015/11/19 12:30:05", std::nullopt},
      {"19.11.2015 12:30:05", std::nullopt},
      {"2015-11-19 12:3a:05", std::nullopt},
      {"+015-11-19 12:30:05", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    EXPECT_EQ(StampUtcSeconds(c.stamp), c.seconds);
  }
}

TEST(StampTime, IsoUtcText) {
  EXPECT_EQ(IsoUtcText(1447936205), "2015-11-19T12:30:05Z");
  EXPECT_EQ(IsoUtcText(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(IsoUtcText(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(IsoUtcText(1456704000), "2016-02-29T00:00:00Z");
  EXPECT_EQ(IsoUtcText(-62135596800), "0001-01-01T00:00:00Z");
  EXPECT_EQ(IsoUtcText(253402300799), "9999-12-31T23:59:59Z");
  // One second past either end of the years 0001..9999 has no text, and neither do the extremes of
  // int64.
  EXPECT_EQ(IsoUtcText(253402300800), std::nullopt);
  EXPECT_EQ(IsoUtcText(-62135596801), std::nullopt);
  EXPECT_EQ(IsoUtcText(INT64_MAX), std::nullopt);
  EXPECT_EQ(IsoUtcText(INT64_MIN), std::nullopt);
}

}  // namespace
}  // namespace qb2
