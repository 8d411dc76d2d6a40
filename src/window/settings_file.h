// conf.ini: read once at start, never written. It may set the screenshot
// folder prefix and hide the screenshot button.
#pragma once

#include <string>
#include <string_view>

namespace qb2 {

struct StartupSettings {
  std::string imagePath;        // screenshot folder prefix, used exactly as written
  bool screenshotShown = true;  // the "S" button
  std::string refusal = {};     // why the first refused line was not used ("line 2: ..."); empty: none
};

// Applies the lines of a settings file. Lines end at CR LF, CR or LF; empty
// lines and lines starting with "#" are skipped; the key before the first "="
// and the value after it are trimmed of blanks (not tabs). Keys and the
// SCREENSHOT value are compared without regard to case; the IMAGE_PATH value
// keeps its case, since Linux file names have one. An IMAGE_PATH value that
// holds a control character would put it into file names: it is not used, and
// `refusal` says so.
void ApplySettingsText(std::string_view text, StartupSettings& settings);

// Reads the file at `path` if it can; a missing or unreadable file changes
// nothing and is not reported.
void ReadSettingsFile(const std::string& path, StartupSettings& settings);

}  // namespace qb2
