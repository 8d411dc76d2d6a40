#include "window/screenshot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "window_fixtures.h"

namespace qb2 {
namespace {

TEST(Screenshot, PathRule) {
  struct Case {
    const char* lastFile;
    const char* imagePath;
    const char* path;
  } cases[] = {
      {"/d/logs/pass1.kss", "/opt/qb2view/", "/opt/qb2view/pass1.bmp"},
      {"/d/logs/pass1.kss", "/tools/", "/tools/pass1.bmp"},
      {"/d/logs/PASS1.KSS", "/tools/", "/tools/PASS1.KSS"},
      {"/d/logs/pass1.txt", "/tools/", "/tools/pass1.txt"},
      {"/d/logs/pass1.kss", "/home/ana/kss-shots/", "/home/ana/kss-shots/pass1.bmp"},  // folder keeps its name
      {"/d/logs/kss_pass.kss", "/tools/", "/tools/bmp_pass.bmp"},
      {"/d/logs/pass1", "/tools/", "/tools/p"},  // no "." at all: one character
      {"/d/logs/pass1.kss", "/tools/pics", "/tools/picspass1.bmp"},
      {"/d/logs/pass1.kss", "", "pass1.bmp"},
      {"", "/tools/", "/tools/"},
  };
  for (const Case& c : cases) EXPECT_EQ(ScreenshotPath(c.lastFile, c.imagePath), c.path) << c.lastFile;
  EXPECT_EQ(ConverterArguments("/a b/p.bmp"),
            (QStringList{"-out", "png", "-transpcolor", "240", "240", "240", "-colors", "256", "-quiet", "-D",
                         "/a b/p.bmp"}));
}

class ScreenshotWindowTest : public testing::Test, public test::WindowFixture {};

TEST_F(ScreenshotWindowTest, WritesTheClientAreaAndStartsTheConverter) {
  const QString log = Write("pass1.kss", test::TelemetryLog(3));
  Open(QStringList{log});
  W().Command1_Click();
  const QString picture = dir_.filePath("pass1.bmp");
  EXPECT_EQ(Text4()->text(), picture + " saved");
  const QImage image(picture, "BMP");
  EXPECT_EQ(image.size(), QSize(750, 669));
  EXPECT_EQ(image.pixelColor(2, 660), QColor(240, 240, 240));  // the window's background
  ASSERT_EQ(launched_.size(), 1u);
  EXPECT_EQ(launched_[0], QStringList{"nconvert"} + ConverterArguments(picture));
}

TEST_F(ScreenshotWindowTest, NothingIsClaimedThatWasNotWritten) {
  W().Command1_Click();  // no log loaded yet: the path is the folder itself
  EXPECT_EQ(Text4()->text(), dir_.path() + "/: cannot be written: no log file is loaded");

  // A log whose name holds no lower-case "kss", in the screenshot folder:
  // the picture would overwrite the log.
  const QString log = Write("PASS.KSS", test::TelemetryLog(2));
  Open(QStringList{log});
  W().Command1_Click();
  EXPECT_EQ(Text4()->text(), log + ": cannot be written: that is a loaded log file");
  QFile f(log);
  EXPECT_EQ(f.size(), static_cast<qint64>(test::TelemetryLog(2).size()));
  EXPECT_TRUE(launched_.empty());

  QTemporaryDir other;
  QWidget area;
  area.resize(20, 10);
  const ScreenshotOutcome missing = TakeScreenshot(area, "/d/pass.kss", {}, other.filePath("nope/"),
                                                   [](const QString&, const QStringList&) { return true; });
  EXPECT_FALSE(missing.saved);
  EXPECT_EQ(missing.status, other.filePath("nope/pass.bmp") + ": cannot be written: the folder does not exist");
}

TEST(Screenshot, ConverterOnThePathGetsEachArgumentSeparately) {
  QTemporaryDir dir;
  const QString record = dir.filePath("args.txt");
  QFile script(dir.filePath("nconvert"));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write(QString("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1.part'\nmv '%1.part' '%1'\n")
                   .arg(record)
                   .toUtf8());
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QByteArray oldPath = qgetenv("PATH");
  qputenv("PATH", dir.path().toUtf8() + ":" + oldPath);
  QWidget area;
  area.resize(30, 20);
  const QString imageFolder = dir.filePath("shots; rm -rf x/");
  QDir().mkpath(imageFolder);
  const ScreenshotOutcome out = TakeScreenshot(area, "/d/logs/pass $(id).kss", {}, imageFolder);
  qputenv("PATH", oldPath);
  ASSERT_TRUE(out.saved) << out.status.toStdString();
  for (int i = 0; i < 100 && !QFile::exists(record); ++i) QThread::msleep(50);
  QFile args(record);
  ASSERT_TRUE(args.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(args.readAll()),
            "-out\npng\n-transpcolor\n240\n240\n240\n-colors\n256\n-quiet\n-D\n" + imageFolder + "pass $(id).bmp\n");
  EXPECT_EQ(QImage(out.path).size(), QSize(30, 20));
}

}  // namespace
}  // namespace qb2
