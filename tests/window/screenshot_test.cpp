/*
 * Tests for screenshots: ScreenshotPath names the picture from the last log and the image folder,
 * and TakeScreenshot grabs a widget into that BMP. The BMP then goes to the nconvert converter
 * through a launcher, and the program writes the PNG itself when no converter is found.
 * ScreenshotText turns the outcome into the status line. Window tests use WindowFixture, whose
 * launcher records each launch in launched_ instead of running it.
 */
#include "window/screenshot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
  // The cases show the rule: only the log's file name is used, each lower-case "kss" in it becomes
  // "bmp", and imagePath is put in front as it stands, with no separator added; "/tools/pics" and
  // "pass1.bmp" give "/tools/picspass1.bmp".
  for (const Case& c : cases) EXPECT_EQ(ScreenshotPath(c.lastFile, c.imagePath), c.path) << c.lastFile;
  // The picture path stays one list element even with a space in it, so nothing splits it into
  // words.
  EXPECT_EQ(ConverterArguments("/a b/p.bmp"),
            (QStringList{"-out", "png", "-transpcolor", "240", "240", "240", "-colors", "256", "-quiet", "-D",
                         "/a b/p.bmp"}));
}

// WindowFixture uses its temporary dir_ as the program folder, so pictures from these tests land
// in dir_.
class ScreenshotWindowTest : public testing::Test, public test::WindowFixture {};

TEST_F(ScreenshotWindowTest, WritesTheClientAreaAndStartsTheConverter) {
  const QString log = Write("pass1.kss", test::TelemetryLog(3));
  Open(QStringList{log});
  W().Command1_Click();
  const QString picture = dir_.filePath("pass1.bmp");
  EXPECT_EQ(Text4()->text(), picture + " saved");
  const QImage image(picture, "BMP");
  // The BMP holds the whole client area at this size.
  EXPECT_EQ(image.size(), QSize(750, 669));
  // This background value is the one the converter arguments give after -transpcolor.
  EXPECT_EQ(image.pixelColor(2, 660), QColor(240, 240, 240));  // the window's background
  ASSERT_EQ(launched_.size(), 1u);
  EXPECT_EQ(launched_[0], QStringList{"nconvert"} + ConverterArguments(picture));
}

TEST_F(ScreenshotWindowTest, NothingIsClaimedThatWasNotWritten) {
  // With no log, the last file is empty and the path is the image folder alone.
  W().Command1_Click();  // no log loaded yet: the path is the folder itself
  EXPECT_EQ(Text4()->text(), dir_.path() + "/: cannot be written: no log file is loaded");

  // A log whose name holds no lower-case "kss", in the screenshot folder:
  // the picture would overwrite the log.
  const QString log = Write("PASS.KSS", test::TelemetryLog(2));
  Open(QStringList{log});
  W().Command1_Click();
  EXPECT_EQ(Text4()->text(), log + ": cannot be written: that is a loaded log file");
  QFile f(log);
  // An unchanged size shows that the log was not overwritten, and the empty launched_ shows that
  // the converter is not started after a refusal.
  EXPECT_EQ(f.size(), static_cast<qint64>(test::TelemetryLog(2).size()));
  EXPECT_TRUE(launched_.empty());

  QTemporaryDir other;
  QWidget area;
  area.resize(20, 10);
  // The empty list holds the loaded logs; the launcher claims success, so only the missing folder
  // can cause the failure.
  const ScreenshotOutcome missing = TakeScreenshot(area, "/d/pass.kss", {}, other.filePath("nope/"),
                                                   [](const QString&, const QStringList&) { return true; });
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(ScreenshotText(missing), other.filePath("nope/pass.bmp") + ": cannot be written: the folder does not exist");
}

// Without the converter the program writes the PNG itself: beside the BMP,
// named as the converter names it, with the BMP's pixels.
TEST(Screenshot, WithoutTheConverterThePngIsWrittenToo) {
  QTemporaryDir shots;
  QTemporaryDir noPrograms;  // a PATH on which no nconvert is found
  const QByteArray oldPath = qgetenv("PATH");
  // A PATH holding only an empty folder makes the default launcher fail, which forces the PNG
  // fallback.
  qputenv("PATH", noPrograms.path().toUtf8());
  QWidget area;
  area.resize(40, 30);
  QPalette red = area.palette();
  red.setColor(QPalette::Window, QColor(200, 10, 10));
  area.setPalette(red);
  area.setAutoFillBackground(true);
  const ScreenshotOutcome out = TakeScreenshot(area, "/d/logs/pass1.kss", {}, shots.path() + "/");
  // PATH is restored before any ASSERT, so a failure cannot leave it changed for later tests.
  qputenv("PATH", oldPath);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(ScreenshotText(out), shots.filePath("pass1.bmp") + " and pass1.png saved");
  const QImage bmp(shots.filePath("pass1.bmp"), "BMP");
  const QImage png(shots.filePath("pass1.png"), "PNG");
  ASSERT_EQ(png.size(), QSize(40, 30));
  // The two files load in different formats, so both are converted before their pixels are
  // compared.
  EXPECT_EQ(png.convertToFormat(QImage::Format_RGB32), bmp.convertToFormat(QImage::Format_RGB32));
  EXPECT_EQ(png.pixelColor(20, 15), QColor(200, 10, 10));

  struct Case {
    const char* picture;
    const char* png;
  } names[] = {{"/s/pass1.bmp", "/s/pass1.png"}, {"/s/PASS1.KSS", "/s/PASS1.png"},
               {"/s/p", "/s/p.png"},             {"/s.d/p", "/s.d/p.png"},
               {"/s/a.b.bmp", "/s/a.b.png"}};
  // Only a "." in the file name counts as an extension, which is replaced by ".png"; a name
  // without one, even in a dotted folder, just gains ".png".
  for (const Case& c : names) EXPECT_EQ(ConvertedPicturePath(c.picture), c.png) << c.picture;
}

TEST(Screenshot, PngNeverReplacesALoadedLogAndNamesKeepNoControlCharacters) {
  QTemporaryDir dir;
  const auto noConverter = [](const QString&, const QStringList&) { return false; };
  QWidget area;
  area.resize(20, 10);
  // A log named pass1.png in the screenshot folder stays as it is.
  QFile log(dir.filePath("pass1.png"));
  ASSERT_TRUE(log.open(QIODevice::WriteOnly));
  log.write("KISS");
  log.close();
  // Because pass1.png is listed as a loaded log, the fallback PNG is refused, while the BMP is
  // still saved and ok stays true.
  ScreenshotOutcome out = TakeScreenshot(area, "/d/pass1.kss", {dir.filePath("pass1.png")}, dir.path() + "/", noConverter);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(ScreenshotText(out), dir.filePath("pass1.bmp") + " saved; " + dir.filePath("pass1.png") +
                            ": cannot be written: that is a loaded log file");
  EXPECT_EQ(log.size(), 4);

  // The newline comes from the log name and is refused before any file is written.
  out = TakeScreenshot(area, "/d/pass\n1.kss", {}, dir.path() + "/", noConverter);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(ScreenshotText(out), dir.filePath("pass\n1.bmp") + ": cannot be written: the name holds a control character");
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("pass\n1.bmp")));
}

TEST(Screenshot, ConverterOnThePathGetsEachArgumentSeparately) {
  QTemporaryDir dir;
  const QString record = dir.filePath("args.txt");
  QFile script(dir.filePath("nconvert"));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  // The script writes each argument on its own line into a .part file and then renames it, so the
  // test never reads a half-written record.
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
  // The folder and log names hold shell syntax, and the record shows them unchanged.
  const ScreenshotOutcome out = TakeScreenshot(area, "/d/logs/pass $(id).kss", {}, imageFolder);
  qputenv("PATH", oldPath);
  ASSERT_TRUE(out.ok) << ScreenshotText(out).toStdString();
  // The converter runs on its own; the loop waits up to 100 × 50 ms = 5 s for its record.
  for (int i = 0; i < 100 && !QFile::exists(record); ++i) QThread::msleep(50);
  QFile args(record);
  ASSERT_TRUE(args.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(args.readAll()),
            "-out\npng\n-transpcolor\n240\n240\n240\n-colors\n256\n-quiet\n-D\n" + imageFolder + "pass $(id).bmp\n");
  const QString picture = imageFolder + "pass $(id).bmp";
  EXPECT_EQ(QImage(picture).size(), QSize(30, 20));
  EXPECT_EQ(ScreenshotText(out), picture + " saved");
  // When a converter is found, the program leaves the PNG to it.
  EXPECT_FALSE(QFileInfo::exists(imageFolder + "pass $(id).png"));  // the converter's to make
}

}  // namespace
}  // namespace qb2
