/*
 * Parses the leading "YYYY-MM-DD HH:MM:SS" of a stamp into seconds since 1970 UTC. The separators
 * are checked at fixed positions and each field is read by Digits. Ranges and the month's length
 * are then validated, and DaysFromCivil turns the date into a day count.
 */
#include "analysis/stamp_time.h"

namespace qb2 {
namespace {

// The number written by `count` digits at `at`, or -1 where one is not a digit.
int Digits(std::string_view s, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    // The caller's check for at least 19 characters keeps every index read here inside the string.
    if (s[i] < '0' || s[i] > '9') return -1;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March so that the leap day ends a year. For example, 1970-01-01 becomes
  // year 1969 with dayOfYear 306 and dayOfEra 135080, and 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t dayOfYear = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

}  // namespace

std::optional<std::int64_t> StampUtcSeconds(std::string_view stamp) {
  // "YYYY-MM-DD HH:MM:SS"
  if (stamp.size() < 19 || stamp[4] != '-' || stamp[7] != '-' || stamp[10] != ' ' || stamp[13] != ':' ||
      stamp[16] != ':') {
    return std::nullopt;
  }
  const int year = Digits(stamp, 0, 4);
  const int month = Digits(stamp, 5, 2);
  const int day = Digits(stamp, 8, 2);
  const int hour = Digits(stamp, 11, 2);
  const int minute = Digits(stamp, 14, 2);
  const int second = Digits(stamp, 17, 2);
  // A second of 60 is refused, so a leap-second stamp gives nullopt; a year of 0000 is accepted.
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59) {
    return std::nullopt;
  }
  if (day > DaysInMonth(year, month)) return std::nullopt;
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace qb2
