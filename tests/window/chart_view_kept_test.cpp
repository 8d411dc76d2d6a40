// The form's chart keeps the operator's zoom through rebuilds, draws limit
// bands only with a line and inside their pane, and draws more bars than
// pixels as lines so that no satellite hides another; its PNG takes a
// palette where the colours fit one, with the same pixels.
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>
#include <qcustomplot.h>

#include "window/channel_chart.h"
#include "window/chart_probe.h"

namespace qb2 {
namespace {

// Channel indexes into each record's Values: kVolts is the channel plotted, kSatellite the one
// that sorts rows among satellites.
constexpr int kVolts = 5;
constexpr int kSatellite = 68;

// Rows 1 .. rows with one shared stamp: the satellite value cycles 2, 3, 4, 1, so four satellites
// share the rows evenly. The volts repeat every 50 rows from 3.00 to 3.49; row 7, for example,
// gets satellite 4 and 3.07 V.
RecordTable EvenMix(int rows) {
  RecordTable table;
  for (int r = 1; r <= rows; ++r) {
    table[r].Stamp = "2015-11-19 12:30:00 UTC";
    table[r].Values[kSatellite] = 1 + r % 4;
    // These values span the limits set later (3.1 to 3.45).
    table[r].Values[kVolts] = 3.0 + 0.01 * (r % 50);
  }
  return table;
}

using test::ShownChart;

// The count argument grows from 300 to 320 over the live updates, the table staying at 400 rows.
TEST(ChartViewKept, ZoomSurvivesSaveAPaneChangeBarsAndLiveUpdates) {
  ShownChart shown;
  RecordTable table = EvenMix(400);
  PlotChannel(shown.chart, false, table, 300, kVolts);
  // RefreshNow carries out the pending plot first, so the zoom that follows acts on the drawn
  // axes.
  shown.chart.RefreshNow();
  shown.Zoom(50, 120);
  // Every pane is checked, so a pane added later must take the 50 .. 120 range too.
  auto expectZoom = [&](const char* after) {
    SCOPED_TRACE(after);
    for (int p = 0; p < test::PaneCount(shown.chart); ++p) {
      EXPECT_EQ(shown.Range(p).lower, 50);
      EXPECT_EQ(shown.Range(p).upper, 120);
    }
  };
  QTemporaryDir dir;
  ASSERT_TRUE(shown.chart.WriteTo(dir.filePath("chart.svg"), 1.0).ok);
  expectZoom("save");
  PlotChannels(shown.chart, false, table, 300, {kVolts, 1});
  shown.chart.RefreshNow();
  EXPECT_EQ(test::PaneCount(shown.chart), 2);
  expectZoom("pane added");
  // Bars on, then off again, each fully drawn.
  PlotChannels(shown.chart, true, table, 300, {kVolts, 1});
  shown.chart.RefreshNow();
  PlotChannels(shown.chart, false, table, 300, {kVolts, 1});
  shown.chart.RefreshNow();
  expectZoom("bars on and off");
  for (int n = 301; n <= 320; ++n) {
    PlotChannels(shown.chart, false, table, n, {kVolts, 1});
    shown.chart.RefreshNow();
  }
  expectZoom("20 live updates");
  // Switching the axis shows everything again.
  shown.chart.SetTimeAxis(true);
  // Back on the record axis the view shows every row: 0.5 is half a row before row 1.
  shown.chart.SetTimeAxis(false);
  EXPECT_EQ(shown.Range().lower, 0.5);
}

TEST(ChartViewKept, LimitBandsOnlyWithALineAndInsideTheirPane) {
  ShownChart shown;
  auto limits = std::make_shared<LimitsTable>();
  // Four ascending thresholds, drawn as four bands with a line.
  limits->channels[kVolts] = ChannelLimits{3.1, 3.2, 3.4, 3.45};
  shown.chart.SetLimits(limits);
  const RecordTable table = EvenMix(60);
  // Only visible rects on the "bands" layer count, so bands hidden by an earlier build are not
  // taken.
  auto bands = [&] {
    QList<QCPItemRect*> out;
    QCustomPlot* plot = test::PlotOf(shown.chart);
    for (int i = 0; i < plot->itemCount(); ++i) {
      auto* r = qobject_cast<QCPItemRect*>(plot->item(i));
      if (r != nullptr && r->visible() && r->layer()->name() == "bands") out << r;
    }
    return out;
  };
  PlotChannel(shown.chart, false, table, 60, kVolts);
  shown.chart.RefreshNow();
  ASSERT_EQ(bands().size(), 4);
  const QRect pane = test::PaneRect(shown.chart, 0)->rect();
  for (QCPItemRect* band : bands()) {
    // normalized() orders the corners so top() <= bottom(); the 1.5 px slack takes up rounding at
    // the pane's edges.
    const QRectF r = QRectF(band->topLeft->pixelPosition(), band->bottomRight->pixelPosition()).normalized();
    EXPECT_GE(r.top(), pane.top() - 1.5);
    EXPECT_LE(r.bottom(), pane.bottom() + 1.5);
  }
  // With bars, no band is shown.
  PlotChannel(shown.chart, true, table, 60, kVolts);
  shown.chart.RefreshNow();
  EXPECT_TRUE(bands().isEmpty());
}

// 2000 records in a 721 px chart are more than the pane's pixel columns, so the bars are drawn as
// lines with a note.
TEST(ChartViewKept, MoreBarsThanPixelsAreDrawnAsLinesWithANote) {
  ShownChart shown;
  const RecordTable table = EvenMix(2000);
  PlotChannel(shown.chart, true, table, 2000, kVolts);
  shown.chart.RefreshNow();
  QCustomPlot* plot = test::PlotOf(shown.chart);
  // One legend entry per satellite of EvenMix.
  ASSERT_EQ(plot->legend->itemCount(), 4);
  auto legendKind = [plot] { return qobject_cast<QCPPlottableLegendItem*>(plot->legend->item(0))->plottable()->metaObject()->className(); };
  // Gathers every text element of the layout, nested grids included.
  auto notes = [plot] {
    QStringList texts;
    for (QCPLayoutElement* e : plot->plotLayout()->elements(true)) {
      if (auto* text = qobject_cast<QCPTextElement*>(e)) texts << text->text();
    }
    return texts;
  };
  EXPECT_STREQ(legendKind(), "QCPGraph");
  EXPECT_TRUE(notes().contains("more records than pixels: drawn as lines")) << notes().join('|').toStdString();
  // Zoomed in far enough, they are bars again.
  shown.Zoom(100, 300);
  shown.chart.RefreshNow();
  EXPECT_STREQ(legendKind(), "QCPBars");
  EXPECT_FALSE(notes().contains("more records than pixels: drawn as lines"));
}

TEST(ChartViewKept, PngHasAPaletteOnlyWhereItsColoursFitOne) {
  struct Case {
    const char* name;
    bool bars;
    int rows;
    QImage::Format format;
  };
  // 40 bars take few colours, so the PNG gets an 8-bit palette; 2000 records as lines keep RGB32.
  const Case cases[] = {
      {"40 bars", true, 40, QImage::Format_Indexed8},
      {"2000 records as lines", false, 2000, QImage::Format_RGB32},
  };
  const RecordTable table = EvenMix(2000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShownChart shown;
    PlotChannel(shown.chart, c.bars, table, c.rows, kVolts);
    shown.chart.RefreshNow();
    QTemporaryDir dir;
    ASSERT_TRUE(shown.chart.WriteTo(dir.filePath("chart.png"), 1.0).ok);
    const QImage written(dir.filePath("chart.png"));
    EXPECT_EQ(written.format(), c.format);
    // Width and height of 0 make QCustomPlot use the plot's current size.
    const QImage drawn = shown.chart.findChild<QCustomPlot*>()->toPixmap(0, 0, 1.0).toImage();
    // Both are converted to RGB32, so the palette must change no pixel.
    EXPECT_EQ(written.convertToFormat(QImage::Format_RGB32), drawn.convertToFormat(QImage::Format_RGB32));
  }
}

}  // namespace
}  // namespace qb2
