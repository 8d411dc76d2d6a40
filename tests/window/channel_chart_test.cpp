#include "window/channel_chart.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <qcustomplot.h>

#include "window_fixtures.h"

namespace qb2 {
namespace {

RecordTable& SharedTable() {
  static RecordTable table = [] {
    RecordTable t;
    for (int r = 1; r <= kRecordTableSize; ++r) {
      t[r].Values[7] = r % 40 - 10;
      t[r].Values[1] = 7.5 + (r % 7) * 0.01;
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "2015-11-19 %02d:%02d:%02d UTC", r / 3600, r / 60 % 60, r % 60);
      t[r].Stamp = stamp;
    }
    return t;
  }();
  return table;
}

QStringList Header(const QStringList& ops) {
  QStringList head;
  for (const QString& op : ops) {
    if (op.startsWith("Row=")) break;
    head << op;
  }
  return head;
}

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
    chart.SetRecording(true);
    PlotChannel(chart, true, SharedTable(), c.records, 7);
    const QStringList ops = chart.TakeOperations();
    EXPECT_EQ(Header(ops), c.header);
    ASSERT_EQ(ops.size(), c.header.size() + 4 * c.records);
    if (c.records > 0) {
      const qsizetype h = c.header.size();
      EXPECT_EQ(ops.mid(h, 4), (QStringList{"Row=1", "Column=1", "Data=-9", "RowLabel=00:00:01"}));
      EXPECT_EQ(ops.mid(h + 4 * (c.records - 1), 4),
                (QStringList{QString("Row=%1").arg(c.records), "Column=1",
                             QString("Data=%1").arg(c.records % 40 - 10), SharedTable()[c.records].Stamp.substr(11, 8).insert(0, "RowLabel=").c_str()}));
    }
    EXPECT_EQ(chart.RowCount(), c.records);
  }
}

TEST(ChannelChart, FixedSpacingOutlivesTheCallThatSetIt) {
  ChannelChart chart;
  chart.resize(721, 281);
  PlotChannel(chart, true, SharedTable(), 50, 7);
  chart.RefreshNow();
  EXPECT_TRUE(chart.CategoryAuto());
  // Before the first chart of more than 100 records the axis spaces its own
  // labels: 50 rows on ~700 pixels cannot all be labelled.
  const QVector<double> autoRows = chart.LabelledRows();
  EXPECT_GT(autoRows.size(), 3);
  EXPECT_LT(autoRows.size(), 50);

  PlotChannel(chart, true, SharedTable(), 500, 7);
  chart.SetRecording(true);
  PlotChannel(chart, false, SharedTable(), 50, 7);
  EXPECT_EQ(Header(chart.TakeOperations()), (QStringList{"ChartType=3", "SeriesWidth=50", "RowCount=50"}));
  chart.RefreshNow();
  EXPECT_FALSE(chart.CategoryAuto());
  EXPECT_EQ(chart.DivisionsPerLabel(), 10);
  EXPECT_EQ(chart.LabelledRows(), (QVector<double>{1, 11, 21, 31, 41}));
  EXPECT_EQ(chart.RowCount(), 50);  // rows of the longer chart are gone
  EXPECT_EQ(chart.ChartType(), ChannelChart::kLine2d);
  EXPECT_EQ(chart.FirstSeriesWidth(), 50.0f);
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
  PlotChannel(chart, true, table, 2, 0);
  EXPECT_EQ(chart.Label(1), "");
  EXPECT_EQ(chart.Label(2), "1");
}

TEST(ChannelChart, BarsArePainted) {
  RecordTable table;
  for (int r = 1; r <= 10; ++r) table[r].Values[1] = r;
  ChannelChart chart;
  chart.resize(721, 281);
  chart.show();
  PlotChannel(chart, true, table, 10, 1);
  chart.RefreshNow();
  const QImage image = chart.Plot()->toPixmap(721, 281).toImage();
  const QRect area = chart.Plot()->axisRect()->rect();
  // The bars' colour fills a good part of the plot area's lower half.
  int barPixels = 0;
  for (int y = area.center().y(); y < area.bottom(); ++y) {
    for (int x = area.left(); x < area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.blue() > 120 && c.red() < 100) ++barPixels;
    }
  }
  EXPECT_GT(barPixels, area.width() * area.height() / 10);

  PlotChannel(chart, false, table, 10, 1);
  chart.RefreshNow();
  EXPECT_TRUE(chart.Plot()->graph(0)->visible());
  EXPECT_EQ(chart.Plot()->graph(0)->dataCount(), 10);
  // A point under the mouse gets its own tooltip text.
  const int x = static_cast<int>(chart.Plot()->xAxis->coordToPixel(4));
  EXPECT_EQ(chart.PointText(QPoint(x, area.center().y())), "Record 4\n4");
  EXPECT_EQ(chart.PointText(QPoint(area.left() - 5, area.center().y())), "");
}

TEST(ChannelChart, ZoomStaysOnTheRowsAndADoubleClickShowsAll) {
  ChannelChart chart;
  chart.resize(721, 281);
  chart.show();
  PlotChannel(chart, true, SharedTable(), 200, 1);
  chart.RefreshNow();
  QCPAxis* x = chart.Plot()->xAxis;
  x->setRange(50, 70);  // as the wheel would zoom in
  EXPECT_EQ(x->range(), QCPRange(50, 70));
  x->setRange(-30, 90);  // dragged past the first row: kept on the rows
  EXPECT_EQ(x->range(), QCPRange(0.5, 90));
  QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(300, 100), QPointF(300, 100), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(chart.Plot(), &click);
  EXPECT_EQ(x->range(), QCPRange(0.5, 200.5));
}

class ChartWindowTest : public testing::Test, public test::WindowFixture {};

TEST_F(ChartWindowTest, Check1SwitchesBarsAndLine) {
  // Before any load: channel 0, no rows.
  W().Chart()->SetRecording(true);
  W().Check1()->click();
  EXPECT_EQ(W().Chart()->TakeOperations(), (QStringList{"ChartType=3", "SeriesWidth=50", "RowCount=0"}));
  W().Check1()->click();
  EXPECT_EQ(W().Chart()->TakeOperations(), (QStringList{"ChartType=1", "SeriesWidth=1", "RowCount=0"}));

  Open(QStringList{Write("a.kss", test::TelemetryLog(3, 20))});
  W().Option1_Click(12);
  const QStringList ops = W().Chart()->TakeOperations();
  EXPECT_EQ(ops.mid(ops.size() - 12),
            (QStringList{"Row=1", "Column=1", "Data=20", "RowLabel=12:00:00", "Row=2", "Column=1", "Data=21",
                         "RowLabel=12:00:00", "Row=3", "Column=1", "Data=22", "RowLabel=12:00:00"}));
}

}  // namespace
}  // namespace qb2
