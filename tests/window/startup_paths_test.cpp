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
  const UserFolders user{QStringLiteral("/home/ana/.config/qb2view"), QStringLiteral("/home/ana/Pictures"),
                         {QStringLiteral("/etc/xdg/qb2view")}};
  const auto writable = [](const QString&) { return true; };
  const auto readOnly = [](const QString&) { return false; };

  StartupPaths p = FindStartupPaths(program.path(), user, writable);
  EXPECT_EQ(p.settingsFile, "/home/ana/.config/qb2view/conf.ini");
  EXPECT_EQ(p.imagePath, program.path() + "/");

  p = FindStartupPaths(program.path(), user, readOnly);
  EXPECT_EQ(p.settingsFile, "/home/ana/.config/qb2view/conf.ini");
  EXPECT_EQ(p.imagePath, "/home/ana/Pictures/");

  WriteFile(program.filePath("conf.ini"), "");  // even an empty file beside the program wins
  p = FindStartupPaths(program.path(), user, writable);
  EXPECT_EQ(p.settingsFile, program.filePath("conf.ini"));
  EXPECT_EQ(p.imagePath, program.path() + "/");
  // ... but not beside an installed program.
  p = FindStartupPaths(program.path(), user, readOnly);
  EXPECT_EQ(p.settingsFile, "/home/ana/.config/qb2view/conf.ini");
  EXPECT_EQ(p.imagePath, "/home/ana/Pictures/");

  // Without a home: no settings file, and screenshots nowhere better than the
  // program's folder (where the write is refused with its reason).
  p = FindStartupPaths(QStringLiteral("/opt/x"), UserFolders{}, readOnly);
  EXPECT_EQ(p.settingsFile, "");
  EXPECT_EQ(p.imagePath, "/opt/x/");
}

// Where settings files are looked for, in order: what decides is whether the
// program's folder is a system folder.
TEST(SettingsFolders, BesideTheProgramOrInTheXdgFolders) {
  const UserFolders user{QStringLiteral("/home/ana/.config/qb2view"), QStringLiteral("/home/ana/Pictures"),
                         {QStringLiteral("/etc/xdg/qb2view"), QStringLiteral("/usr/local/etc/xdg/qb2view")}};
  const QStringList xdg{"/home/ana/.config/qb2view", "/etc/xdg/qb2view", "/usr/local/etc/xdg/qb2view"};
  struct Case {
    const char* programFolder;
    bool writable;  // as root sees /usr/bin
    QStringList folders;
  } cases[] = {
      {"/home/ana/qb2view/build", true, {"/home/ana/qb2view/build", "/home/ana/.config/qb2view"}},
      {"/opt/qb2view", true, {"/opt/qb2view", "/home/ana/.config/qb2view"}},
      {"/opt/qb2view", false, xdg},
      {"/usr/bin", true, xdg},
      {"/usr/local/bin", true, xdg},
      {"/usr/bin/../bin", true, xdg},
      {"/usr", true, xdg},
      {"/usrlocal/bin", true, {"/usrlocal/bin", "/home/ana/.config/qb2view"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.programFolder);
    const auto writable = [&c](const QString&) { return c.writable; };
    EXPECT_EQ(IsSystemProgramFolder(c.programFolder, writable), c.folders == xdg);
    EXPECT_EQ(SettingsFolders(c.programFolder, user, writable), c.folders);
  }

  QTemporaryDir root;
  const QStringList folders{root.filePath("a"), root.filePath("b"), root.filePath("c")};
  EXPECT_EQ(FindSettingsFile(folders, "conf.ini"), "");
  WriteFile(root.filePath("c/conf.ini"), "");
  EXPECT_EQ(FindSettingsFile(folders, "conf.ini"), root.filePath("c/conf.ini"));
  WriteFile(root.filePath("b/conf.ini"), "");
  EXPECT_EQ(FindSettingsFile(folders, "conf.ini"), root.filePath("b/conf.ini"));
  EXPECT_EQ(FindSettingsFile(folders, "limits.ini"), "");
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
    savedConfigDirs_ = qgetenv("XDG_CONFIG_DIRS");
    hadConfigDirs_ = qEnvironmentVariableIsSet("XDG_CONFIG_DIRS");
    qputenv("HOME", home_.path().toUtf8());
    qunsetenv("XDG_CONFIG_HOME");
    // The machine's own /etc/xdg/qb2view must not reach the tests.
    qputenv("XDG_CONFIG_DIRS", home_.filePath("no-system-config").toUtf8());
  }
  void TearDown() override {
    qputenv("HOME", savedHome_);
    Restore("XDG_CONFIG_HOME", hadConfig_, savedConfig_);
    Restore("XDG_CONFIG_DIRS", hadConfigDirs_, savedConfigDirs_);
  }
  static void Restore(const char* name, bool had, const QByteArray& value) {
    if (had) {
      qputenv(name, value);
    } else {
      qunsetenv(name);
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
  QByteArray savedConfigDirs_;
  bool hadConfigDirs_ = false;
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

// An installed program reads $XDG_CONFIG_HOME/qb2view/conf.ini, then each
// folder of $XDG_CONFIG_DIRS, and never the conf.ini in its own folder.
TEST_F(InstalledWindowTest, InstalledProgramReadsTheXdgFoldersOnly) {
  WriteFile(program_.filePath("conf.ini"), "SCREENSHOT = no\r\n");
  EXPECT_TRUE(ScreenshotShown(*Start(false)));

  QTemporaryDir system1, system2;
  qputenv("XDG_CONFIG_DIRS", (system1.path() + ":" + system2.path()).toUtf8());
  WriteFile(system2.filePath("qb2view/conf.ini"), "SCREENSHOT = no\n");  // LF, as /etc files are written
  EXPECT_FALSE(ScreenshotShown(*Start(false)));
  WriteFile(system1.filePath("qb2view/conf.ini"), "SCREENSHOT = yes\n");
  EXPECT_TRUE(ScreenshotShown(*Start(false)));  // the first system folder wins
  WriteFile(home_.filePath(".config/qb2view/conf.ini"), "# mine\nscreenshot = no\n");
  EXPECT_FALSE(ScreenshotShown(*Start(false)));  // the user's own file comes first
}

// A path value with a control character is not used, and the status line says so.
TEST_F(InstalledWindowTest, RefusedSettingIsToldOnTheStatusLine) {
  const QString conf = home_.filePath(".config/qb2view/conf.ini");
  WriteFile(conf, "SCREENSHOT = yes\nIMAGE_PATH = /srv/shots\x1b/\n");
  QDir(home_.path()).mkdir(QStringLiteral("Pictures"));
  auto w = Start(false);
  EXPECT_EQ(Status(*w), conf + ": line 2: the IMAGE_PATH value holds a control character and is not used");
  w->Command1_Click();
  EXPECT_EQ(Status(*w), home_.filePath("Pictures") + "/: cannot be written: no log file is loaded");
}

TEST_F(InstalledWindowTest, ScreenshotsGoToThePicturesFolderWhereTheProgramFolderIsReadOnly) {
  log_ = logs_.filePath("pass1.kss");
  const test::Bytes bytes = test::TelemetryLog(3);
  WriteFile(log_, QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
  QDir(home_.path()).mkdir(QStringLiteral("Pictures"));

  auto w = Start(false);
  test::WaitForOpen(*w, [&] { w->MenuFileOpen_Click(); });
  w->Command1_Click();
  const QString picture = home_.filePath("Pictures/pass1.bmp");
  EXPECT_EQ(Status(*w), picture + " saved");
  EXPECT_TRUE(QFileInfo::exists(picture));
  EXPECT_FALSE(QFileInfo::exists(program_.filePath("pass1.bmp")));

  // Writable: beside the program, as before.
  w = Start(true);
  test::WaitForOpen(*w, [&] { w->MenuFileOpen_Click(); });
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
