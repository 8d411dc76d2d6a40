// The time a reception stamp gives, for the chart's time axis and the JSON
// output: the stamps of this program's logs and of the network's exports
// begin with the date and time of reception in UTC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qb2 {

// Seconds since 1970-01-01 00:00:00 UTC of a stamp "YYYY-MM-DD HH:MM:SS",
// alone or followed by " UTC": a real date of the years 1..9999, hours 0..23,
// minutes and seconds 0..59. Any other stamp (another zone, a date without a
// time, text after the time) gives nullopt.
std::optional<std::int64_t> StampUtcSeconds(std::string_view stamp);

// The length of "YYYY-MM-DD HH:MM:SS", and of its date with the blank after it.
inline constexpr std::size_t kStampTimeLength = 19;
inline constexpr std::size_t kStampDateLength = 11;

// The second of the day of the time "HH:MM:SS" that starts at stamp[11]
// (hours 0..23, minutes and seconds 0..59), or -1; `stamp` holds at least
// kStampTimeLength characters. What StampUtcSeconds adds to the date.
int StampSecondOfDay(std::string_view stamp);

// ISO 8601 in UTC: "2015-11-19T12:30:05Z"; years outside 1..9999 give nullopt.
std::optional<std::string> IsoUtcText(std::int64_t seconds);

}  // namespace qb2
