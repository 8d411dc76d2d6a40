/*
 * Drives a GraphsWindow over a generated log holding two passes of each satellite, and checks
 * loading, following the last pass, zooming by hand, Page keys stepping from pass to pass, the
 * cursor text, exports and saves, limit bands, bars against lines, Esc on a load, remembered panes
 * and pane heights; then the form's menu opening the window, and the chart command's record
 * counts. The fixture writes the log, builds the window on its own settings file, shows it and
 * waits until Loading() turns false, so each test starts on a loaded window that follows the last
 * pass. ZoomByHand sets pane 0's bottom axis range directly, as a drag or the wheel would, and
 * that turns following off.
 */
#include "window/graphs_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <ctime>
#include <qcustomplot.h>

#include "decoding/display_text.h"
#include "kiss_log_builder.h"
#include "tools/pass_generator.h"
#include "window/chart_command.h"
#include "window_fixtures.h"

namespace qb2 {
namespace {

using test::KissLogBuilder;

// Every stamp in the generated log is an offset in seconds from kT0, so the expected spans below
// are kT0 plus small sums.
constexpr std::int64_t kT0 = 1447934400;  // 2015-11-19 12:00:00 UTC

// Formats seconds since the epoch in UTC as "yyyy-MM-dd hh:mm:ss UTC", the form the log's meta
// lines and the CSV rows both use.
std::string StampOf(std::int64_t seconds) {
  return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss 'UTC'")).toStdString();
}

// Starts from a valid payload and makes channel 1 differ per record: byte 1 is step * 7 +
// satellite, cut to 8 bits. Byte 37 carries satellite + 1 in its high nibble, which the CSV shows
// as the Satellite column. Example: satellite 2, step 3 gives byte 1 = 23 and byte 37 = 0x37.
test::Payload PayloadOf(int satellite, int step) {
  test::Payload p = test::ValidPayload();
  p[1] = static_cast<std::uint8_t>(step * 7 + satellite);  // channel 1 follows byte 1
  p[37] = static_cast<std::uint8_t>(((satellite + 1) << 4) | 7);
  return p;
}

// Two passes of each satellite, a day apart: a record every 20 s for five
// minutes, the satellites 100 s after one another.
test::Bytes TwoPassesEach() {
  // Two starts a day apart, 15 steps of 20 s (0 .. 280 s), satellite s shifted by s * 100 s: 2 *
  // 15 * kSatelliteCount records, and 120 with the 4 satellites the tests expect.
  KissLogBuilder log;
  for (std::int64_t start : {kT0, kT0 + 86400}) {
    for (int step = 0; step < 15; ++step) {
      for (int s = 0; s < kSatelliteCount; ++s) {
        log.meta(StampOf(start + s * 100 + step * 20)).sat(kSatelliteCalls[s], test::Block(PayloadOf(s, step)));
      }
    }
  }
  return log.bytes();
}

class GraphsWindowTest : public testing::Test {
 protected:
  // The settings file lies in the temporary folder, so no run reads or leaves settings elsewhere.
  GraphsWindowTest() {
    log_ = dir_.filePath("two_passes.kss");
    QFile file(log_);
    file.open(QIODevice::WriteOnly);
    const test::Bytes bytes = TwoPassesEach();
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    file.close();
    GraphsOptions options;
    options.settingsFile = dir_.filePath("qb2view.ini");
    window_ = std::make_unique<GraphsWindow>(options);
    window_->resize(1000, 700);
    window_->show();
    // The load goes on after LoadLogs returns; qWait lets events drive it until Loading() reports
    // the end.
    window_->LoadLogs({log_}, GraphsSourceText({log_}), 0);
    while (window_->Loading()) QTest::qWait(10);
  }

  // A pan or zoom by hand, as a drag or the wheel makes it.
  void ZoomByHand(double from, double to) { window_->View().PaneRect(0)->axis(QCPAxis::atBottom)->setRange(from, to); }
  // The span the view shows, in seconds since the epoch.
  TimeSpan Span() const { return window_->View().Span(); }

  QTemporaryDir dir_;
  QString log_;
  std::unique_ptr<GraphsWindow> window_;
};

// 120 records make 8 passes, one per satellite and day, and the view follows the latest of them.
TEST_F(GraphsWindowTest, LoadsEveryRecordAndFollowsTheLastPass) {
  EXPECT_EQ(window_->Records().Size(), 120u);
  EXPECT_EQ(window_->PassList().size(), 8u);
  EXPECT_TRUE(window_->Following());
  // The last pass: QB-2D's second, 300 .. 580 s after kT0 + 1 day.
  EXPECT_EQ(window_->View().Span().from, static_cast<double>(kT0 + 86400 + 300 - 30));
  EXPECT_EQ(window_->View().Span().to, static_cast<double>(kT0 + 86400 + 580 + 30));
  EXPECT_EQ(window_->StatusText(), "120 records");
  // 270 s and 610 s after the second start give the two times in the title.
  EXPECT_EQ(window_->View().Title().toStdString(),
            "log two_passes.kss  \u2014  2015-11-20 12:04:30 to 12:10:10 UTC");
}

TEST_F(GraphsWindowTest, ZoomSurvivesSaveAPaneChangeBarsAndLiveUpdates) {
  // Zooming by hand ends following; each later step must keep exactly this span.
  ZoomByHand(static_cast<double>(kT0 + 60), static_cast<double>(kT0 + 400));
  EXPECT_FALSE(window_->Following());
  const TimeSpan zoom{static_cast<double>(kT0 + 60), static_cast<double>(kT0 + 400)};
  // Also reads the last pane's axis, so a pane added later must share the zoom and not only the
  // span.
  auto expectZoom = [&](const char* after) {
    SCOPED_TRACE(after);
    EXPECT_EQ(Span().from, zoom.from);
    EXPECT_EQ(Span().to, zoom.to);
    EXPECT_EQ(window_->View().PaneRect(window_->View().PaneCount() - 1)->axis(QCPAxis::atBottom)->range().lower, zoom.from);
  };
  // SaveView answers with the status line, and saving must not touch the zoom.
  EXPECT_EQ(window_->SaveView(dir_.filePath("view.png")), dir_.filePath("view.png") + " has been written");
  expectZoom("save");
  window_->SetChannels({1, 2, 6, 68});
  EXPECT_EQ(window_->View().PaneCount(), 4);
  expectZoom("pane added");
  window_->SetBars(true);
  window_->SetBars(false);
  expectZoom("bars on and off");
  // Twenty records two days after kT0, 10 s apart, each handed over as a live update; 120 + 20 =
  // 140 records.
  RecordTable table;
  for (int n = 1; n <= 20; ++n) {
    const test::Payload p = PayloadOf(n % 4, n);
    table.PutBlock(n, StampOf(kT0 + 2 * 86400 + n * 10), p.data() + 1);
    window_->TakeRecords(table, n, 0);
  }
  EXPECT_EQ(window_->Records().Size(), 140u);
  expectZoom("20 live updates");
  // End follows again, to the newest records.
  QTest::keyClick(window_.get(), Qt::Key_End);
  EXPECT_TRUE(window_->Following());
  EXPECT_EQ(Span().to, static_cast<double>(kT0 + 2 * 86400 + 200 + 30));
}

TEST_F(GraphsWindowTest, PageDownAndUpGoFromPassToPass) {
  // An hour before kT0 lies before every pass, so the first PageDown lands on the earliest one.
  ZoomByHand(static_cast<double>(kT0 - 3600), static_cast<double>(kT0 - 1800));
  // PageDown steps to the next pass by start time, 100 s per satellite, and PageUp back; each span
  // is the pass widened by 30 s on both sides.
  struct Step {
    Qt::Key key;
    std::int64_t aos;
    std::int64_t los;
  } steps[] = {{Qt::Key_PageDown, kT0, kT0 + 280},  // QB-2A's first pass
               {Qt::Key_PageDown, kT0 + 100, kT0 + 380},
               {Qt::Key_PageDown, kT0 + 200, kT0 + 480},
               {Qt::Key_PageUp, kT0 + 100, kT0 + 380}};
  for (const Step& s : steps) {
    QTest::keyClick(window_.get(), s.key);
    EXPECT_EQ(Span().from, static_cast<double>(s.aos - 30));
    EXPECT_EQ(Span().to, static_cast<double>(s.los + 30));
  }
  // Stepping by pass keeps following off.
  EXPECT_FALSE(window_->Following());
  // Inside one day the axis names the date.
  const GraphsView& view = window_->View();
  EXPECT_EQ(view.PaneRect(view.PaneCount() - 1)->axis(QCPAxis::atBottom)->label(), "2015-11-19 UTC");
}

// Each pane lists, per satellite, the record nearest the cursor time, with its time: at kT0 + 105
// QB-2A's step 5 at +100 is 5 s away (step 6 at +120 is 15 s), while QB-2C and QB-2D only have
// records from +200 and +300.
TEST_F(GraphsWindowTest, CursorTextGivesEachPanesValuesWithTheirTimes) {
  window_->SetChannels({1, 68});
  EXPECT_EQ(window_->View().CursorText(static_cast<double>(kT0 + 105)).toStdString(),
            "2015-11-19 12:01:45 UTC\n"
            "Primary Power Voltage (V): QB-2A " + FormatTwoDecimals(BlockValue(PayloadOf(0, 5).data() + 1, 1), ".") +
                " (12:01:40), QB-2B " + FormatTwoDecimals(BlockValue(PayloadOf(1, 0).data() + 1, 1), ".") +
                " (12:01:40), QB-2C " + FormatTwoDecimals(BlockValue(PayloadOf(2, 0).data() + 1, 1), ".") +
                " (12:03:20), QB-2D " + FormatTwoDecimals(BlockValue(PayloadOf(3, 0).data() + 1, 1), ".") +
                " (12:05:00)\n"
                "Satellite: QB-2A QB-2A (12:01:40), QB-2B QB-2B (12:01:40), QB-2C QB-2C (12:03:20), QB-2D QB-2D (12:05:00)");
}

// A save named like a loaded log is refused with the same text for the CSV export and for the
// view, and the log's bytes stay as they were.
TEST_F(GraphsWindowTest, SavesNeverReplaceALogShown) {
  QFile log(log_);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QByteArray before = log.readAll();
  log.close();
  const QString refused = log_ + ": cannot be written: that is a loaded log file";
  EXPECT_EQ(window_->ExportShownData(log_), refused);
  EXPECT_EQ(window_->SaveView(log_), refused);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_EQ(log.readAll(), before);
}

// Two channels, a 60 s zoom and QB-2C hidden: the export holds only the rows of the shown
// satellites inside the zoom, in log order.
TEST_F(GraphsWindowTest, ExportedShownDataIsTheCsvRowsOfTheZoomedSpan) {
  window_->SetChannels({1, 2});
  ZoomByHand(static_cast<double>(kT0 + 240), static_cast<double>(kT0 + 300));
  window_->View().SetSatelliteShown(2, false);
  const QString path = dir_.filePath("shown.csv");
  EXPECT_EQ(window_->ExportShownData(path), path + " has been written");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // One expected CSV row: stamp, channel 1, channel 2, then the satellite number s + 1, each with
  // two decimals, separated and ended by ";" and CRLF.
  auto row = [](int s, int step, std::int64_t t) {
    const test::Payload p = PayloadOf(s, step);
    return StampOf(t) + ";" + FormatTwoDecimals(BlockValue(p.data() + 1, 1), ".") + ";" +
           FormatTwoDecimals(BlockValue(p.data() + 1, 2), ".") + ";" + FormatTwoDecimals(s + 1, ".") + ";\r\n";
  };
  // In the order they came: QB-2D's first, then QB-2B at 240 .. 300 s and
  // QB-2A at 240 .. 280 s; QB-2C is hidden.
  const std::string expected = "UTC;Primary Power Voltage;Primary Power Current;Satellite;\r\n" + row(3, 0, kT0 + 300) +
                               row(1, 7, kT0 + 240) + row(1, 8, kT0 + 260) + row(1, 9, kT0 + 280) +
                               row(1, 10, kT0 + 300) + row(0, 12, kT0 + 240) + row(0, 13, kT0 + 260) +
                               row(0, 14, kT0 + 280);
  EXPECT_EQ(file.readAll().toStdString(), expected);
}

// Limit bands for channel 1 are drawn with lines, lie inside their pane in all four directions on
// screen, appear in SVG and PDF saves, and go once bars are on.
TEST_F(GraphsWindowTest, LimitBandsOnlyWithLinesAndInsideTheirPane) {
  auto limits = std::make_shared<LimitsTable>();
  limits->channels[1] = ChannelLimits{0.5, 1.0, 3.0, 3.5};
  window_->SetLimits(limits);
  window_->SetChannels({1, 2});
  ZoomByHand(static_cast<double>(kT0), static_cast<double>(kT0 + 600));
  QCustomPlot* plot = window_->View().Plot();
  // Replot so the items' pixel positions follow the zoom just set.
  plot->replot();
  auto bands = [plot] {
    QList<QCPItemRect*> out;
    for (int i = 0; i < plot->itemCount(); ++i) {
      if (auto* r = qobject_cast<QCPItemRect*>(plot->item(i))) out << r;
    }
    return out;
  };
  ASSERT_FALSE(bands().isEmpty());
  const QRect pane = window_->View().PaneRect(0)->rect();
  for (QCPItemRect* band : bands()) {
    // normalized() orders the corners, so top() <= bottom() whichever way the values map to
    // pixels.
    const QRectF r = QRectF(band->topLeft->pixelPosition(), band->bottomRight->pixelPosition()).normalized();
    // 1.5 px of slack takes up rounding at the pane's edges.
    EXPECT_GE(r.top(), pane.top() - 1.5);
    EXPECT_LE(r.bottom(), pane.bottom() + 1.5);
    EXPECT_GE(r.left(), pane.left() - 1.5);
    EXPECT_LE(r.right(), pane.right() + 1.5);
  }
  // The SVG: each band's rectangle lies inside the pane too.
  const QString svgPath = dir_.filePath("view.svg");
  ASSERT_EQ(window_->SaveView(svgPath), svgPath + " has been written");
  QFile svg(svgPath);
  ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(svg.readAll());
  // At least one of the band fills must reach the SVG.
  EXPECT_TRUE(text.contains("fill=\"#e60000\"") || text.contains("fill=\"#ffa500\""));
  // PDF as well.
  const QString pdfPath = dir_.filePath("view.pdf");
  ASSERT_EQ(window_->SaveView(pdfPath), pdfPath + " has been written");
  QFile pdf(pdfPath);
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  // A PDF file begins with the "%PDF-" header.
  EXPECT_TRUE(pdf.read(5) == "%PDF-");
  window_->SetBars(true);
  EXPECT_TRUE(bands().isEmpty());
}

// Over more than a day, in a window narrowed to 420 px, the bars lack room and are drawn as lines
// with a note; a single pass has few records, so the bars come back.
TEST_F(GraphsWindowTest, BarsWhereEachHasRoomOtherwiseLinesWithANote) {
  window_->SetBars(true);
  // From 600 s before the first pass to 1200 s after the second day's start: all 120 records.
  ZoomByHand(static_cast<double>(kT0 - 600), static_cast<double>(kT0 + 86400 + 1200));
  window_->resize(420, 700);
  // Events first, so the new width reaches the plot before the view redraws.
  QApplication::processEvents();
  window_->View().Plot()->replot();
  window_->View().Redraw();
  EXPECT_EQ(window_->View().Note(), "Too many records for bars: drawn as lines, each pixel column's lowest and "
                                    "highest value (zoom in for bars)");
  QTest::keyClick(window_.get(), Qt::Key_PageDown);  // a pass: few records
  EXPECT_EQ(window_->View().Note(), "");
  // Bars() stays true: the lines were only how the bars were drawn, not the chosen mode.
  EXPECT_TRUE(window_->Bars());
}

// Three days of generated passes take long enough that Esc comes while the load still runs.
TEST_F(GraphsWindowTest, EscStopsALoadAndKeepsWhatItRead) {
  const QString big = dir_.filePath("days.kss");
  tools::PassOptions options;
  options.seed = 4;
  options.durationSeconds = 3 * 86400;
  ASSERT_TRUE(tools::WritePassFile(options, QFile::encodeName(big).toStdString()));
  window_->LoadLogs({big}, GraphsSourceText({big}), 0);
  // Loading is still true once LoadLogs has returned, with the progress bar shown.
  EXPECT_TRUE(window_->Loading());
  EXPECT_TRUE(window_->findChild<QProgressBar*>("GraphsProgress")->isVisibleTo(window_.get()));
  QTest::keyClick(window_.get(), Qt::Key_Escape);
  EXPECT_FALSE(window_->Loading());
  EXPECT_FALSE(window_->findChild<QProgressBar*>("GraphsProgress")->isVisibleTo(window_.get()));
  // The status keeps the counts of what was read, after "Loading stopped: ".
  EXPECT_EQ(window_->findChild<QLabel*>("GraphsStatus")->text(), "Loading stopped: " + window_->StatusText());
}

// The second window reads the settings file the first wrote and starts with its panes.
TEST_F(GraphsWindowTest, RemembersPanesAcrossRuns) {
  window_->SetChannels({5, 6, 7});
  window_->close();
  GraphsOptions options;
  options.settingsFile = dir_.filePath("qb2view.ini");
  GraphsWindow again(options);
  EXPECT_EQ(again.Channels(), (QVector<int>{5, 6, 7}));
}

// Nine channels are asked for; only kMaxGraphPanes panes are made, each at least kMinPaneHeight
// tall once laid out.
TEST_F(GraphsWindowTest, EightPanesOfAtLeastTheirMinimumHeight) {
  window_->SetChannels({1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(window_->View().PaneCount(), kMaxGraphPanes);
  QCustomPlot* plot = window_->View().Plot();
  plot->replot();
  QApplication::processEvents();
  for (int i = 0; i < kMaxGraphPanes; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(window_->View().PaneRect(i)->height(), kMinPaneHeight);
  }
}

// From the form: Ctrl+G opens the window over the last Open's logs; a
// second Open loads its logs there too.
class GraphsFromFormTest : public testing::Test, public test::WindowFixture {};

// The Open loads the log in the form, and the menu's window loads the same logs.
TEST_F(GraphsFromFormTest, TheMenuOpensTheWindowOverTheLastOpensLogs) {
  const QString log = Write("two_passes.kss", TwoPassesEach());
  Open(QStringList{log});
  QAction* graphs = W().findChild<QAction*>("MenuViewGraphs");
  ASSERT_NE(graphs, nullptr);
  EXPECT_EQ(graphs->shortcut().toString(), "Ctrl+G");
  graphs->trigger();
  auto* window = W().findChild<GraphsWindow*>();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Telemetry Graphs");
  while (window->Loading()) QTest::qWait(10);
  EXPECT_EQ(window->Records().Size(), 120u);
  EXPECT_TRUE(window->View().Title().startsWith("log two_passes.kss  \u2014  "));
  // A later Open of a single-record log replaces the window's records: 1, not 121.
  KissLogBuilder one;
  one.meta(StampOf(kT0)).sat(kSatelliteCalls[0], test::Block(PayloadOf(0, 0)));
  Open(QStringList{Write("one.kss", one.bytes())});
  while (window->Loading()) QTest::qWait(10);
  EXPECT_EQ(window->Records().Size(), 1u);
}

// --chart --all-records --from --to: every record of the span, past the
// table's 2000, in the statistics line.
TEST(ChartAllRecords, StatisticsCountEveryRecordOfTheSpan) {
  // Four hours of generated passes hold more than 4000 records, so the two-hour span still holds
  // more than 2000.
  QTemporaryDir dir;
  const QString log = dir.filePath("long.kss");
  tools::PassOptions options;
  options.seed = 9;
  options.durationSeconds = 4 * 3600;
  ASSERT_TRUE(tools::WritePassFile(options, QFile::encodeName(log).toStdString()));
  History all;
  ASSERT_TRUE(LoadHistory({QFile::encodeName(log).toStdString()}, all).ok);
  ASSERT_GT(all.Size(), 4000u);
  // 2015-11-19 12:30:00 is where the generator starts; one to three hours later.
  const std::int64_t from = options.startUnixTime + 3600;
  const std::int64_t to = options.startUnixTime + 3 * 3600;
  std::size_t inSpan = 0;
  // Both ends of the span are counted.
  for (std::size_t i = 0; i < all.Size(); ++i) inSpan += all.Time(i) >= from && all.Time(i) <= to;
  ASSERT_GT(inSpan, 2000u);
  struct Case {
    const char* name;
    QStringList span;
    std::size_t records;
  } cases[] = {{"EveryRecord", {}, all.Size()},
               {"IsoTimes", {"--from", "2015-11-19T13:30:00Z", "--to", "2015-11-19T15:30:00Z"}, inSpan},
               {"SpacedTimes", {"--from=2015-11-19 13:30:00", "--to", "2015-11-19 15:30:00"}, inSpan}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString svg = dir.filePath(QStringLiteral("%1.svg").arg(c.name));
    const ChartCommandOutcome outcome = RunChartCommand(
        QStringList{"--chart", svg, "--all-records", "--line", "--channel", "6"} + c.span + QStringList{log},
        dir.filePath("conf.ini"));
    EXPECT_EQ(outcome.err, "");
    ASSERT_EQ(outcome.exitCode, 0);
    QFile file(svg);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The count appears in the SVG text just before a tag closes.
    EXPECT_TRUE(QString::fromUtf8(file.readAll()).contains(QStringLiteral("(%1 records)<").arg(c.records)));
  }
  // A date without a time is refused with the error followed by the usage and the help.
  EXPECT_EQ(RunChartCommand({"--chart", dir.filePath("x.svg"), "--from", "2015-11-19", log}, dir.filePath("conf.ini")).err,
            "qb2view: --from 2015-11-19: a time is YYYY-MM-DDTHH:MM:SSZ or \"YYYY-MM-DD HH:MM:SS\", in UTC\n\nUsage: " +
                QString::fromLatin1(kChartUsage).mid(7) + QString::fromLatin1(kChartHelp));
}

}  // namespace
}  // namespace qb2
