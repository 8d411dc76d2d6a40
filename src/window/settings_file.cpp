/*
 * Parses conf.ini text into StartupSettings line by line and changes only the fields of the keys
 * it knows. ApplySettingsText splits and numbers the lines, ApplyLine trims and matches each key,
 * and ReadSettingsFile only loads the bytes. Fields keep the values passed in for keys the text
 * does not name. A later line with the same key overrides an earlier one, except for a refused
 * IMAGE_PATH.
 */
#include "window/settings_file.h"

#include <fstream>
#include <sstream>

namespace qb2 {
namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) {
    // Only ASCII letters change, so the comparison does not depend on the locale and bytes of
    // other scripts pass through unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

// C0 controls, DEL, and the C1 controls as UTF-8 spells them.
bool HoldsControlCharacter(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // The check i + 1 < size keeps a lone 0xC2 at the end from being read past.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

void ApplyLine(std::string_view line, int number, StartupSettings& settings) {
  // Only a "#" in the first column marks a comment.
  if (line.empty() || line.front() == '#') return;
  // The first "=" splits the line, so a value may hold "=" itself: "a=b=c" gives the value "b=c".
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  const std::string key = Upper(TrimBlanks(line.substr(0, eq)));
  const std::string_view value = TrimBlanks(line.substr(eq + 1));
  if (key == "IMAGE_PATH") {
    if (HoldsControlCharacter(value)) {
      // Only the first refusal is kept with its line number. A refused value leaves any earlier
      // IMAGE_PATH in place.
      if (settings.refusal.empty()) {
        settings.refusal = "line " + std::to_string(number) +
                           ": the IMAGE_PATH value holds a control character and is not used";
      }
      return;
    }
    settings.imagePath = std::string(value);
  } else if (key == "SCREENSHOT") {
    // Any value other than YES, in any case, hides the button, for example "no", "1" or an empty
    // value.
    settings.screenshotShown = Upper(value) == "YES";
  }
  // HEXFILE is accepted and changes nothing; other keys are ignored.
}

}  // namespace

void ApplySettingsText(std::string_view text, StartupSettings& settings) {
  std::size_t start = 0;
  int number = 1;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      ApplyLine(text.substr(start), number, settings);
      return;
    }
    ApplyLine(text.substr(start, end - start), number, settings);
    start = end + 1;
    // CR LF counts as one line end, which keeps refusal line numbers right; "a\r\r\nb" is three
    // lines, the middle one empty.
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    ++number;
  }
}

void ReadSettingsFile(const std::string& path, StartupSettings& settings) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return;
  std::ostringstream text;
  text << file.rdbuf();
  // After a read error nothing is applied, not even the part already read.
  if (!file.bad()) ApplySettingsText(text.str(), settings);
}

}  // namespace qb2
