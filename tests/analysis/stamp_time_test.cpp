/*
 * Checks StampUtcSeconds, which reads a "YYYY-MM-DD HH:MM:SS" stamp at the start of a text as
 * seconds since 1970 UTC, or gives nullopt.
 */
#include "analysis/stamp_time.h"

#include <gtest/gtest.h>

namespace qb2 {
namespace {

TEST(StampTime, SecondsSince1970OfADateAndTime) {
  // Days before 1970 give negative seconds, so 23:59:59 the day before is -1. A nonexistent day,
  // hour 24, minute 60 or a short field is refused.
  struct Case {
    const char* stamp;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"1970-01-01 00:00:00", 0},
      {"1970-01-01 00:00:00 UTC", 0},
      {"2015-11-19 12:34:56 UTC", 1447936496},
      {"2015-11-19 12:34:56", 1447936496},
      {"2016-02-29 23:59:59 UTC", 1456790399},
      {"2000-03-01 00:00:00", 951868800},
      {"1969-12-31 23:59:59", -1},
      {"2015-11-19 12:34:56 UTC;1", 1447936496},  // the stamp begins with it
      {"2015-02-29 00:00:00", std::nullopt},      // no such day
      {"2015-13-01 00:00:00", std::nullopt},
      {"2015-00-10 00:00:00", std::nullopt},
      {"2015-11-19 24:00:00", std::nullopt},
      {"2015-11-19 12:60:00", std::nullopt},
      {"2015-11-19 12:34:5", std::nullopt},  // too short
      {"2015-11-19T12:34:56", std::nullopt},
      {"2015/11/19 12:34:56", std::nullopt},
      {"2015-11-19 1a:34:56", std::nullopt},
      {"", std::nullopt},
      {"12:34:56", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    EXPECT_EQ(StampUtcSeconds(c.stamp), c.seconds);
  }
}

}  // namespace
}  // namespace qb2
