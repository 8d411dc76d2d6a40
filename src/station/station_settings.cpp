/*
 * Reads station.ini line by line into StationSettings, then checks what was read. Each line is
 * trimmed, and blank or comment lines are skipped. A bracketed line sets the current section, and
 * keys in [Station] and [NORAD] are matched without regard to ASCII case. A bad NORAD number stops
 * the read at its line. The call sign and the position are checked only after the whole file is
 * read, and the first problem found is returned as the reason.
 */
#include "station/station_settings.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qb2 {
namespace {

// Stripping '\r' as well lets files with CRLF line ends read like others; a line of only blanks
// gives the empty string.
std::string Trimmed(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t\r");
  return std::string(text.substr(begin, end - begin + 1));
}

// Only A to Z are folded, so bytes outside ASCII must match exactly.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

// A decimal number, nothing else on the line; the C locale's point only.
std::optional<double> Number(const std::string& text) {
  // from_chars takes no leading '+' and no trailing text, so "+48.1" and "48.1N" both fail; inf
  // and nan are refused too.
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

// XDG_CONFIG_HOME counts only when it is an absolute path; with HOME unset the folder becomes
// "/.config".
std::string DefaultStationPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string folder;
  if (config != nullptr && config[0] == '/') {
    folder = config;
  } else {
    const char* home = std::getenv("HOME");
    folder = std::string(home != nullptr ? home : "") + "/.config";
  }
  return folder + "/qb2view/station.ini";
}

Result<StationSettings> LoadStationSettings(const std::string& path) {
  Result<StationSettings> loaded;
  StationSettings& settings = loaded.value;
  settings.path = path;
  // A failure returns a fresh Result, so the half-filled settings are dropped.
  const auto fail = [](std::string why) {
    Result<StationSettings> failed;
    failed.ok = false;
    failed.reason = std::move(why);
    return failed;
  };
  std::ifstream in(path);
  if (!in) {
    return fail(path + " cannot be read: " + std::strerror(errno));
  }
  std::string section;
  std::string line;
  std::optional<std::string> latitude;
  std::optional<std::string> longitude;
  int lineNumber = 0;
  // When a key appears more than once, the last line wins.
  while (std::getline(in, line)) {
    ++lineNumber;
    const std::string text = Trimmed(line);
    if (text.empty() || text[0] == ';' || text[0] == '#') continue;
    if (text.front() == '[' && text.back() == ']') {
      section = Trimmed(std::string_view(text).substr(1, text.size() - 2));
      continue;
    }
    const auto equals = text.find('=');
    if (equals == std::string::npos) continue;  // not a setting: other programs' lines are left alone
    const std::string key = Trimmed(std::string_view(text).substr(0, equals));
    const std::string value = Trimmed(std::string_view(text).substr(equals + 1));
    // Settings before any section header, or in other sections, are ignored.
    if (SameLetters(section, "Station")) {
      if (SameLetters(key, "Callsign")) settings.callsign = value;
      if (SameLetters(key, "Latitude")) latitude = value;
      if (SameLetters(key, "Longitude")) longitude = value;
    } else if (SameLetters(section, "NORAD")) {
      for (int s = 0; s < kSatelliteCount; ++s) {
        if (!SameLetters(key, kSatelliteNames[s])) continue;
        std::int64_t number = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
        // "0", "-5" and "99901x" fail here; an empty value is caught before its digits are looked
        // at.
        if (value.empty() || ec != std::errc() || end != value.data() + value.size() || number <= 0) {
          return fail(path + " line " + std::to_string(lineNumber) + ": the NORAD number of " +
                  std::string(kSatelliteNames[s]) + " is not a positive whole number: '" + value + "'");
        }
        settings.norad[static_cast<std::size_t>(s)] = number;
      }
    }
  }
  if (settings.callsign.empty()) {
    return fail(path + " gives no Callsign in [Station]; it is needed to share frames");
  }
  // Blanks, control bytes and every byte of a UTF-8 character are refused.
  for (const char c : settings.callsign) {
    if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F) {
      return fail(path + ": the Callsign '" + settings.callsign + "' holds a character other than letters, digits and signs");
    }
  }
  // It holds references, so one loop checks both texts and writes each into settings.
  struct Coordinate {
    const char* name;
    const std::optional<std::string>& text;
    double limit;
    double& into;
  };
  for (const Coordinate& c : {Coordinate{"Latitude", latitude, 90, settings.latitude},
                              Coordinate{"Longitude", longitude, 180, settings.longitude}}) {
    if (!c.text) {
      return fail(path + " gives no " + c.name + " in [Station]; the station's position is needed to share frames");
    }
    const auto value = Number(*c.text);
    // The limit is inclusive: "-11.5755" as Longitude gives 11.5755, which is at most 180, so it
    // is stored, and 90 itself is accepted.
    if (!value || std::fabs(*value) > c.limit) {
      return fail(path + ": the " + c.name + " '" + *c.text + "' is not a number of degrees from -" +
              std::to_string(static_cast<int>(c.limit)) + " to " + std::to_string(static_cast<int>(c.limit)));
    }
    c.into = *value;
  }
  return loaded;
}

}  // namespace qb2
