// The chart in the window: panes added and removed by Ctrl+click, limits in
// the grid and the chart, the name Save Chart As proposes.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QSettings>
#include <QTest>
#include <qcustomplot.h>

#include "window/channel_chart.h"
#include "chart_probe.h"
#include "window_fixtures.h"

namespace qb2 {
namespace {

const QColor kWhite(255, 255, 255);
const QColor kYellow(255, 255, 192);
const QColor kRed(255, 150, 150);
const QColor kAmber(255, 204, 110);

class ChartPanesTest : public testing::Test, public test::WindowFixture {
 protected:
  void CtrlClick(int channel) { QTest::mouseClick(Option(channel), Qt::LeftButton, Qt::ControlModifier); }
  void Click(int channel) { QTest::mouseClick(Option(channel), Qt::LeftButton); }
};

TEST_F(ChartPanesTest, CtrlClickAddsAndRemovesPanesThatShareTheAxis) {
  W().show();
  Open(QStringList{Write("pass.kss", test::TelemetryLog(12, 30, "2015-11-19", {1, 2}))});
  ChannelChart& chart = *Chart();
  EXPECT_EQ(chart.PaneChannels(), QVector<int>{5});
  CtrlClick(12);
  CtrlClick(1);
  CtrlClick(7);
  chart.RefreshNow();
  EXPECT_EQ(chart.PaneChannels(), (QVector<int>{5, 12, 1, 7}));
  EXPECT_EQ(test::PaneTitle(chart, 1), "CPU Reset Counts");
  EXPECT_EQ(test::PaneTitle(chart, 3), "RF PA Temperature (C)");
  EXPECT_EQ(test::StatisticsLine(chart, 1), "min 30.00  max 41.00  mean 35.50  last 41.00  (12 records)");
  // The first channel stays the selected one; every charted channel's box is yellow.
  EXPECT_EQ(Frame1()->title(), "OBC Power Volts (V)");
  EXPECT_TRUE(Option(5)->isChecked());
  for (int ch : {5, 12, 1, 7}) EXPECT_EQ(Background(ch), kYellow) << ch;
  EXPECT_EQ(Background(13), kWhite);
  // No fifth pane.
  CtrlClick(13);
  chart.RefreshNow();
  EXPECT_EQ(test::PaneCount(chart), 4);
  EXPECT_EQ(Text4()->text(), "At most 4 channels are charted at once; Ctrl+click a charted channel to take it away");
  // Zooming or panning one pane moves them all.
  test::PaneRect(chart, 2)->axis(QCPAxis::atBottom)->setRange(3.5, 8.5);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(test::PaneRect(chart, p)->axis(QCPAxis::atBottom)->range(), QCPRange(3.5, 8.5)) << p;
  EXPECT_EQ(test::StatisticsLine(chart, 1), "min 33.00  max 37.00  mean 35.00  last 37.00  (5 records)");
  // The panes stay readable at the window's size.
  for (int p = 0; p < 4; ++p) EXPECT_GE(test::PaneRect(chart, p)->height(), 30) << p;

  // Ctrl+click on a charted channel takes its pane away; the chart type keeps the panes.
  CtrlClick(12);
  Check1()->click();
  chart.RefreshNow();
  EXPECT_EQ(chart.PaneChannels(), (QVector<int>{5, 1, 7}));
  EXPECT_EQ(Background(12), kWhite);
  CtrlClick(5);  // the first: the next becomes the selected channel
  chart.RefreshNow();
  EXPECT_EQ(chart.PaneChannels(), (QVector<int>{1, 7}));
  EXPECT_EQ(Frame1()->title(), "Primary Power Voltage (V)");
  EXPECT_TRUE(Option(1)->isChecked());
  // A plain click goes back to one channel.
  Click(13);
  chart.RefreshNow();
  EXPECT_EQ(chart.PaneChannels(), QVector<int>{13});
  EXPECT_EQ(Background(1), kWhite);
  EXPECT_EQ(Background(13), kYellow);
}

TEST_F(ChartPanesTest, SaveChartAsProposesTheLogAndChannelsAndWritesSvgWithText) {
  W().show();
  Open(QStringList{Write("pass.2015.kss", test::TelemetryLog(12, 30))});
  CtrlClick(12);
  QAction* save = Chart()->findChild<QAction*>("SaveChartAs");
  const QString svg = dir_.filePath("chart.svg");
  saveAnswers_.push_back(svg);
  save->trigger();
  EXPECT_EQ(saveProposals_, QStringList{dir_.filePath("pass.2015-ch5-ch12.png")});
  EXPECT_EQ(Text4()->text(), svg + " has been written");
  QFile file(svg);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  for (const char* shown : {">OBC Power Volts (V)<", ">CPU Reset Counts<", ">QB-2B<",
                            ">min 30.00  max 41.00  mean 35.50  last 41.00  (12 records)<"}) {
    EXPECT_TRUE(text.contains(shown)) << shown;
  }
}

// Save Chart As starts in the folder the last chart went to (qb2view.ini keeps
// it for the next run), while that folder is there; a chart not saved changes
// nothing.
TEST_F(ChartPanesTest, SaveChartAsRemembersTheFolder) {
  W().show();
  Open(QStringList{Write("pass.kss", test::TelemetryLog(12, 30))});
  QAction* save = Chart()->findChild<QAction*>("SaveChartAs");
  ASSERT_TRUE(QDir(dir_.path()).mkpath("charts"));
  saveAnswers_.push_back(dir_.filePath("charts/first.png"));
  saveAnswers_.push_back(dir_.filePath("no/such/folder/x.png"));
  save->trigger();
  EXPECT_EQ(Text4()->text(), dir_.filePath("charts/first.png") + " has been written");
  save->trigger();  // fails: the folder of the first stays
  save->trigger();  // cancelled
  EXPECT_EQ(saveProposals_, (QStringList{dir_.filePath("pass-ch5.png"), dir_.filePath("charts/pass-ch5.png"),
                                         dir_.filePath("charts/pass-ch5.png")}));
  EXPECT_EQ(QSettings(dir_.filePath("qb2view.ini"), QSettings::IniFormat).value("Chart/folder").toString(),
            dir_.filePath("charts"));
  // The folder gone: the log's folder again.
  ASSERT_TRUE(QDir(dir_.filePath("charts")).removeRecursively());
  save->trigger();
  EXPECT_EQ(saveProposals_.back(), dir_.filePath("pass-ch5.png"));
}

class LimitsWindowTest : public testing::Test, public test::WindowFixture {
 public:
  LimitsWindowTest()
      : WindowFixture(nullptr,
                      "# CPU resets: an example\r\n"
                      "CPU Reset Counts = 31 32 38 40\r\n"
                      "5 = - - - 100\n"
                      "bogus line\n") {}
};

// The limits file's problems, told at start, stay told after the Open of the
// command line's logs, whose own words would replace them; once only.
TEST_F(LimitsWindowTest, ProblemsOfTheLimitsFileOutlastTheFirstOpen) {
  const QString pass = Write("pass.kss", test::TelemetryLog(12, 30));
  OpenFiles({pass});
  EXPECT_EQ(Text4()->text(), pass + "; " + dir_.filePath("limits.ini") + ": line 4: no \"=\" after the channel");
  OpenFiles({pass});
  EXPECT_EQ(Text4()->text(), pass);
}

TEST_F(LimitsWindowTest, ValuesOutsideTheirLimitsColourTheirBoxesAndCountInTheChart) {
  EXPECT_EQ(Text4()->text(), dir_.filePath("limits.ini") + ": line 4: no \"=\" after the channel");
  W().show();
  Open(QStringList{Write("pass.kss", test::TelemetryLog(12, 30))});  // channel 12: 30..41
  struct Case {
    int record;
    QColor box12;
  } cases[] = {{5, kWhite}, {1, kRed}, {2, kAmber}, {3, kWhite}, {9, kWhite}, {10, kAmber}, {11, kAmber}, {12, kRed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    HScroll1()->setValue(c.record);
    EXPECT_EQ(Value(12)->text(), QString::number(29 + c.record));
    EXPECT_EQ(Background(12), c.box12);
    EXPECT_EQ(Background(5), kYellow);  // named, inside its limits: the selection's colour
    EXPECT_EQ(Background(7), kWhite);   // not named
  }
  W().Option1_Click(12);
  ChannelChart& chart = *Chart();
  chart.RefreshNow();
  EXPECT_EQ(Background(12), kRed);  // record 12 is shown: out of limits wins over the selection
  EXPECT_EQ(test::StatisticsLine(chart, 0), "min 30.00  max 41.00  mean 35.50  last 41.00  (12 records)  2 red, 3 amber");
  // Bars get no bands; with a line they lie behind it: red below 31, amber
  // from 38 to 40, nothing between.
  auto at = [&](double value) {
    const QImage picture = test::PlotOf(chart)->toPixmap(test::PlotOf(chart)->width(), test::PlotOf(chart)->height()).toImage();
    return picture.pixelColor(static_cast<int>(test::PlotOf(chart)->xAxis->coordToPixel(1.5)),
                              static_cast<int>(test::PlotOf(chart)->yAxis->coordToPixel(value)));
  };
  Check1()->setChecked(true);
  W().Check1_Click();
  chart.RefreshNow();
  EXPECT_EQ(at(15), kWhite);
  Check1()->setChecked(false);
  W().Check1_Click();
  chart.RefreshNow();
  const QColor red = at(30.3);  // off the grid lines
  const QColor amber = at(39);
  EXPECT_TRUE(red.red() > red.green() + 20 && red.green() == red.blue()) << red.name().toStdString();
  EXPECT_TRUE(amber.red() > amber.green() && amber.green() > amber.blue() + 20) << amber.name().toStdString();
  EXPECT_EQ(at(35), kWhite);

  // In a further pane as well, with the shown record's mark narrow there too.
  W().Option1_Click(5);
  QTest::mouseClick(Option(12), Qt::LeftButton, Qt::ControlModifier);
  chart.RefreshNow();
  QCPAxisRect* pane = test::PaneRect(chart, 1);
  const QImage panes = test::PlotOf(chart)->toPixmap(test::PlotOf(chart)->width(), test::PlotOf(chart)->height()).toImage();
  auto inPane = [&](double row, double value) {
    return panes.pixelColor(static_cast<int>(pane->axis(QCPAxis::atBottom)->coordToPixel(row)),
                            static_cast<int>(pane->axis(QCPAxis::atLeft)->coordToPixel(value)));
  };
  EXPECT_EQ(inPane(6.5, 30.3), red);  // below the line there
  EXPECT_EQ(inPane(1.5, 35), kWhite);
  EXPECT_EQ(inPane(6.5, 35), kWhite);  // far from record 12's mark
}

}  // namespace
}  // namespace qb2
