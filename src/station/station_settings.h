// The station's identity for sharing frames with the network: its call sign,
// its position and the satellites' NORAD catalogue numbers, from station.ini,
// which the window and qb2decode both read:
//
//   [Station]
//   Callsign=N0CALL
//   Latitude=48.1375      (decimal degrees, north positive)
//   Longitude=-11.5755    (decimal degrees, east positive)
//   [NORAD]
//   QB-2A=99901
//
// There are no built-in numbers: a satellite without one is not shared.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "decoding/kiss_protocol.h"
#include "decoding/outcome.h"

namespace qb2 {

inline constexpr std::string_view kSatelliteNames[kSatelliteCount] = {"QB-2A", "QB-2B", "QB-2C", "QB-2D"};

struct StationSettings {
  std::string path;  // the file they came from, for messages
  std::string callsign;
  double latitude = 0;
  double longitude = 0;
  std::array<std::optional<std::int64_t>, kSatelliteCount> norad;
};

// $XDG_CONFIG_HOME/qb2view/station.ini, or ~/.config/qb2view/station.ini.
std::string DefaultStationPath();

// Reads and checks `path`. A failure's reason is a whole sentence naming the
// file: it cannot be read, or the call sign or the position is missing or not
// a number in range, or a NORAD number is not a positive number.
Result<StationSettings> LoadStationSettings(const std::string& path);

}  // namespace qb2
