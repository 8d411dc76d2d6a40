// qb2view --chart: the chart written as a file without a window or display.
#include "window/chart_command.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>

#include "window_fixtures.h"

namespace qb2 {
namespace {

// Each test gets a fresh temporary folder holding one telemetry log. Run executes the chart
// command inside this process with conf.ini pointed into that folder, so a limits.ini beside it is
// looked for there too.
class ChartCommandTest : public testing::Test {
 protected:
  // The folder and everything in it are removed when the fixture is destroyed, so no test sees
  // another's files.
  QTemporaryDir dir_;
  QString log_;

  void SetUp() override {
    // 12 records of QB-2A and QB-2B in turn; channel 12 counts 30..41.
    log_ = dir_.filePath("pass.kss");
    const test::Bytes bytes = test::TelemetryLog(12, 30, "2015-11-19", {1, 2});
    QFile f(log_);
    // A fatal failure here stops SetUp, and gtest then skips the test body.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The result of the write is not checked. The file closes when f leaves scope, so the bytes
    // are on disk before the test body reads the log.
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  }
  QString Path(const QString& name) const { return dir_.filePath(name); }
  // The outcome carries the exit code and the stdout and stderr text. No child process is started,
  // so the environment stays as it is.
  ChartCommandOutcome Run(const QStringList& args) { return RunChartCommand(args, Path("conf.ini")); }
  // A missing or unreadable file reads as empty, so comparisons fail instead of the test stopping.
  QByteArray Read(const QString& name) const {
    QFile f(Path(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};

// The built binary runs as a child process. The cases cover separate and attached option values,
// options before --chart, and an upper-case extension.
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
    // QT_QPA_PLATFORM is removed along with the display variables, so the program must pick a
    // platform that needs no display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
    p.setProcessEnvironment(env);
    // Relative output names such as chart.png are written into the temporary folder, where Path
    // finds them afterwards.
    p.setWorkingDirectory(dir_.path());
    // The log path always comes last, after every option.
    p.start(QStringLiteral(QB2VIEW_PATH), c.args + QStringList{log_});
    // The wait is 30000 ms, so a hang fails the case instead of blocking the run.
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()), c.file + " has been written\n");
    EXPECT_EQ(p.readAllStandardError(), QByteArray());
  }
  // chart.png was written without --size, so 1200x600 is what the program writes when no size is
  // given.
  EXPECT_EQ(QImage(Path("chart.png")).size(), QSize(1200, 600));
  EXPECT_EQ(QImage(Path("small.PNG")).size(), QSize(640, 480));
  EXPECT_EQ(QImage(Path("equals.png")).size(), QSize(320, 240));
  EXPECT_TRUE(Read("chart.pdf").startsWith("%PDF-"));
  // SVG keeps the texts: pane titles, statistics, satellites and time labels.
  const QByteArray svg = Read("chart.svg");
  // Channel 12 counts 30..41 over 12 records: min 30, max 41, last 41, and mean (30+41)/2 = 35.50.
  for (const char* text : {">OBC Power Volts (V)<", ">CPU Reset Counts<",
                           ">min 30.00  max 41.00  mean 35.50  last 41.00  (12 records)<", ">QB-2A<", ">QB-2B<",
                           ">12:00:00<"}) {
    EXPECT_TRUE(svg.contains(text)) << text;
  }
}

// A bad line in the limits file is reported but does not fail the run, and the good line still
// colours and counts values.
TEST_F(ChartCommandTest, SatellitesAndLimitsChooseWhatIsShownAndCounted) {
  QFile limits(Path("my-limits.ini"));
  ASSERT_TRUE(limits.open(QIODevice::WriteOnly));
  // Of QB-2A's six values only 30 counts red and only 40 counts amber. Over all twelve values, 30
  // and 41 are red, and 31, 39 and 40 are amber, matching the box colours in the window test.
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
  // No --limits is given here, so the renamed default file is the one read.
  EXPECT_EQ(Run({"--chart", Path("b.svg"), "--channel", "12", log_}).exitCode, 0);
  EXPECT_TRUE(Read("b.svg").contains("(12 records)  2 red, 3 amber<"));
}

// Wrong arguments exit 2 with the usage text after the message. A failure while reading or writing
// exits 1 with a single line and no usage.
TEST_F(ChartCommandTest, FailuresExitOneAndWrongUsageTwo) {
  // Only the opening of the usage text is compared, because err is checked with startsWith.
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
  // Relative names such as x.png, missing.kss and none.ini resolve inside the temporary folder.
  // The previous directory is restored after the loop.
  QDir::setCurrent(dir_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList args = c.args;
    // Every argument that is exactly L becomes the log's path. The anchors leave any argument that
    // merely contains L alone.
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

// A chart over one of its logs or over its limits file, however it is named,
// is refused before anything is read, with the refusal of an output over a log.
TEST_F(ChartCommandTest, NeverReplacesALogOrTheLimitsFile) {
  // The log's bytes are kept to prove that no case changed it.
  const QByteArray log = Read("pass.kss");
  // pass.png holds a log under an image name. The first case loads it as the log and also names it
  // as the output.
  ASSERT_TRUE(QFile::copy(log_, Path("pass.png")));
  QFile limits(Path("limits.ini"));  // the default limits file, beside conf.ini
  ASSERT_TRUE(limits.open(QIODevice::WriteOnly));
  limits.write("12 = 31 32 38 40\n");
  limits.close();
  // named.svg holds limits text and is passed both as --limits and as the output in the fourth
  // case.
  QFile::copy(Path("limits.ini"), Path("named.svg"));
  // The refusal has to hold through symbolic links, both to a log and to the limits file.
  ASSERT_TRUE(QFile::link(log_, Path("link.pdf")));
  ASSERT_TRUE(QFile::link(Path("limits.ini"), Path("limits-link.png")));
  struct Case {
    QStringList args;
    // This is the path as it appears in the message. It is kept as written, so the "/./" in the
    // last case is not normalised away.
    QString refused;
  } cases[] = {
      {{"--chart", Path("pass.png"), Path("pass.png")}, Path("pass.png")},
      {{"--chart", Path("link.pdf"), log_}, Path("link.pdf")},
      {{"--chart", Path("limits-link.png"), log_}, Path("limits-link.png")},
      {{"--chart", Path("named.svg"), "--limits", Path("named.svg"), log_}, Path("named.svg")},
      {{"--chart", dir_.path() + "/./pass.png", log_, Path("pass.png")}, dir_.path() + "/./pass.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused.toStdString());
    const ChartCommandOutcome o = Run(c.args);
    EXPECT_EQ(o.exitCode, 1);
    // The same wording is used when the output is the limits file.
    EXPECT_EQ(o.err, "qb2view: " + c.refused + ": cannot be written: that is a loaded log file\n");
    EXPECT_EQ(o.out, "");
  }
  EXPECT_EQ(Read("pass.kss"), log);
  EXPECT_EQ(Read("pass.png"), log);
  EXPECT_EQ(Read("limits.ini"), "12 = 31 32 38 40\n");
  EXPECT_EQ(Read("named.svg"), "12 = 31 32 38 40\n");
  // The link itself must stay a link and not be replaced by a regular file.
  EXPECT_TRUE(QFileInfo(Path("link.pdf")).isSymLink());
}

// A chart is written as the CSV is: through a link to a device, which stays a
// device, and never cut short on a full disk, where the earlier file stays
// and nothing is left beside it. A private mount namespace lends /dev/null and
// a small full tmpfs, so no node or disk of the machine is the target.
TEST_F(ChartCommandTest, DevicesAndAFullDiskAreTakenAsTheCsvWriterTakesThem) {
  // The probe tries a tmpfs mount inside a new mount namespace. Where that is refused, the test is
  // skipped rather than failed.
  const QString probe = QStringLiteral("cd '%1' && unshare -m sh -c 'mkdir -p probe && mount -t tmpfs -o size=64k qb2 probe' 2>/dev/null").arg(dir_.path());
  if (std::system(probe.toLocal8Bit().constData()) != 0) GTEST_SKIP() << "no private mount namespace with tmpfs here";
  // The link target is relative, so it reaches the "null" that the script bind-mounts /dev/null
  // onto, inside the namespace only.
  std::filesystem::create_symlink("null", Path("null.png").toStdString());
  // The script puts "old" into each target, fills the 64k disk with yes, and charts onto each full
  // file. It then lists what is left and charts through the device link, exiting 98 if setup fails
  // and 99 if the node is no longer a character device.
  const QString script = QStringLiteral(
      "mkdir -p small && mount -t tmpfs -o size=64k qb2 small && : > null && mount --bind /dev/null null || exit 98\n"
      "for f in c.png c.svg c.pdf; do printf old > small/$f; done\n"
      "yes > small/filler 2>/dev/null\n"
      "for f in c.png c.svg c.pdf; do \"$0\" --chart small/$f \"$1\" 2>> err.txt; echo $? >> codes.txt;"
      " cat small/$f >> kept.txt; echo >> kept.txt; done\n"
      "LC_ALL=C ls -A small > left.txt\n"
      "\"$0\" --chart null.png \"$1\" > null-out.txt 2>&1; echo $? >> codes.txt\n"
      "test -c null || exit 99\n");
  QProcess p;
  p.setWorkingDirectory(dir_.path());
  // Inside sh -c, $0 is the binary and $1 the log.
  p.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                                      QStringLiteral(QB2VIEW_PATH), log_});
  ASSERT_TRUE(p.waitForFinished(60000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();  // 99: the device node was replaced
  // The first three codes are the three full-disk failures; the last is the chart through the
  // device link.
  EXPECT_EQ(Read("codes.txt"), "1\n1\n1\n0\n");
  EXPECT_EQ(Read("err.txt"), "qb2view: small/c.png: cannot be written: No space left on device\n"
                             "qb2view: small/c.svg: cannot be written: No space left on device\n"
                             "qb2view: small/c.pdf: cannot be written: No space left on device\n");
  EXPECT_EQ(Read("kept.txt"), "old\nold\nold\n");
  // With ls -A in the C locale the order is stable and hidden entries appear, so a leftover
  // temporary file would break the match.
  EXPECT_EQ(Read("left.txt"), "c.pdf\nc.png\nc.svg\nfiller\n");
  EXPECT_EQ(Read("null-out.txt"), "null.png has been written\n");
  EXPECT_TRUE(QFileInfo(Path("null.png")).isSymLink());
}

// Only the last extension is replaced, so "pass.2015.kss" keeps ".2015". A log with no extension
// gets the suffix added, each channel in order adds -chN, and an empty log path gives "chart".
TEST(ChartCommand, ProposedNames) {
  EXPECT_EQ(ProposedChartPath("/logs/pass.2015.kss", {5}), "/logs/pass.2015-ch5.png");
  EXPECT_EQ(ProposedChartPath("/logs/pass", {5, 12, 1}), "/logs/pass-ch5-ch12-ch1.png");
  EXPECT_EQ(ProposedChartPath("", {7}), "chart-ch7.png");
}

}  // namespace
}  // namespace qb2
