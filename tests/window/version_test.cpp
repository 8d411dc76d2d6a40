// The version CMake's project() gives appears alike in both programs'
// --version and in the about window; --help and --version need no display.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>

#include "window/about_window.h"

namespace qb2 {
namespace {

struct Outcome {
  int exitCode = -1;
  QString out;
  QString err;
};

// Runs a program with no display at all: a program that started Qt's window
// system here would fail.
Outcome RunWithoutDisplay(const QString& program, const QStringList& args) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
  p.setProcessEnvironment(env);
  p.start(program, args);
  if (!p.waitForFinished(30000)) return {};
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

const QString kVersion = QStringLiteral(QB2_PROJECT_VERSION);

TEST(Version, BothProgramsAndTheAboutWindowShowTheProjectVersion) {
  const Outcome view = RunWithoutDisplay(QStringLiteral(QB2VIEW_PATH), {QStringLiteral("--version")});
  EXPECT_EQ(view.exitCode, 0) << view.err.toStdString();
  EXPECT_EQ(view.out, "qb2view " + kVersion + "\n");
  const Outcome decode = RunWithoutDisplay(QStringLiteral(QB2DECODE_PATH), {QStringLiteral("--version")});
  EXPECT_EQ(decode.exitCode, 0) << decode.err.toStdString();
  EXPECT_EQ(decode.out, "qb2decode " + kVersion + "\n");

  Info about;
  QStringList lines;
  for (const QLabel* label : about.findChildren<QLabel*>()) {
    if (label->text().startsWith(QStringLiteral("Version "))) lines << label->text();
  }
  EXPECT_EQ(lines, QStringList{"Version " + kVersion + "    (14 December 2026)"});
}

TEST(Version, Qb2viewCommandLine) {
  struct Case {
    const char* name;
    QStringList args;
    int exitCode;
    QString out;  // the beginning of stdout
    QString err;
  };
  const Case cases[] = {
      {"help", {"--help"}, 0, "Usage: qb2view [LOGFILE...]\n", ""},
      {"short help", {"-h"}, 0, "Usage: qb2view [LOGFILE...]\n", ""},
      {"help after a log name", {"pass.kss", "--help"}, 0, "Usage: qb2view [LOGFILE...]\n", ""},
      {"version wins over what follows", {"--version", "--bogus"}, 0, "qb2view " + kVersion + "\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = RunWithoutDisplay(QStringLiteral(QB2VIEW_PATH), c.args);
    EXPECT_EQ(o.exitCode, c.exitCode);
    EXPECT_TRUE(o.out.startsWith(c.out)) << o.out.toStdString();
    EXPECT_EQ(o.err, c.err);
  }
}

// Without a display the arguments are still looked at: wrong usage is told as
// such (not an abort of Qt's), and a right one is told that a window needs a
// display.
TEST(Version, Qb2viewWithoutADisplay) {
  struct Case {
    const char* name;
    QStringList args;
    int exitCode;
    QString err;  // the beginning of stderr
  };
  const Case cases[] = {
      {"unknown option", {"--bogus"}, 2, "qb2view: unknown option --bogus\n\nUsage: qb2view [LOGFILE...]\n"},
      {"unknown option after a log", {"pass.kss", "--bogus=1"}, 2, "qb2view: unknown option --bogus\n\nUsage: "},
      {"a log", {"pass.kss"}, 1, "qb2view: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not set)\n"},
      {"nothing", {}, 1, "qb2view: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not set)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = RunWithoutDisplay(QStringLiteral(QB2VIEW_PATH), c.args);
    EXPECT_EQ(o.exitCode, c.exitCode);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(o.err.startsWith(c.err)) << o.err.toStdString();
  }
}

TEST(Version, Qb2viewRejectsAnUnknownOption) {
  // The window system is only started for this, so an offscreen one will do.
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(QB2VIEW_PATH), {QStringLiteral("--bogus")});
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 2);
  EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).startsWith("qb2view: unknown option --bogus\n\nUsage: qb2view"));
  EXPECT_EQ(p.readAllStandardOutput(), QByteArray());
}

}  // namespace
}  // namespace qb2
