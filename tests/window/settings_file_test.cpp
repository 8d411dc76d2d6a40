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
      // LF alone ends no line: the whole file is one line, key before its first "=".
      {"IMAGE_PATH = /a/\nSCREENSHOT = NO\n", true, "/a/\nSCREENSHOT = NO\n"},
      {"", true, "/prog/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    StartupSettings s{"/prog/", true};
    ApplySettingsText(c.text, s);
    EXPECT_EQ(s.screenshotShown, c.shown);
    EXPECT_EQ(s.imagePath, c.imagePath);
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
