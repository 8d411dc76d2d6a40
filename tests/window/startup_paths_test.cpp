// Where conf.ini is read from and where screenshots go by default: beside the
// program when it is there and writable, else in the user's own folders.
#include "window/startup_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <memory>

#include <unistd.h>

#include "window/main_window.h"
#include "window_fixtures.h"

namespace qb2 {
namespace {

void WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(bytes);
}

TEST(FindStartupPaths, ProgramFolderFirstThenTheUsersFolders) {
  QTemporaryDir program;
  const UserFolders user{QStringLiteral("/home/ana/.config/qb2view"), QStringLiteral("/home/ana/Pictures")};
  const auto writable = [](const QString&) { return true; };
  const auto readOnly = [](const QString&) { return false; };

  StartupPaths p = FindStartupPaths(program.path(), user, writable);
  EXPECT_EQ(p.settingsFile, "/home/ana/.config/qb2view/conf.ini");
  EXPECT_EQ(p.imagePath, program.path() + "/");

  p = FindStartupPaths(program.path(), user, readOnly);
  EXPECT_EQ(p.settingsFile, "/home/ana/.config/qb2view/conf.ini");
  EXPECT_EQ(p.imagePath, "/home/ana/Pictures/");

  WriteFile(program.filePath("conf.ini"), "");  // even an empty file beside the program wins
  p = FindStartupPaths(program.path(), user, readOnly);
  EXPECT_EQ(p.settingsFile, program.filePath("conf.ini"));
  EXPECT_EQ(p.imagePath, "/home/ana/Pictures/");

  // Without a home there is nothing better than the program's folder.
  p = FindStartupPaths(QStringLiteral("/opt/x"), UserFolders{}, readOnly);
  EXPECT_EQ(p.settingsFile, "/opt/x/conf.ini");
  EXPECT_EQ(p.imagePath, "/opt/x/");
}

TEST(CanWriteFolder, AsTheUserRunningSeesIt) {
  QTemporaryDir dir;
  EXPECT_TRUE(CanWriteFolder(dir.path()));
  EXPECT_FALSE(CanWriteFolder(dir.filePath("missing")));
  WriteFile(dir.filePath("file"), "x");
  EXPECT_FALSE(CanWriteFolder(dir.filePath("file")));
  QDir().mkdir(dir.filePath("ro"));
  QFile::setPermissions(dir.filePath("ro"), QFile::ReadOwner | QFile::ExeOwner);
  if (::geteuid() == 0) {
    EXPECT_TRUE(CanWriteFolder(dir.filePath("ro")));  // root may write there, so screenshots may too
  } else {
    EXPECT_FALSE(CanWriteFolder(dir.filePath("ro")));
  }
  QFile::setPermissions(dir.filePath("ro"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A window started from a program folder under a temporary HOME, so that
// QStandardPaths answers with folders the test owns.
class InstalledWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedHome_ = qgetenv("HOME");
    savedConfig_ = qgetenv("XDG_CONFIG_HOME");
    hadConfig_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("HOME", home_.path().toUtf8());
    qunsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    qputenv("HOME", savedHome_);
    if (hadConfig_) {
      qputenv("XDG_CONFIG_HOME", savedConfig_);
    } else {
      qunsetenv("XDG_CONFIG_HOME");
    }
  }

  std::unique_ptr<Form1> Start(bool programFolderWritable) {
    Form1Options options;
    options.programFolder = program_.path();
    options.openDialog = [this]() -> std::optional<QStringList> { return QStringList{log_}; };
    options.launcher = [](const QString&, const QStringList&) { return true; };
    options.folderWritable = [programFolderWritable](const QString&) { return programFolderWritable; };
    return std::make_unique<Form1>(options);
  }
  static bool ScreenshotShown(Form1& w) { return !w.findChild<QPushButton*>(QStringLiteral("Command1"))->isHidden(); }
  static QString Status(Form1& w) { return w.findChild<QLineEdit*>(QStringLiteral("Text4"))->text(); }

  QTemporaryDir home_;
  QTemporaryDir program_;
  QTemporaryDir logs_;
  QString log_;
  QByteArray savedHome_;
  QByteArray savedConfig_;
  bool hadConfig_ = false;
};

TEST_F(InstalledWindowTest, SettingsFileSearchOrder) {
  const QByteArray hide = "SCREENSHOT = no\r\n";
  EXPECT_TRUE(ScreenshotShown(*Start(true)));  // no file anywhere: the defaults

  WriteFile(home_.filePath(".config/qb2view/conf.ini"), hide);
  EXPECT_FALSE(ScreenshotShown(*Start(true)));  // ~/.config/qb2view/conf.ini

  QTemporaryDir xdg;
  qputenv("XDG_CONFIG_HOME", xdg.path().toUtf8());
  EXPECT_TRUE(ScreenshotShown(*Start(true)));  // $XDG_CONFIG_HOME replaces ~/.config, which is not read
  WriteFile(xdg.filePath("qb2view/conf.ini"), "IMAGE_PATH = /srv/shots/\r\n" + hide);
  auto w = Start(true);
  EXPECT_FALSE(ScreenshotShown(*w));
  w->Command1_Click();  // no log yet: the status names the folder the picture would go to
  EXPECT_EQ(Status(*w), "/srv/shots/: cannot be written: no log file is loaded");

  WriteFile(program_.filePath("conf.ini"), "SCREENSHOT = yes\r\n");
  EXPECT_TRUE(ScreenshotShown(*Start(true)));  // the program's folder comes first
}

TEST_F(InstalledWindowTest, ScreenshotsGoToThePicturesFolderWhereTheProgramFolderIsReadOnly) {
  log_ = logs_.filePath("pass1.kss");
  const test::Bytes bytes = test::TelemetryLog(3);
  WriteFile(log_, QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
  QDir(home_.path()).mkdir(QStringLiteral("Pictures"));

  auto w = Start(false);
  w->MenuFileOpen_Click();
  w->Command1_Click();
  const QString picture = home_.filePath("Pictures/pass1.bmp");
  EXPECT_EQ(Status(*w), picture + " saved");
  EXPECT_TRUE(QFileInfo::exists(picture));
  EXPECT_FALSE(QFileInfo::exists(program_.filePath("pass1.bmp")));

  // Writable: beside the program, as before.
  w = Start(true);
  w->MenuFileOpen_Click();
  w->Command1_Click();
  EXPECT_EQ(Status(*w), program_.filePath("pass1.bmp") + " saved");

  // No pictures folder: the home folder, rather than a folder that is not there.
  QDir(home_.filePath("Pictures")).removeRecursively();
  w = Start(false);
  w->Command1_Click();
  EXPECT_EQ(Status(*w), home_.path() + "/: cannot be written: no log file is loaded");
}

}  // namespace
}  // namespace qb2
