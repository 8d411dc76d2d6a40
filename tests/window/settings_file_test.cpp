#include "window/settings_file.h"

#include <gtest/gtest.h>

namespace qb2 {
namespace {

TEST(SettingsFile, LinesAndTheirEffect) {
  struct Case {
    const char* text;
    bool shown;
    const char* imagePath;
  } cases[] = {
      {"screenshot=yes", true, "/prog/"},
      {"SCREENSHOT = YES", true, "/prog/"},
      {"   Screenshot=Yes   ", true, "/prog/"},
      {"SCREENSHOT = NO", false, "/prog/"},
      {"SCREENSHOT = Y", false, "/prog/"},
      {"SCREENSHOT = 1", false, "/prog/"},
      {"SCREENSHOT =", false, "/prog/"},
      {"SCREENSHOT = \tYES", false, "/prog/"},  // tabs are not blanks
      {"SCREENSHOT", true, "/prog/"},
      {"#SCREENSHOT = NO", true, "/prog/"},
      {" #SCREENSHOT = NO", true, "/prog/"},
      {"= NO", true, "/prog/"},
      {"HEXFILE = whatever", true, "/prog/"},
      {"IMAGE_PATH = /home/ana/shots=b/", true, "/home/ana/shots=b/"},
      {"image_path = /home/ana/Shots/", true, "/home/ana/Shots/"},  // Linux paths keep their case
      {"IMAGE_PATH = /home/ana/pics", true, "/home/ana/pics"},
      {"IMAGE_PATH =", true, ""},
      {"SCREENSHOT = NO\rSCREENSHOT = yes", true, "/prog/"},      // the later line decides
      {"SCREENSHOT = yes\r\nSCREENSHOT = no\r\n", false, "/prog/"},
      {"# shots\r\nIMAGE_PATH = /d/shots/\r\nSCREENSHOT = yes", true, "/d/shots/"},
      // A Linux editor's LF ends a line as well, and so does a lone CR.
      {"IMAGE_PATH = /a/\nSCREENSHOT = NO\n", false, "/a/"},
      {"# shots\nimage_path = /b/\r\nSCREENSHOT = no\rscreenshot = yes\n", true, "/b/"},
      {"IMAGE_PATH = /a/\n\n\nIMAGE_PATH = /c/", true, "/c/"},
      {"", true, "/prog/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    StartupSettings s{"/prog/", true};
    ApplySettingsText(c.text, s);
    EXPECT_EQ(s.screenshotShown, c.shown);
    EXPECT_EQ(s.imagePath, c.imagePath);
    EXPECT_EQ(s.refusal, "");
  }
}

// No file name gets a control character from the settings: such a value is
// not used, and the first refused line is named.
TEST(SettingsFile, ControlCharacterInAPathIsRefused) {
  struct Case {
    std::string text;
    const char* imagePath;
    const char* refusal;
  } cases[] = {
      {"IMAGE_PATH = /a/\tb/", "/prog/", "line 1: the IMAGE_PATH value holds a control character and is not used"},
      {"\tIMAGE_PATH = /a/", "/prog/", ""},  // the key is "\tIMAGE_PATH", no key of ours
      {"# x\nIMAGE_PATH = /ok/\r\nIMAGE_PATH = /a\x1b[0m/\nIMAGE_PATH = /b\x7f/", "/ok/",
       "line 3: the IMAGE_PATH value holds a control character and is not used"},
      {std::string("IMAGE_PATH = /a\0b/", 19), "/prog/",
       "line 1: the IMAGE_PATH value holds a control character and is not used"},
      {"IMAGE_PATH = /a\xc2\x85" "b/", "/prog/", "line 1: the IMAGE_PATH value holds a control character and is not used"},
      {"IMAGE_PATH = /caf\xc3\xa9/", "/caf\xc3\xa9/", ""},  // UTF-8 letters are welcome
      {"SCREENSHOT = \tYES\nIMAGE_PATH = /x/", "/x/", ""},  // only path values become file names
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    StartupSettings s{"/prog/", true};
    ApplySettingsText(c.text, s);
    EXPECT_EQ(s.imagePath, c.imagePath);
    EXPECT_EQ(s.refusal, c.refusal);
  }
}

TEST(SettingsFile, MissingFileChangesNothing) {
  StartupSettings s{"/prog/", true};
  ReadSettingsFile("/nonexistent/qb2/conf.ini", s);
  EXPECT_EQ(s.imagePath, "/prog/");
  EXPECT_TRUE(s.screenshotShown);
}

}  // namespace
}  // namespace qb2
