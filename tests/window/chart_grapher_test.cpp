// The chart as a telemetry grapher: fitted value axis, satellites apart and
// hidden from the legend, statistics, the time axis.
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <qcustomplot.h>

#include "decoding/display_text.h"
#include "decoding/stamp_time.h"
#include "window/channel_chart.h"
#include "chart_probe.h"
#include "window_fixtures.h"

namespace qb2 {
namespace {

constexpr int kVolts = 5;       // OBC Power Volts (V)
constexpr int kCrc = 29;        // CRC Check Result, ERR/OK
constexpr int kSatellite = 68;  // 1..4

struct Row {
  const char* stamp;
  int satellite;
  double volts;
};

RecordTable TableOf(std::initializer_list<Row> rows) {
  RecordTable table;
  int r = 0;
  for (const Row& row : rows) {
    ++r;
    table[r].Stamp = row.stamp;
    table[r].Values[kSatellite] = row.satellite;
    table[r].Values[kVolts] = row.volts;
  }
  return table;
}

using test::ShownChart;

bool Near(const QColor& a, const QColor& b, int tolerance = 40) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= tolerance;
}

const QColor kQb2a(0, 114, 178);
const QColor kQb2b(230, 159, 0);

TEST(ChartGrapher, LineModeFitsTheValueAxisBarsKeepZero) {
  RecordTable table;
  for (int r = 1; r <= 40; ++r) table[r].Values[kVolts] = 3.2 + (r % 5) * 0.05;  // 3.20 .. 3.40
  ShownChart shown;
  ChannelChart& chart = shown.chart;
  PlotChannel(chart, false, table, 40, kVolts);
  chart.RefreshNow();
  const QCPRange range = test::PlotOf(chart)->yAxis->range();
  EXPECT_GT(range.lower, 3.1);
  EXPECT_LT(range.upper, 3.5);
  const QVector<double> ticks = test::PlotOf(chart)->yAxis->tickVector();
  int inside = 0;
  for (double t : ticks) {
    EXPECT_TRUE(t >= range.lower && t <= range.upper) << t;
    inside += t >= 3.2 - 1e-9 && t <= 3.4 + 1e-9 ? 1 : 0;
  }
  EXPECT_GE(inside, 3);

  PlotChannel(chart, true, table, 40, kVolts);
  chart.RefreshNow();
  EXPECT_EQ(test::PlotOf(chart)->yAxis->range().lower, 0);

  // A constant channel still has a band around its value.
  RecordTable constant;
  for (int r = 1; r <= 10; ++r) constant[r].Values[kVolts] = 7.5;
  PlotChannel(chart, false, constant, 10, kVolts);
  chart.RefreshNow();
  const QCPRange around = test::PlotOf(chart)->yAxis->range();
  EXPECT_LT(around.lower, 7.5);
  EXPECT_GT(around.upper, 7.5);
  EXPECT_GT(around.lower, 7.0);
  EXPECT_EQ(test::PaneTitle(chart, 0), "OBC Power Volts (V)");
}

TEST(ChartGrapher, EachSatelliteHasItsOwnLineAndTheLegendHidesIt) {
  // QB-2A at 10 V and QB-2B at 20 V, in turn.
  const RecordTable table = TableOf({{"a", 1, 10}, {"b", 2, 20}, {"c", 1, 10}, {"d", 2, 20}, {"e", 1, 10},
                                     {"f", 2, 20}, {"g", 1, 12}, {"h", 2, 22}});
  ShownChart shown;
  ChannelChart& chart = shown.chart;
  PlotChannel(chart, false, table, 8, kVolts);
  QImage picture = shown.Picture();
  // Between rows 1 and 3 runs QB-2A's line; no line zig-zags from row 1 to row 2.
  EXPECT_TRUE(Near(picture.pixelColor(shown.At(2, 10)), kQb2a)) << picture.pixelColor(shown.At(2, 10)).name().toStdString();
  EXPECT_TRUE(Near(picture.pixelColor(shown.At(3, 20)), kQb2b));
  EXPECT_EQ(picture.pixelColor(shown.At(1.5, 15)), QColor(Qt::white));
  EXPECT_EQ(test::StatisticsLine(chart, 0), "min 10.00  max 22.00  mean 15.50  last 22.00  (8 records)");

  // A click on QB-2A in the legend hides its records: greyed in the legend,
  // gone from the chart and the statistics.
  QCPLegend* legend = test::PlotOf(chart)->legend;
  ASSERT_EQ(legend->itemCount(), 2);
  QTest::mouseClick(test::PlotOf(chart), Qt::LeftButton, {}, legend->item(0)->outerRect().center());
  EXPECT_FALSE(!test::LegendEntryGreyed(chart, 0));
  EXPECT_TRUE(!test::LegendEntryGreyed(chart, 1));
  EXPECT_EQ(test::StatisticsLine(chart, 0), "min 20.00  max 22.00  mean 20.50  last 22.00  (4 records)");
  EXPECT_EQ(static_cast<QCPPlottableLegendItem*>(legend->item(0))->textColor(), QColor(160, 160, 160));
  picture = shown.Picture();
  EXPECT_GT(test::PlotOf(chart)->yAxis->range().lower, 12);  // fitted to what is shown
  EXPECT_TRUE(Near(picture.pixelColor(shown.At(3, 20)), kQb2b));
  // Hidden in bars as well, and shown again by a second click.
  PlotChannel(chart, true, table, 8, kVolts);
  chart.RefreshNow();
  EXPECT_EQ(test::StatisticsLine(chart, 0), "min 20.00  max 22.00  mean 20.50  last 22.00  (4 records)");
  QTest::mouseClick(test::PlotOf(chart), Qt::LeftButton, {}, legend->item(0)->outerRect().center());
  EXPECT_TRUE(!test::LegendEntryGreyed(chart, 0));
  EXPECT_EQ(test::StatisticsLine(chart, 0), "min 10.00  max 22.00  mean 15.50  last 22.00  (8 records)");
}

TEST(ChartGrapher, StatisticsOfTheShownRecordsAgainstTheTable) {
  RecordTable table;
  for (int r = 1; r <= 300; ++r) {
    table[r].Values[kVolts] = 7 + std::sin(r / 7.0);
    table[r].Values[kCrc] = r % 9 == 0 ? 0 : 1;
    table[r].Values[kSatellite] = 2;
  }
  auto expected = [&table](int first, int last) {
    double lo = table[first].Values[kVolts];
    double hi = lo;
    double sum = 0;
    for (int r = first; r <= last; ++r) {
      lo = std::min(lo, table[r].Values[kVolts]);
      hi = std::max(hi, table[r].Values[kVolts]);
      sum += table[r].Values[kVolts];
    }
    return "min " + FormatTwoDecimals(lo, ".") + "  max " + FormatTwoDecimals(hi, ".") + "  mean " +
           FormatTwoDecimals(sum / (last - first + 1), ".") + "  last " + FormatTwoDecimals(table[last].Values[kVolts], ".") +
           "  (" + std::to_string(last - first + 1) + " records)";
  };
  ShownChart shown;
  ChannelChart& chart = shown.chart;
  PlotChannel(chart, false, table, 300, kVolts);
  chart.RefreshNow();
  EXPECT_EQ(test::StatisticsLine(chart, 0).toStdString(), expected(1, 300));
  // Zoomed in: only the records in view.
  test::PlotOf(chart)->xAxis->setRange(40.5, 120.5);
  EXPECT_EQ(test::StatisticsLine(chart, 0).toStdString(), expected(41, 120));
  // A word channel counts its words; the zoom stays for it, until a double
  // click shows everything again.
  PlotChannel(chart, true, table, 300, kCrc);
  chart.RefreshNow();
  EXPECT_EQ(test::StatisticsLine(chart, 0), "OK 71  ERR 9  (80 records)");
  QTest::mouseDClick(test::PlotOf(chart), Qt::LeftButton);
  EXPECT_EQ(test::StatisticsLine(chart, 0), "OK 267  ERR 33  (300 records)");
  EXPECT_EQ(test::PaneTitle(chart, 0), "CRC Check Result");
}

TEST(ChartGrapher, TimeAxisPlacesRecordsAtTheirStampsAndBreaksLinesOverGaps) {
  // Two passes of QB-2A half an hour apart, a record without a time between.
  const RecordTable table = TableOf({{"2015-11-19 12:00:00 UTC", 1, 10},
                                     {"2015-11-19 12:00:10 UTC", 1, 10},
                                     {"2015-11-19 12:00:20", 1, 10},
                                     {"no time", 1, 10},
                                     {"2015-11-19 12:30:00 UTC", 1, 10},
                                     {"2015-11-19 12:30:10 UTC", 1, 10}});
  ShownChart shown;
  ChannelChart& chart = shown.chart;
  PlotChannel(chart, false, table, 6, kVolts);
  chart.RefreshNow();
  EXPECT_FALSE(test::TimeAxisChosen(chart));
  EXPECT_EQ(test::TimeNote(chart), "");
  QAction* time = chart.findChild<QAction*>("HorizontalAxisTime");
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->text(), "Time (UTC)");
  EXPECT_EQ(chart.findChild<QAction*>("HorizontalAxisRecords")->text(), "Records");
  time->trigger();
  EXPECT_TRUE(test::TimeAxisChosen(chart));
  const double noon = static_cast<double>(*StampUtcSeconds("2015-11-19 12:00:00"));
  // Every record at its stamp's time but the one without.
  EXPECT_EQ(test::DrawnKeys(chart), (QVector<double>{noon, noon + 10, noon + 20, noon + 1800, noon + 1810}));
  EXPECT_EQ(test::TimeNote(chart), "1 record without a time is not shown");
  EXPECT_EQ(test::StatisticsLine(chart, 0), "min 10.00  max 10.00  mean 10.00  last 10.00  (5 records)");

  const QImage picture = shown.Picture();
  EXPECT_TRUE(Near(picture.pixelColor(shown.At(noon + 5, 10)), kQb2a));      // within a pass: joined
  EXPECT_EQ(picture.pixelColor(shown.At(noon + 900, 10)), QColor(Qt::white));  // between passes: not
  // Tick labels carry the time of day within one day.
  for (const QString& label : test::PlotOf(chart)->xAxis->tickVectorLabels()) {
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(label).hasMatch()) << label.toStdString();
  }

  // A click shows the record nearest in time; the shown record is marked there.
  QSignalSpy clicked(&chart, &ChannelChart::RowClicked);
  QTest::mouseClick(test::PlotOf(chart), Qt::LeftButton, {}, shown.At(noon + 1795, 10));
  ASSERT_EQ(clicked.size(), 1);
  EXPECT_EQ(clicked.front().front().toInt(), 5);

  // Over two days the labels carry the date.
  const RecordTable days = TableOf({{"2015-11-19 23:50:00 UTC", 1, 1}, {"2015-11-20 00:20:00 UTC", 2, 2},
                                    {"bad", 2, 3}, {"", 2, 3}});
  PlotChannel(chart, true, days, 4, kVolts);
  chart.RefreshNow();
  test::PlotOf(chart)->replot();
  EXPECT_EQ(test::TimeNote(chart), "2 records without a time are not shown");
  bool dated = false;
  for (const QString& label : test::PlotOf(chart)->xAxis->tickVectorLabels()) dated |= label.startsWith("2015-11-2");
  EXPECT_TRUE(dated);
  chart.findChild<QAction*>("HorizontalAxisRecords")->trigger();
  EXPECT_FALSE(test::TimeAxisChosen(chart));
  EXPECT_EQ(test::StatisticsLine(chart, 0), "min 1.00  max 3.00  mean 2.25  last 3.00  (4 records)");
}

}  // namespace
}  // namespace qb2
