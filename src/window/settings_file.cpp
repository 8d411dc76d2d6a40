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
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

void ApplyLine(std::string_view line, StartupSettings& settings) {
  if (line.empty() || line.front() == '#') return;
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  const std::string key = Upper(TrimBlanks(line.substr(0, eq)));
  const std::string_view value = TrimBlanks(line.substr(eq + 1));
  if (key == "IMAGE_PATH") {
    settings.imagePath = std::string(value);
  } else if (key == "SCREENSHOT") {
    settings.screenshotShown = Upper(value) == "YES";
  }
  // HEXFILE is accepted and changes nothing; other keys are ignored.
}

}  // namespace

void ApplySettingsText(std::string_view text, StartupSettings& settings) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t cr = text.find('\r', start);
    if (cr == std::string_view::npos) {
      ApplyLine(text.substr(start), settings);
      return;
    }
    ApplyLine(text.substr(start, cr - start), settings);
    start = cr + 1;
    if (start < text.size() && text[start] == '\n') ++start;
  }
}

void ReadSettingsFile(const std::string& path, StartupSettings& settings) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return;
  std::ostringstream text;
  text << file.rdbuf();
  if (!file.bad()) ApplySettingsText(text.str(), settings);
}

}  // namespace qb2
