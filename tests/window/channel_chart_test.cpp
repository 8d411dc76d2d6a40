/*
 * Tests ChannelChart alone and inside the window. They check the operations a chart reports to its
 * recorder, the axis header sent before the rows, row labels, colours per satellite, zoom limits,
 * record selection by click, and Save Chart As with its refusals, and that PlotLoadedChannels
 * matches PlotChannels. OperationLog hooks a chart for its own lifetime and collects each reported
 * operation, and Header keeps only the part before the first row. Window tests take their window,
 * files and dialog answers from WindowFixture.
 */
#include "window/channel_chart.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <qcustomplot.h>

#include "chart_probe.h"
#include "window_fixtures.h"

namespace qb2 {
namespace {

// Built once on the first call as a function-local static and shared by every test that reads it.
// Rows run 1..kRecordTableSize, and index 0 is never filled.
RecordTable& SharedTable() {
  static RecordTable table = [] {
    RecordTable t;
    for (int r = 1; r <= kRecordTableSize; ++r) {
      // Channel 7 cycles through -10..29. For example, row 1 gives -9 (the "Data=-9" expected
      // below) and row 40 gives -10.
      t[r].Values[7] = r % 40 - 10;
      t[r].Values[1] = 7.5 + (r % 7) * 0.01;
      char stamp[32];
      // The time part is derived from the row number, so row 3661 gives "2015-11-19 01:01:01 UTC".
      // snprintf truncates to the 32-byte buffer.
      std::snprintf(stamp, sizeof stamp, "2015-11-19 %02d:%02d:%02d UTC", r / 3600, r / 60 % 60, r % 60);
      t[r].Stamp = stamp;
    }
    return t;
  }();
  return table;
}

// The chart's operations as it tells them, in call order.
class OperationLog : public ChartOperationRecorder {
 public:
  // The log keeps a reference to the chart and unhooks itself on destruction, so the chart must
  // outlive it. The tests declare the log after the chart so it is destroyed first.
  explicit OperationLog(ChannelChart& chart) : chart_(chart) { chart_.SetRecorder(this); }
  ~OperationLog() override { chart_.SetRecorder(nullptr); }
  void Operation(const QString& text) override { operations_ << text; }
  // The operations told since the last Take().
  QStringList Take() {
    // Swapping leaves operations_ empty, so the next Take returns only operations told after this
    // one.
    QStringList ops;
    ops.swap(operations_);
    return ops;
  }

 private:
  ChannelChart& chart_;
  QStringList operations_;
};

// Operations up to the first "Row=" entry. For a chart with no rows this is the whole list.
QStringList Header(const QStringList& ops) {
  QStringList head;
  for (const QString& op : ops) {
    if (op.startsWith("Row=")) break;
    head << op;
  }
  return head;
}

// The cases pin the record counts where the header changes. Up to 100 records there are no
// category settings. Above 100 the axis stops spacing its own labels, and the divisions grow with
// the count: 125 gives 2, 126 gives 3, 2000 gives 40.
TEST(ChannelChart, OperationSequenceByRecordCount) {
  struct Case {
    int records;
    QStringList header;
  } cases[] = {
      {0, {"ChartType=1", "SeriesWidth=1", "RowCount=0"}},
      {100, {"ChartType=1", "SeriesWidth=1", "RowCount=100"}},
      {101, {"ChartType=1", "SeriesWidth=1", "CategoryAuto=false", "DivisionsPerTick=2", "DivisionsPerLabel=2", "RowCount=101"}},
      {125, {"ChartType=1", "SeriesWidth=1", "CategoryAuto=false", "DivisionsPerTick=2", "DivisionsPerLabel=2", "RowCount=125"}},
      {126, {"ChartType=1", "SeriesWidth=1", "CategoryAuto=false", "DivisionsPerTick=3", "DivisionsPerLabel=3", "RowCount=126"}},
      {175, {"ChartType=1", "SeriesWidth=1", "CategoryAuto=false", "DivisionsPerTick=4", "DivisionsPerLabel=4", "RowCount=175"}},
      {225, {"ChartType=1", "SeriesWidth=1", "CategoryAuto=false", "DivisionsPerTick=4", "DivisionsPerLabel=4", "RowCount=225"}},
      {2000, {"ChartType=1", "SeriesWidth=1", "CategoryAuto=false", "DivisionsPerTick=40", "DivisionsPerLabel=40", "RowCount=2000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    ChannelChart chart;
    OperationLog log(chart);
    PlotChannel(chart, true, SharedTable(), c.records, 7);
    const QStringList ops = log.Take();
    EXPECT_EQ(Header(ops), c.header);
    // Each record adds exactly four operations (Row, Column, Data, RowLabel), so the total is the
    // header plus four per record.
    ASSERT_EQ(ops.size(), c.header.size() + 4 * c.records);
    if (c.records > 0) {
      const qsizetype h = c.header.size();
      // Row 1 of SharedTable: channel 7 holds -9 and the label is the time "00:00:01" from its
      // stamp.
      EXPECT_EQ(ops.mid(h, 4), (QStringList{"Row=1", "Column=1", "Data=-9", "RowLabel=00:00:01"}));
      // The last row's label is built like the chart's: characters 11..18 of the stamp, the
      // hh:mm:ss part.
      EXPECT_EQ(ops.mid(h + 4 * (c.records - 1), 4),
                (QStringList{QString("Row=%1").arg(c.records), "Column=1",
                             QString("Data=%1").arg(c.records % 40 - 10), SharedTable()[c.records].Stamp.substr(11, 8).insert(0, "RowLabel=").c_str()}));
    }
    EXPECT_EQ(test::RowCount(chart), c.records);
  }
}

// The 500-row call sets fixed label spacing. The later 50-row line chart must still use it, even
// though its own header does not send category settings again.
TEST(ChannelChart, FixedSpacingOutlivesTheCallThatSetIt) {
  ChannelChart chart;
  chart.resize(721, 281);
  PlotChannel(chart, true, SharedTable(), 50, 7);
  chart.RefreshNow();
  // Before the first chart of more than 100 records the axis spaces its own
  // labels: 50 rows on ~700 pixels cannot all be labelled.
  const QVector<double> autoRows = test::LabelledRows(chart);
  EXPECT_GT(autoRows.size(), 3);
  EXPECT_LT(autoRows.size(), 50);

  PlotChannel(chart, true, SharedTable(), 500, 7);
  // The log is hooked only after the 500-row chart, so Take sees only the third call's operations.
  OperationLog log(chart);
  PlotChannel(chart, false, SharedTable(), 50, 7);
  EXPECT_EQ(Header(log.Take()), (QStringList{"ChartType=3", "SeriesWidth=50", "RowCount=50"}));
  chart.RefreshNow();
  // With fixed spacing every tenth row is labelled, starting at row 1.
  EXPECT_EQ(test::LabelledRows(chart), (QVector<double>{1, 11, 21, 31, 41}));
  EXPECT_EQ(test::RowCount(chart), 50);  // rows of the longer chart are gone
  // A line 50 twentieths of a point wide (3.33 pixels), no bars.
  int lines = 0;
  for (int i = 0; i < test::PlotOf(chart)->plottableCount(); ++i) {
    QCPAbstractPlottable* drawn = test::PlotOf(chart)->plottable(i);
    if (!drawn->visible()) continue;
    EXPECT_EQ(qobject_cast<QCPBars*>(drawn), nullptr);
    auto* graph = qobject_cast<QCPGraph*>(drawn);
    if (graph != nullptr && graph->lineStyle() == QCPGraph::lsLine && !graph->data()->isEmpty()) {
      // 50 twentieths of a point is 2.5 pt, and at 96/72 pixels per point that is 3.333... px.
      EXPECT_NEAR(graph->pen().widthF(), 50 / 20.0 * 96 / 72, 1e-9);
      ++lines;
    }
  }
  EXPECT_EQ(lines, 1);
}

TEST(ChannelChart, RowLabelsOfShortStamps) {
  EXPECT_EQ(RowLabelOf("2015-11-19 12:34:56 UTC"), "12:34:56");
  EXPECT_EQ(RowLabelOf("2015-11-19 12:3"), "12:3");  // 15 characters: the last four
  EXPECT_EQ(RowLabelOf("2015-11-19 "), "");          // fewer than 12
  EXPECT_EQ(RowLabelOf(""), "");
  RecordTable table;
  table[1].Stamp = "short";
  table[2].Stamp = "2015-11-19 1";
  ChannelChart chart;
  chart.resize(721, 281);
  // Row 1's stamp "short" has fewer than 12 characters and gets an empty label. Row 2's
  // 12-character stamp leaves only "1".
  PlotChannel(chart, true, table, 2, 0);
  chart.RefreshNow();
  EXPECT_EQ(test::PlotOf(chart)->xAxis->tickVectorLabels(), (QVector<QString>{"", "1"}));
}

TEST(ChannelChart, EachBarAndPointTakesItsSatellitesColour) {
  // Rows 1..12 of QB-2A, -2B, -2C, -2D in turn; row 12 of an unknown number.
  RecordTable table;
  for (int r = 1; r <= 12; ++r) {
    table[r].Values[1] = 10;
    // Channel 68 selects the satellite. Rows cycle through 1..4, and row 12 gets 9, which is drawn
    // grey and listed as "other".
    table[r].Values[68] = r == 12 ? 9 : (r - 1) % 4 + 1;
  }
  ChannelChart chart;
  chart.resize(721, 281);
  // The chart is shown before rendering so that its pixels are drawn for the sampling.
  chart.show();
  PlotChannel(chart, true, table, 12, 1);
  chart.RefreshNow();
  const QImage image = test::PlotOf(chart)->toPixmap(721, 281).toImage();
  const QRect area = test::PlotOf(chart)->axisRect()->rect();
  const QColor expected[] = {QColor(0, 114, 178), QColor(230, 159, 0), QColor(0, 158, 115), QColor(204, 121, 167)};
  for (int r = 1; r <= 12; ++r) {
    const int x = static_cast<int>(test::PlotOf(chart)->xAxis->coordToPixel(r));
    // The sample is taken 10 px above the axis rect's bottom, inside every bar, since all values
    // are 10.
    const QColor colour = image.pixelColor(x, area.bottom() - 10);
    EXPECT_EQ(colour, r == 12 ? QColor(150, 150, 150) : expected[(r - 1) % 4]) << "row " << r;
  }
  // The legend names the satellites present, in order.
  QStringList legend;
  for (int i = 0; i < test::PlotOf(chart)->legend->itemCount(); ++i) {
    legend << static_cast<QCPPlottableLegendItem*>(test::PlotOf(chart)->legend->item(i))->plottable()->name();
  }
  EXPECT_EQ(legend, (QStringList{"QB-2A", "QB-2B", "QB-2C", "QB-2D", "other"}));
  // With only two rows, the legend lists only the two satellites present.
  PlotChannel(chart, true, table, 2, 1);  // QB-2A and QB-2B only
  chart.RefreshNow();
  EXPECT_EQ(test::PlotOf(chart)->legend->itemCount(), 2);

  // As a line: one line through all points, each point in its satellite's colour.
  PlotChannel(chart, false, table, 12, 1);
  chart.RefreshNow();
  const QImage line = test::PlotOf(chart)->toPixmap(721, 281).toImage();
  for (int r = 1; r <= 11; ++r) {
    const QPoint p(static_cast<int>(test::PlotOf(chart)->xAxis->coordToPixel(r)),
                   static_cast<int>(test::PlotOf(chart)->yAxis->coordToPixel(10)));
    // Sampling 2 px below the point's centre meets antialiasing. A summed RGB difference of up to
    // 24 is accepted.
    const QColor c = line.pixelColor(p + QPoint(0, 2));  // antialiased: nearly the colour
    const QColor e = expected[(r - 1) % 4];
    EXPECT_LE(std::abs(c.red() - e.red()) + std::abs(c.green() - e.green()) + std::abs(c.blue() - e.blue()), 24)
        << "point " << r << ": " << c.name().toStdString();
  }
  EXPECT_EQ(test::PlotOf(chart)->legend->itemCount(), 5);
  // A point under the mouse gets its own tooltip text.
  const int x = static_cast<int>(test::PlotOf(chart)->xAxis->coordToPixel(4));
  // The tooltip names the record and satellite under the cursor, followed by its value.
  EXPECT_EQ(test::TooltipAt(chart, QPoint(x, area.center().y())), "<p style='white-space:pre'>Record 4  QB-2D\n10</p>");
  // Elsewhere the chart's own tooltip (none here).
  EXPECT_EQ(test::TooltipAt(chart, QPoint(area.left() - 5, area.center().y())), "<p style='white-space:pre'></p>");
}

// The x range is clamped to the rows. The lower bound never goes below 0.5 (half a row before row
// 1), while an upper bound inside the rows stays as set.
TEST(ChannelChart, ZoomStaysOnTheRowsAndADoubleClickShowsAll) {
  ChannelChart chart;
  chart.resize(721, 281);
  chart.show();
  PlotChannel(chart, true, SharedTable(), 200, 1);
  chart.RefreshNow();
  QCPAxis* x = test::PlotOf(chart)->xAxis;
  x->setRange(50, 70);  // as the wheel would zoom in
  EXPECT_EQ(x->range(), QCPRange(50, 70));
  x->setRange(-30, 90);  // dragged past the first row: kept on the rows
  EXPECT_EQ(x->range(), QCPRange(0.5, 90));
  QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(300, 100), QPointF(300, 100), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(test::PlotOf(chart), &click);
  // A double click restores the full extent of 200 rows, half a row either side: 0.5 to 200.5.
  EXPECT_EQ(x->range(), QCPRange(0.5, 200.5));
}

// Combines the gtest base with the window fixture, which provides W(), Open, Write, the widgets
// and the queued save answers.
class ChartWindowTest : public testing::Test, public test::WindowFixture {};

TEST_F(ChartWindowTest, Check1SwitchesBarsAndLine) {
  // Before any load: channel 0, no rows.
  OperationLog log(*Chart());
  // No log is loaded yet, so each toggle yields only the header. Line mode gives ChartType=3 with
  // width 50, and bars give ChartType=1 with width 1.
  Check1()->click();
  EXPECT_EQ(log.Take(), (QStringList{"ChartType=3", "SeriesWidth=50", "RowCount=0"}));
  Check1()->click();
  EXPECT_EQ(log.Take(), (QStringList{"ChartType=1", "SeriesWidth=1", "RowCount=0"}));

  Open(QStringList{Write("a.kss", test::TelemetryLog(3, 20))});
  W().Option1_Click(12);
  const QStringList ops = log.Take();
  // The last 12 operations are the three rows of channel 12 after Option1_Click(12). Their values
  // are 20, 21 and 22, all stamped 12:00:00.
  EXPECT_EQ(ops.mid(ops.size() - 12),
            (QStringList{"Row=1", "Column=1", "Data=20", "RowLabel=12:00:00", "Row=2", "Column=1", "Data=21",
                         "RowLabel=12:00:00", "Row=3", "Column=1", "Data=22", "RowLabel=12:00:00"}));
}

// The record the grid shows, marked on the chart: the pixel above row `row`'s
// bar at the top of the plot, where no bar reaches.
QColor AboveBar(ChannelChart& chart, int row) {
  // Refreshes first so the mark reflects the current record. A white pixel 2 px under the axis
  // rect's top means the row is not marked.
  chart.RefreshNow();
  const QImage image = test::PlotOf(chart)->toPixmap(test::PlotOf(chart)->width(), test::PlotOf(chart)->height()).toImage();
  const QRect area = test::PlotOf(chart)->axisRect()->rect();
  return image.pixelColor(static_cast<int>(test::PlotOf(chart)->xAxis->coordToPixel(row)), area.top() + 2);
}

TEST_F(ChartWindowTest, TheShownRecordIsMarkedAndAClickShowsAnother) {
  W().show();
  Open(QStringList{Write("a.kss", test::TelemetryLog(12, 30, "2015-11-19", {1, 2, 3, 4}))});
  ChannelChart& chart = *Chart();
  EXPECT_NE(AboveBar(chart, 5), QColor(Qt::white));  // record 5 after the load
  EXPECT_EQ(AboveBar(chart, 3), QColor(Qt::white));
  // Moving the scrollbar to 9 moves the mark from record 5 to record 9.
  HScroll1()->setValue(9);
  EXPECT_NE(AboveBar(chart, 9), QColor(Qt::white));
  EXPECT_EQ(AboveBar(chart, 5), QColor(Qt::white));

  // A click on row 3 shows record 3; a drag along the chart shows nothing new.
  QCustomPlot* plot = test::PlotOf(chart);
  const int y = plot->axisRect()->rect().center().y();
  // A click at row 3's x selects record 3. The grid caption, the scrollbar and channel 12's value
  // all follow.
  QTest::mouseClick(plot, Qt::LeftButton, {}, QPoint(static_cast<int>(plot->xAxis->coordToPixel(3)), y));
  EXPECT_EQ(Text2()->text(), "#3 / 12");
  EXPECT_EQ(HScroll1()->value(), 3);
  EXPECT_EQ(Value(12)->text(), "32");
  EXPECT_NE(AboveBar(chart, 3), QColor(Qt::white));
  // Press at row 7, move, release at row 10. This is a drag, so the selection must stay on record
  // 3.
  QTest::mousePress(plot, Qt::LeftButton, {}, QPoint(static_cast<int>(plot->xAxis->coordToPixel(7)), y));
  QTest::mouseMove(plot, QPoint(static_cast<int>(plot->xAxis->coordToPixel(10)), y));
  QTest::mouseRelease(plot, Qt::LeftButton, {}, QPoint(static_cast<int>(plot->xAxis->coordToPixel(10)), y));
  EXPECT_EQ(Text2()->text(), "#3 / 12");

  // A failed Open leaves no mark.
  Open(QStringList{dir_.filePath("missing.kss")});
  EXPECT_EQ(test::RowCount(chart), 0);
}

TEST_F(ChartWindowTest, SaveChartAsWritesPngOrPdfWhole) {
  W().show();
  Open(QStringList{Write("a.kss", test::TelemetryLog(12, 30, "2015-11-19", {1, 2}))});
  QAction* save = Chart()->findChild<QAction*>("SaveChartAs");
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->text(), "Save Chart As...");

  const QString png = dir_.filePath("chart.png");
  // Each trigger is answered with the path queued just before it.
  saveAnswers_.push_back(png);
  save->trigger();
  EXPECT_EQ(Text4()->text(), png + " has been written");
  const QImage picture(png, "PNG");
  EXPECT_FALSE(picture.isNull());
  // The PNG holds the whole chart, at least as wide as the widget.
  EXPECT_GE(picture.width(), Chart()->width());

  const QString pdf = dir_.filePath("chart.pdf");
  saveAnswers_.push_back(pdf);
  save->trigger();
  EXPECT_EQ(Text4()->text(), pdf + " has been written");
  QFile written(pdf);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_TRUE(written.read(5) == "%PDF-");
  // The written PDF is readable by others.
  EXPECT_EQ(QFileInfo(pdf).permissions() & QFileDevice::ReadOther, QFileDevice::ReadOther);

  const QString nowhere = dir_.filePath("no/such/chart.pdf");
  saveAnswers_.push_back(nowhere);
  save->trigger();
  EXPECT_EQ(Text4()->text(), nowhere + ": cannot be written: the folder does not exist");
  // Never over the loaded log, under any name.
  const QByteArray log = [this] {
    QFile f(dir_.filePath("a.kss"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  // A symlink with a .png name that points at the loaded log is refused the same way, so the check
  // follows links to the file itself.
  ASSERT_TRUE(QFile::link(dir_.filePath("a.kss"), dir_.filePath("log-link.png")));
  for (const QString& name : {QStringLiteral("a.kss"), QStringLiteral("log-link.png")}) {
    saveAnswers_.push_back(dir_.filePath(name));
    save->trigger();
    EXPECT_EQ(Text4()->text(), dir_.filePath(name) + ": cannot be written: that is a loaded log file");
  }
  QFile kept(dir_.filePath("a.kss"));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  // The loaded log's bytes are unchanged after both refused saves.
  EXPECT_EQ(kept.readAll(), log);
  QFile::remove(dir_.filePath("log-link.png"));
  // A folder named like a picture file is refused rather than written into.
  QDir(dir_.path()).mkdir("folder.png");
  saveAnswers_.push_back(dir_.filePath("folder.png"));
  save->trigger();
  EXPECT_EQ(Text4()->text(), dir_.filePath("folder.png") + ": cannot be written: it is a folder");

  saveAnswers_.push_back(QString());  // cancelled: nothing changes
  save->trigger();
  EXPECT_EQ(Text4()->text(), dir_.filePath("folder.png") + ": cannot be written: it is a folder");
  // Only what was asked for is left in the folder, beside the window's
  // remembered answers (this fixture keeps them there): no temporary files.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{"a.kss", "chart.pdf", "chart.png", "qb2view.ini"}));
}

// Save Chart As never writes over the limits file the window read.
class LimitsChartWindowTest : public testing::Test, public test::WindowFixture {
 protected:
  // The fixture is given limits text for channel 12, which it writes as limits.ini beside the log.
  LimitsChartWindowTest() : WindowFixture(nullptr, "12 = 31 32 38 40\n") {}
};

TEST_F(LimitsChartWindowTest, SaveChartAsNeverReplacesTheLimitsFile) {
  W().show();
  Open(QStringList{Write("a.kss", test::TelemetryLog(12, 30, "2015-11-19", {1, 2}))});
  // Both the limits file and a .png link to it are refused with the loaded-file message.
  ASSERT_TRUE(QFile::link(dir_.filePath("limits.ini"), dir_.filePath("limits.png")));
  for (const QString& name : {QStringLiteral("limits.ini"), QStringLiteral("limits.png")}) {
    saveAnswers_.push_back(dir_.filePath(name));
    Chart()->findChild<QAction*>("SaveChartAs")->trigger();
    EXPECT_EQ(Text4()->text(), dir_.filePath(name) + ": cannot be written: that is a loaded log file");
  }
  QFile limits(dir_.filePath("limits.ini"));
  ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
  EXPECT_EQ(limits.readAll(), "12 = 31 32 38 40\n");
}

// A chart of a table just loaded, drawn without making its records: the same
// operations and the same picture as PlotChannels, and the blocks still pending.
TEST(ChannelChart, LoadedTableChartedAsMade) {
  RecordTable loaded;
  const int count = 300;
  // Each record's payload is a deterministic byte pattern. Hours start at 12 so the stamps differ
  // from SharedTable's.
  for (int r = 1; r <= count; ++r) {
    std::array<std::uint8_t, kPayloadBytes> payload{};
    for (std::size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<std::uint8_t>((r * 7 + k * 13) % 256);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2015-11-19 %02d:%02d:%02d UTC", 12 + r / 3600, r / 60 % 60, r % 60);
    loaded.PutBlock(r, stamp, payload.data());
  }
  const QVector<int> channels{5, 12, 30};
  // The copy is taken before either chart is drawn, so both start from the same pending blocks.
  RecordTable made = loaded;
  ChannelChart expected;
  OperationLog expectedLog(expected);
  PlotChannels(expected, false, made, count, channels);
  ChannelChart chart;
  OperationLog log(chart);
  // Draws straight from the loaded blocks. Operations, pane channels and the rendered picture must
  // all equal those of PlotChannels on the copy.
  PlotLoadedChannels(chart, false, loaded, count, channels);
  EXPECT_EQ(log.Take(), expectedLog.Take());
  EXPECT_EQ(chart.PaneChannels(), expected.PaneChannels());
  for (ChannelChart* c : {&expected, &chart}) {
    c->resize(600, 400);
    c->RefreshNow();
  }
  EXPECT_EQ(chart.grab().toImage(), expected.grab().toImage());
  std::string_view stamp;
  const std::uint8_t* payload = nullptr;
  // Drawing did not make the records: every block of the loaded table is still pending.
  for (int r = 1; r <= count; ++r) EXPECT_TRUE(loaded.PendingBlock(r, stamp, payload)) << r;
}

}  // namespace
}  // namespace qb2
