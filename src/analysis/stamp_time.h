// The UTC time of a reception stamp.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qb2 {

// Seconds since 1970-01-01 00:00:00 UTC of a stamp that begins with a date and
// a time "YYYY-MM-DD HH:MM:SS" (with or without " UTC" after it); nullopt for
// any other stamp, and for a date or time that does not exist.
std::optional<std::int64_t> StampUtcSeconds(std::string_view stamp);

}  // namespace qb2
