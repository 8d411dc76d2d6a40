#include "window/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>

#include "window/about_window.h"
#include "window/channel_chart.h"
#include "window/grid_layout.h"
#include "window_fixtures.h"

namespace qb2 {
namespace {

using test::TelemetryLog;
using test::WindowFixture;

class MainWindowTest : public testing::Test, public WindowFixture {};

TEST_F(MainWindowTest, InitialState) {
  Form1& w = W();
  EXPECT_EQ(w.windowTitle(), "ZE-2R, -2E, -2R, -2A Vadoziv Ozuzurede Zadaraz");
  EXPECT_EQ(w.ClientArea()->size(), QSize(750, 669));
  const CatalogueTexts expected;
  for (int ch = 0; ch < kChannelCount; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(w.Grid().Option(ch)->text().toStdString(), expected.captions[static_cast<std::size_t>(ch)]);
    EXPECT_EQ(w.Grid().Unit(ch)->text().toStdString(), expected.units[static_cast<std::size_t>(ch)]);
    EXPECT_EQ(w.Grid().Value(ch)->text(), "");
    EXPECT_TRUE(w.Grid().Value(ch)->isReadOnly());
    EXPECT_EQ(w.Grid().Option(ch)->isChecked(), ch == 5);
    // Visible slots lie inside the client area, spare ones beyond its right edge.
    EXPECT_EQ(w.ClientArea()->rect().contains(w.Grid().Value(ch)->geometry()), SlotVisible(ch));
  }
  EXPECT_EQ(w.Grid().Option(16)->text(), "Option1");
  EXPECT_EQ(w.Grid().Option(10)->text(), "Reserved");
  EXPECT_EQ(w.Grid().Option(29)->geometry().topLeft(), QPoint(256, 8));
  EXPECT_EQ(w.Grid().Value(29)->geometry().topLeft(), QPoint(256 + 144, 8));
  EXPECT_EQ(w.Grid().Option(71)->geometry().topLeft(), QPoint(504, 280));
  EXPECT_TRUE(w.Check1()->isChecked());
  EXPECT_EQ(w.Check1()->text(), "B");
  EXPECT_FALSE(w.HScroll1()->isEnabled());
  EXPECT_EQ(w.HScroll1()->minimum(), 1);
  EXPECT_EQ(w.HScroll1()->value(), 1);
  EXPECT_EQ(w.Text2()->text(), "");
  EXPECT_EQ(w.Text4()->text(), "");
  EXPECT_EQ(w.Label1()->text(), "");
  EXPECT_EQ(w.Label3()->text(), "");
  EXPECT_EQ(w.Frame1()->title(), "");
  EXPECT_FALSE(w.Command1()->isHidden());
  EXPECT_EQ(w.Command1()->text(), "S");
  EXPECT_EQ(w.SelectedChannel(), 0);
  EXPECT_EQ(w.ImagePath(), dir_.path() + "/");
  // Menus and their items, in order, without shortcuts.
  QStringList titles;
  for (QAction* a : w.menuBar()->actions()) titles << a->text();
  EXPECT_EQ(titles, (QStringList{"File", "TLM File", "Info"}));
  QStringList file;
  for (QAction* a : w.menuBar()->actions()[0]->menu()->actions()) file << a->text();
  EXPECT_EQ(file, (QStringList{"Open Kiss File", "Exit"}));
  QStringList tlm;
  for (QAction* a : w.menuBar()->actions()[1]->menu()->actions()) tlm << a->text();
  EXPECT_EQ(tlm, (QStringList{"Write CSV File", "Write TLM File"}));
}

class SettingsWindowTest : public testing::Test, public WindowFixture {
 protected:
  SettingsWindowTest() : WindowFixture("# shots\r\nimage_path = /home/ana/Shots/\r\nscreenshot = no\r\n") {}
};

TEST_F(SettingsWindowTest, SettingsFileNextToTheProgram) {
  EXPECT_EQ(W().ImagePath(), "/home/ana/Shots/");
  EXPECT_TRUE(W().Command1()->isHidden());
}

TEST_F(MainWindowTest, OpenLoadsChosenFilesInSortedOrder) {
  const QString b = Write("pass2.kss", TelemetryLog(4, 100));
  const QString a = Write("Pass1.kss", TelemetryLog(3, 0));
  Open(QStringList{b, a});
  Form1& w = W();
  EXPECT_EQ(w.Open().PathList(), (QStringList{a, b}));
  EXPECT_EQ(w.State().recordCount, 7);
  EXPECT_EQ(w.LastFile(), b);
  EXPECT_EQ(w.Text4()->text(), b);
  EXPECT_EQ(w.State().recordTable[1].Values[12], 0);    // Pass1 first
  EXPECT_EQ(w.State().recordTable[4].Values[12], 100);  // then pass2
  EXPECT_EQ(w.Label3()->text(), "QB-2B (ZQ7KC)");
  EXPECT_EQ(w.CandidateLineCount(), 7);
  // The refresh: record 5 shown, the slider on it, channel 5 selected.
  EXPECT_TRUE(w.HScroll1()->isEnabled());
  EXPECT_EQ(w.HScroll1()->maximum(), 7);
  EXPECT_EQ(w.HScroll1()->value(), 5);
  EXPECT_EQ(w.Text2()->text(), "#5 / 7");
  EXPECT_EQ(w.Grid().Value(12)->text(), "101");
  EXPECT_EQ(w.Label1()->text(), "2015-11-19 12:00:00 UTC");
  EXPECT_EQ(w.SelectedChannel(), 5);
  EXPECT_EQ(w.Frame1()->title(), "OBC Power Volts (V)");
  EXPECT_EQ(w.Chart()->RowCount(), 7);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // Moving the slider shows another record.
  w.HScroll1()->setValue(2);
  EXPECT_EQ(w.Text2()->text(), "#2 / 7");
  EXPECT_EQ(w.Grid().Value(12)->text(), "1");
}

TEST_F(MainWindowTest, CancelReloadsTheLastConfirmedChoice) {
  Open(std::nullopt);  // first Open of the run, cancelled: nothing to load
  EXPECT_EQ(W().State().recordCount, 0);
  EXPECT_FALSE(W().HScroll1()->isEnabled());
  EXPECT_EQ(W().Text4()->text(), "");

  const QString a = Write("a.kss", TelemetryLog(6));
  Open(QStringList{a});
  ASSERT_EQ(W().State().recordCount, 6);
  W().HScroll1()->setValue(6);
  Open(std::nullopt);  // loads a.kss again into the emptied table
  EXPECT_EQ(W().State().recordCount, 6);
  EXPECT_EQ(W().Text2()->text(), "#5 / 6");
  EXPECT_EQ(W().Text4()->text(), a);
}

TEST_F(MainWindowTest, FailingFileStopsTheOpenAndSaysWhy) {
  const QString a = Write("a.kss", TelemetryLog(3));
  const QString b = dir_.filePath("b.kss");  // never written
  const QString c = Write("c.kss", TelemetryLog(4));
  Open(QStringList{c, b, a});
  Form1& w = W();
  EXPECT_EQ(w.State().recordCount, 3);  // a only
  EXPECT_EQ(w.LastFile(), b);
  EXPECT_EQ(w.Text4()->text(), b + ": cannot be opened: No such file or directory");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // The failed load emptied the value boxes; the position box and stamp are
  // those of a.kss's refresh.
  EXPECT_EQ(w.Text2()->text(), "#3 / 3");
  EXPECT_EQ(w.Grid().Value(12)->text(), "");
}

TEST_F(MainWindowTest, ShortLoadShowsItsLastRecordAndNoStaleOne) {
  Open(QStringList{Write("long.kss", TelemetryLog(8, 50))});
  ASSERT_EQ(W().Grid().Value(12)->text(), "54");
  Open(QStringList{Write("short.kss", TelemetryLog(2, 0))});
  EXPECT_EQ(W().Text2()->text(), "#2 / 2");
  EXPECT_EQ(W().HScroll1()->value(), 2);
  EXPECT_EQ(W().Grid().Value(12)->text(), "1");  // record 2 of short.kss, not slot 5 of long.kss

  test::KissLogBuilder none;
  none.meta("2015-11-19 13:00:00 UTC").sat("ZQ7KB", {1, 2, 3});
  Open(QStringList{Write("none.kss", none.bytes())});
  EXPECT_EQ(W().State().recordCount, 0);
  EXPECT_EQ(W().Text2()->text(), "#0 / 0");
  EXPECT_EQ(W().Grid().Value(12)->text(), "");
  EXPECT_EQ(W().Label1()->text(), "");
  EXPECT_EQ(W().Label3()->text(), "QB-2A (ZQ7KB)");
}

TEST_F(MainWindowTest, CapIsReportedOnTheStatusLine) {
  const QString a = Write("a.kss", TelemetryLog(1500));
  const QString b = Write("b.kss", TelemetryLog(600));
  Open(QStringList{a, b});
  EXPECT_EQ(W().State().recordCount, 2000);
  EXPECT_EQ(W().Text4()->text(), b + " (100 telemetry blocks not loaded: the table holds 2000 records)");
  // The note stays when a later file fails.
  Open(QStringList{a, b, dir_.filePath("c.kss")});
  EXPECT_EQ(W().Text4()->text(), dir_.filePath("c.kss") +
                                     ": cannot be opened: No such file or directory (100 telemetry blocks not "
                                     "loaded: the table holds 2000 records)");
}

TEST_F(MainWindowTest, RecordViewTextsOfEveryKind) {
  Open(QStringList{Write("a.kss", TelemetryLog(5))});
  DecodingState& state = const_cast<DecodingState&>(W().State());
  TelemetryRecord& r = state.recordTable[3];
  r.Values = {};
  r.Values[1] = 12;
  r.Values[6] = 2.5;
  r.Values[29] = 1;
  r.Values[42] = 1;
  r.Values[45] = 0;
  r.Values[43] = 2;
  r.Values[61] = 3;
  r.Values[68] = 2;
  r.Stamp = "2015-11-19 12:34:56 UTC";
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  W().HScroll1()->setValue(3);
  QLocale::setDefault(QLocale::c());
  const std::pair<int, const char*> expected[] = {{1, "12,00"}, {6, "2"},   {29, "OK"},  {42, "FAIL"},
                                                  {45, "ON"},   {43, "???"}, {61, "IF3"}, {68, "QB-2B"}};
  for (const auto& [ch, text] : expected) EXPECT_EQ(W().Grid().Value(ch)->text(), text) << ch;
  EXPECT_EQ(W().Label1()->text(), "2015-11-19 12:34:56 UTC");

  r.Values[45] = 2;  // no OnOff value: the box keeps its "ON"
  r.Values[1] = 0.078;
  W().ShowRecord(3);
  EXPECT_EQ(W().Grid().Value(45)->text(), "ON");
  EXPECT_EQ(W().Grid().Value(1)->text(), "0.08");
}

TEST_F(MainWindowTest, SelectionHighlightsOneBoxAndTitlesTheFrame) {
  Form1& w = W();
  w.Grid().Option(12)->click();
  EXPECT_EQ(w.SelectedChannel(), 12);
  EXPECT_EQ(w.Frame1()->title(), "CPU Reset Counts");
  int yellow = 0;
  for (int ch = 0; ch < kChannelCount; ++ch) {
    if (w.Grid().Background(ch) == kSelectedYellow) ++yellow;
    else EXPECT_EQ(w.Grid().Background(ch), kValueBoxWhite) << ch;
  }
  EXPECT_EQ(yellow, 1);
  EXPECT_EQ(w.Grid().Background(12), kSelectedYellow);
  EXPECT_TRUE(w.Grid().Option(12)->isChecked());

  w.Option1_Click(5);
  EXPECT_EQ(w.Frame1()->title(), "OBC Power Volts (V)");
  w.Option1_Click(16);
  EXPECT_EQ(w.Frame1()->title(), "Option1");

  // After the user picked channel 1, a load selects channel 5 but leaves no
  // option button checked.
  w.Grid().Option(1)->click();
  Open(QStringList{Write("a.kss", TelemetryLog(3))});
  EXPECT_EQ(w.SelectedChannel(), 5);
  EXPECT_EQ(w.Grid().Background(5), kSelectedYellow);
  for (int ch = 0; ch < kChannelCount; ++ch) EXPECT_FALSE(w.Grid().Option(ch)->isChecked()) << ch;
}

TEST_F(MainWindowTest, ExportsFromTheMenu) {
  const QString cwd = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir_.path()));
  W().Action("Write TLM File")->trigger();
  EXPECT_EQ(W().Text4()->text(), "no input file");
  W().Action("Write CSV File")->trigger();
  EXPECT_EQ(W().Text4()->text(), "all_qb2dig.csv has been written");
  QFile header(dir_.filePath("all_qb2dig.csv"));
  ASSERT_TRUE(header.open(QIODevice::ReadOnly));
  EXPECT_EQ(header.readAll().count('\n'), 1);  // the header alone

  const QString log = Write("pass.1.kss", TelemetryLog(6));
  Open(QStringList{log});
  W().HScroll1()->setValue(6);
  W().Action("Write TLM File")->trigger();
  EXPECT_EQ(W().Text4()->text(), dir_.filePath("pass.tlm") + " has been written");
  QFile report(dir_.filePath("pass.tlm"));
  ASSERT_TRUE(report.open(QIODevice::ReadOnly));
  const QByteArray text = report.readAll();
  EXPECT_TRUE(text.contains("Satellite Time: 2015-11-19 12:00:00 UTC\r\n"));
  EXPECT_TRUE(text.contains("|  CPU Reset Counts         5           \r\n"));

  QDir(dir_.path()).mkdir("all_qb2dig.csv.d");
  ASSERT_TRUE(QDir::setCurrent(dir_.filePath("all_qb2dig.csv.d")));
  QDir().mkdir("all_qb2dig.csv");
  W().Action("Write CSV File")->trigger();
  EXPECT_EQ(W().Text4()->text(), "all_qb2dig.csv: cannot be written: it is a folder");
  QDir::setCurrent(cwd);
}

// A report named like a log of the last Open would destroy that log: refused,
// for the last file and for the others alike.
TEST_F(MainWindowTest, ReportNeverReplacesALoadedLog) {
  const QString tlmLog = Write("pass.tlm", TelemetryLog(2));
  const QString later = Write("pass.z.kss", TelemetryLog(3));  // sorted after pass.tlm; its report is pass.tlm
  for (const QStringList& chosen : {QStringList{tlmLog}, QStringList{later, tlmLog}}) {
    Open(chosen);
    W().Action("Write TLM File")->trigger();
    EXPECT_EQ(W().Text4()->text(), tlmLog + ": cannot be written: that is a loaded log file");
    QFile log(tlmLog);
    EXPECT_EQ(log.size(), static_cast<qint64>(TelemetryLog(2).size()));
  }
}

TEST_F(MainWindowTest, InfoIsOneModelessWindow) {
  W().Action("Info")->trigger();
  Info* first = W().InfoWindow();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->isModal());
  W().MnuInfo_Click();
  EXPECT_EQ(W().InfoWindow(), first);
  EXPECT_EQ(first->VersionLabel()->text(), "Version 0.4    (19 November 2015)");
  EXPECT_EQ(first->windowTitle(), "Info");
  EXPECT_EQ(first->size(), QSize(600, 382));
  first->close();
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(W().InfoWindow(), nullptr);
}

TEST_F(MainWindowTest, StampIsShownAsPlainText) {
  test::KissLogBuilder log;
  log.meta("<b>2015-11-19</b> 12:00:00 UTC");
  for (int i = 0; i < 5; ++i) log.sat("ZQ7KC", test::Block(test::ValidPayload()));
  Open(QStringList{Write("html.kss", log.bytes())});
  EXPECT_EQ(W().Label1()->textFormat(), Qt::PlainText);
  EXPECT_EQ(W().Label1()->text(), "<b>2015-11-19</b> 12:00:00 UTC");
}

TEST_F(MainWindowTest, ExitClosesEveryWindow) {
  W().show();
  W().MnuInfo_Click();
  ASSERT_TRUE(W().InfoWindow()->isVisible());
  W().MenuFileExit_Click();
  EXPECT_FALSE(W().isVisible());
  EXPECT_TRUE(W().InfoWindow() == nullptr || !W().InfoWindow()->isVisible());
}

}  // namespace
}  // namespace qb2
