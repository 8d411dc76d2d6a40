// conf.ini next to the program: read once at start, never written. It may set
// the screenshot folder prefix and hide the screenshot button.
#pragma once

#include <string>
#include <string_view>

namespace qb2 {

struct StartupSettings {
  std::string imagePath;        // screenshot folder prefix, used exactly as written
  bool screenshotShown = true;  // the "S" button
};

// Applies the lines of a settings file. Lines end at CR or CR LF (an LF alone
// does not end one); empty lines and lines starting with "#" are skipped; the
// key before the first "=" and the value after it are trimmed of blanks (not
// tabs). Keys and the SCREENSHOT value are compared without regard to case;
// the IMAGE_PATH value keeps its case, since Linux file names have one.
void ApplySettingsText(std::string_view text, StartupSettings& settings);

// Reads the file at `path` if it can; a missing or unreadable file changes
// nothing and is not reported.
void ReadSettingsFile(const std::string& path, StartupSettings& settings);

}  // namespace qb2
