/*
 * Converts reception stamps, read by fixed character positions, into seconds since 1970-01-01 UTC,
 * and turns such seconds back into ISO 8601 UTC text. StampUtcSeconds checks the separators and
 * digit fields, adds StampSecondOfDay to the day count, and leaves impossible dates such as
 * February 30 to std::chrono's date.ok().
 */
#include "decoding/stamp_time.h"

#include <chrono>
#include <cstdio>

namespace qb2 {
namespace {

// The value of `count` decimal digits at text[at], or -1 where one is not a digit.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  int v = 0;
  for (std::size_t k = at; k < at + count; ++k) {
    if (text[k] < '0' || text[k] > '9') return -1;
    v = v * 10 + (text[k] - '0');
  }
  return v;
}

}  // namespace

int StampSecondOfDay(std::string_view stamp) {
  // There is no length check here: the caller must pass at least 19 characters, as StampUtcSeconds
  // checks first.
  if (stamp[13] != ':' || stamp[16] != ':') return -1;
  const int hour = Digits(stamp, 11, 2);
  const int minute = Digits(stamp, 14, 2);
  const int second = Digits(stamp, 17, 2);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return -1;
  return hour * 3600 + minute * 60 + second;
}

std::optional<std::int64_t> StampUtcSeconds(std::string_view stamp) {
  if (stamp.size() < kStampTimeLength) return std::nullopt;
  const std::string_view rest = stamp.substr(kStampTimeLength);
  // Only nothing or exactly " UTC" may follow the time; " UTC " or "Z" fails.
  if (!rest.empty() && rest != " UTC") return std::nullopt;
  if (stamp[4] != '-' || stamp[7] != '-' || stamp[10] != ' ') return std::nullopt;
  const int year = Digits(stamp, 0, 4);
  const int month = Digits(stamp, 5, 2);
  const int day = Digits(stamp, 8, 2);
  const int secondOfDay = StampSecondOfDay(stamp);
  // Month 0 or day 0 passes here and is rejected by date.ok() below.
  if (year < 1 || month < 0 || day < 0 || secondOfDay < 0) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  // Example: 1970-01-02 00:00:01 is day 1, so 86400 + 1 = 86401.
  return days * 86400 + secondOfDay;
}

std::optional<std::string> IsoUtcText(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t secondOfDay = seconds % 86400;
  // Integer division truncates toward zero, so -1 gives day 0 and remainder -1. This shifts it to
  // day -1 and second 86399, which is 1969-12-31 23:59:59.
  if (secondOfDay < 0) {
    secondOfDay += 86400;
    --days;
  }
  // Beyond this the day count leaves what std::chrono::days holds safely.
  if (days < -800'000 || days > 3'000'000) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
  const int year = static_cast<int>(date.year());
  if (year < 1 || year > 9999) return std::nullopt;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", year, static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(secondOfDay / 3600),
                static_cast<int>(secondOfDay % 3600 / 60), static_cast<int>(secondOfDay % 60));
  return std::string(text);
}

}  // namespace qb2
