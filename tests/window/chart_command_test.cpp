// qb2view --chart: the chart written as a file without a window or display.
#include "window/chart_command.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "window_fixtures.h"

namespace qb2 {
namespace {

class ChartCommandTest : public testing::Test {
 protected:
  QTemporaryDir dir_;
  QString log_;

  void SetUp() override {
    // 12 records of QB-2A and QB-2B in turn; channel 12 counts 30..41.
    log_ = dir_.filePath("pass.kss");
    const test::Bytes bytes = test::TelemetryLog(12, 30, "2015-11-19", {1, 2});
    QFile f(log_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  }
  QString Path(const QString& name) const { return dir_.filePath(name); }
  ChartCommandOutcome Run(const QStringList& args) { return RunChartCommand(args, Path("conf.ini")); }
  QByteArray Read(const QString& name) const {
    QFile f(Path(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};

TEST_F(ChartCommandTest, WritesPngSvgAndPdfWithoutADisplay) {
  struct Case {
    QStringList args;
    QString file;
  } cases[] = {
      {{"--chart", "chart.png"}, "chart.png"},
      {{"--chart", "chart.svg", "--channel", "5", "--channel", "12", "--line", "--time"}, "chart.svg"},
      {{"--chart", "chart.pdf", "--size", "800x400"}, "chart.pdf"},
      {{"--size", "640x480", "--chart", "small.PNG"}, "small.PNG"},
      {{"--chart=equals.png", "--size=320x240", "--channel=12", "--satellite=QB-2A", "--line"}, "equals.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir_.path());
    p.start(QStringLiteral(QB2VIEW_PATH), c.args + QStringList{log_});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()), c.file + " has been written\n");
    EXPECT_EQ(p.readAllStandardError(), QByteArray());
  }
  EXPECT_EQ(QImage(Path("chart.png")).size(), QSize(1200, 600));
  EXPECT_EQ(QImage(Path("small.PNG")).size(), QSize(640, 480));
  EXPECT_EQ(QImage(Path("equals.png")).size(), QSize(320, 240));
  EXPECT_TRUE(Read("chart.pdf").startsWith("%PDF-"));
  // SVG keeps the texts: pane titles, statistics, satellites and time labels.
  const QByteArray svg = Read("chart.svg");
  for (const char* text : {">OBC Power Volts (V)<", ">CPU Reset Counts<",
                           ">min 30.00  max 41.00  mean 35.50  last 41.00  (12 records)<", ">QB-2A<", ">QB-2B<",
                           ">12:00:00<"}) {
    EXPECT_TRUE(svg.contains(text)) << text;
  }
}

TEST_F(ChartCommandTest, SatellitesAndLimitsChooseWhatIsShownAndCounted) {
  QFile limits(Path("my-limits.ini"));
  ASSERT_TRUE(limits.open(QIODevice::WriteOnly));
  limits.write("12 = 31 32 38 40\nnonsense\n");
  limits.close();
  const ChartCommandOutcome o = Run({"--chart", Path("a.svg"), "--channel", "12", "--satellite", "QB-2A", "--limits",
                                     Path("my-limits.ini"), log_});
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.err, "qb2view: " + Path("my-limits.ini") + ": line 2: no \"=\" after the channel\n");
  // QB-2A's records: 30, 32 .. 40.
  EXPECT_TRUE(Read("a.svg").contains(">min 30.00  max 40.00  mean 35.00  last 40.00  (6 records)  1 red, 1 amber<"));
  // limits.ini beside conf.ini is the default.
  QFile::rename(Path("my-limits.ini"), Path("limits.ini"));
  EXPECT_EQ(Run({"--chart", Path("b.svg"), "--channel", "12", log_}).exitCode, 0);
  EXPECT_TRUE(Read("b.svg").contains("(12 records)  2 red, 3 amber<"));
}

TEST_F(ChartCommandTest, FailuresExitOneAndWrongUsageTwo) {
  const QString usage = "\n\nUsage: qb2view --chart FILE [--channel N]...";
  struct Case {
    const char* name;
    QStringList args;
    int exitCode;
    QString err;  // the beginning of what is said
  } cases[] = {
      {"unknown channel", {"--chart", "x.png", "--channel", "72", "L"}, 2,
       "qb2view: --channel 72: a channel is a number from 0 to 71" + usage},
      {"channel not a number", {"--chart", "x.png", "--channel", "5a", "L"}, 2,
       "qb2view: --channel 5a: a channel is a number from 0 to 71" + usage},
      {"fifth channel", {"--chart", "x.png", "--channel", "1", "--channel", "2", "--channel", "3", "--channel", "4", "--channel", "5", "L"}, 2,
       "qb2view: --channel 5: at most 4 channels are charted" + usage},
      {"unknown satellite", {"--chart", "x.png", "--satellite", "QB-2E", "L"}, 2,
       "qb2view: --satellite QB-2E: a satellite is QB-2A, QB-2B, QB-2C or QB-2D" + usage},
      {"unknown extension", {"--chart", "x.gif", "L"}, 2,
       "qb2view: --chart x.gif: the file name must end in .png, .svg or .pdf" + usage},
      {"bad size", {"--chart", "x.png", "--size", "12x", "L"}, 2,
       "qb2view: --size 12x: a size is WIDTHxHEIGHT in pixels, from 200x150 to 10000x10000" + usage},
      {"no log", {"--chart", "x.png"}, 2, "qb2view: no LOGFILE to chart" + usage},
      {"unknown option", {"--chart", "x.png", "--bars", "L"}, 2, "qb2view: unknown option --bars" + usage},
      {"missing value", {"L", "--chart"}, 2, "qb2view: --chart needs a value" + usage},
      {"value of a switch", {"--chart", "x.png", "--time=yes", "L"}, 2, "qb2view: --time takes no value" + usage},
      {"attached value", {"--chart=x.png", "--channel=72", "L"}, 2,
       "qb2view: --channel 72: a channel is a number from 0 to 71" + usage},
      {"unknown option with a value", {"--chart=x.png", "--bars=1", "L"}, 2, "qb2view: unknown option --bars" + usage},
      {"missing log", {"--chart", "x.png", "missing.kss"}, 1,
       "qb2view: missing.kss: cannot be opened: No such file or directory\n"},
      {"missing folder", {"--chart", "no/such/x.png", "L"}, 1,
       "qb2view: no/such/x.png: cannot be written: the folder does not exist\n"},
      {"missing limits", {"--chart", "x.png", "--limits", "none.ini", "L"}, 1,
       "qb2view: none.ini: cannot be read: No such file or directory\n"},
  };
  const QString cwd = QDir::currentPath();
  QDir::setCurrent(dir_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList args = c.args;
    args.replaceInStrings(QRegularExpression("^L$"), log_);
    const ChartCommandOutcome o = Run(args);
    EXPECT_EQ(o.exitCode, c.exitCode);
    EXPECT_TRUE(o.err.startsWith(c.err)) << o.err.toStdString();
    EXPECT_EQ(o.out, "");
  }
  // Nothing was written, not even a part.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"pass.kss"});
  QDir::setCurrent(cwd);
}

TEST(ChartCommand, ProposedNames) {
  EXPECT_EQ(ProposedChartPath("/logs/pass.2015.kss", {5}), "/logs/pass.2015-ch5.png");
  EXPECT_EQ(ProposedChartPath("/logs/pass", {5, 12, 1}), "/logs/pass-ch5-ch12-ch1.png");
  EXPECT_EQ(ProposedChartPath("", {7}), "chart-ch7.png");
}

}  // namespace
}  // namespace qb2
