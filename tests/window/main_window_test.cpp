#include "window/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTextBrowser>
#include <QPushButton>
#include <QRadioButton>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <atomic>
#include <thread>
#include <vector>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "window/about_window.h"
#include "window/channel_chart.h"
#include "window/grid_layout.h"
#include "chart_probe.h"
#include "window_fixtures.h"

namespace qb2 {
namespace {

using test::Ax25Frame;
using test::Block;
using test::Bytes;
using test::ExportLine;
using test::Payload;
using test::TelemetryLog;
using test::ValidPayload;
using test::WindowFixture;

class MainWindowTest : public testing::Test, public WindowFixture {};

TEST_F(MainWindowTest, InitialState) {
  Form1& w = W();
  EXPECT_EQ(w.windowTitle(), "ZE-2R, -2E, -2R, -2A Vadoziv Ozuzurede Zadaraz");
  EXPECT_EQ(ClientArea()->size(), QSize(750, 669));
  const CatalogueTexts expected;
  for (int ch = 0; ch < kChannelCount; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(Option(ch)->text().toStdString(), expected.captions[static_cast<std::size_t>(ch)]);
    EXPECT_EQ(Unit(ch)->text().toStdString(), expected.units[static_cast<std::size_t>(ch)]);
    EXPECT_EQ(Value(ch)->text(), "");
    EXPECT_TRUE(Value(ch)->isReadOnly());
    EXPECT_EQ(Option(ch)->isChecked(), ch == 5);
    // Visible slots lie inside the client area, spare ones beyond its right edge.
    EXPECT_EQ(ClientArea()->rect().contains(Value(ch)->geometry()), SlotVisible(ch));
  }
  EXPECT_EQ(Option(16)->text(), "Option1");
  EXPECT_EQ(Option(10)->text(), "Reserved");
  EXPECT_EQ(Option(29)->geometry().topLeft(), QPoint(256, 8));
  EXPECT_EQ(Value(29)->geometry().topLeft(), QPoint(256 + 144, 8));
  EXPECT_EQ(Option(71)->geometry().topLeft(), QPoint(504, 280));
  EXPECT_TRUE(Check1()->isChecked());
  EXPECT_EQ(Check1()->text(), "B");
  EXPECT_FALSE(HScroll1()->isEnabled());
  EXPECT_EQ(HScroll1()->minimum(), 1);
  EXPECT_EQ(HScroll1()->value(), 1);
  EXPECT_EQ(Text2()->text(), "");
  EXPECT_EQ(Text4()->text(), "");
  EXPECT_EQ(Label1()->text(), "");
  EXPECT_EQ(Label3()->text(), "");
  EXPECT_EQ(Label5()->text(), "Label5");
  EXPECT_FALSE(Label5()->isVisibleTo(&w));
  EXPECT_EQ(Frame1()->title(), "");
  EXPECT_FALSE(Command1()->isHidden());
  EXPECT_EQ(Command1()->text(), "S");
  // Menus and their items, in order, each with its Alt key ("&" before it);
  // shortcuts for Open, Exit and the graphs window only.
  QStringList titles;
  for (QAction* a : w.menuBar()->actions()) titles << a->text();
  EXPECT_EQ(titles, (QStringList{"&File", "&TLM File", "&Info", "&View", "&Help"}));
  QStringList file;
  for (QAction* a : w.menuBar()->actions()[0]->menu()->actions()) file << a->text();
  EXPECT_EQ(file, (QStringList{"&Open Kiss File", "&Keep Copies from Other Stations", "&Receive from TNC...",
                               "&Follow Station Folder...", "&Stop Receiving", "E&xit"}));
  EXPECT_TRUE(Action("MenuFileKeepCopies")->isCheckable());
  EXPECT_FALSE(Action("MenuFileKeepCopies")->isChecked());
  QStringList tlm;
  for (QAction* a : w.menuBar()->actions()[1]->menu()->actions()) tlm << a->text();
  EXPECT_EQ(tlm, (QStringList{"Write &CSV File", "Write T&LM File"}));
  QStringList help;
  for (QAction* a : w.menuBar()->actions()[4]->menu()->actions()) help << a->text();
  EXPECT_EQ(help, (QStringList{"&Manual", "&About"}));
  QStringList shortcuts;
  for (QAction* a : w.findChildren<QAction*>()) {
    if (!a->shortcut().isEmpty()) shortcuts << a->objectName() + "=" + a->shortcut().toString();
  }
  shortcuts.sort();
  EXPECT_EQ(shortcuts, (QStringList{"MenuFileExit=Ctrl+Q", "MenuFileOpen=Ctrl+O", "MenuViewGraphs=Ctrl+G"}));
}

class SettingsWindowTest : public testing::Test, public WindowFixture {
 protected:
  SettingsWindowTest() : WindowFixture("# shots\r\nimage_path = /home/ana/Shots/\r\nscreenshot = no\r\n") {}
};

TEST_F(SettingsWindowTest, SettingsFileNextToTheProgram) {
  EXPECT_TRUE(Command1()->isHidden());
  Open(QStringList{Write("pass.kss", TelemetryLog(1))});
  W().Command1_Click();  // the command still runs, into the folder the file names
  EXPECT_EQ(Text4()->text(), "/home/ana/Shots/pass.bmp: cannot be written: the folder does not exist");
}

TEST_F(MainWindowTest, OpenLoadsChosenFilesInSortedOrder) {
  const QString b = Write("pass2.kss", TelemetryLog(4, 100));
  const QString a = Write("Pass1.kss", TelemetryLog(3, 0));
  Open(QStringList{b, a});
  EXPECT_EQ(Text4()->text(), b);
  EXPECT_EQ(Label3()->text(), "QB-2B (ZQ7KC)");
  EXPECT_EQ(Label5()->text(), "7");
  // The refresh: record 5 shown, the slider on it, channel 5 selected.
  EXPECT_TRUE(HScroll1()->isEnabled());
  EXPECT_EQ(HScroll1()->maximum(), 7);
  EXPECT_EQ(HScroll1()->value(), 5);
  EXPECT_EQ(Text2()->text(), "#5 / 7");
  EXPECT_EQ(Value(12)->text(), "101");
  EXPECT_EQ(Label1()->text(), "2015-11-19 12:00:00 UTC");
  EXPECT_EQ(Frame1()->title(), "OBC Power Volts (V)");
  EXPECT_EQ(Background(5), kSelectedYellow);
  EXPECT_EQ(test::RowCount(*Chart()), 7);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // Moving the slider shows another record: Pass1's three records come first.
  HScroll1()->setValue(1);
  EXPECT_EQ(Text2()->text(), "#1 / 7");
  EXPECT_EQ(Value(12)->text(), "0");
  HScroll1()->setValue(4);
  EXPECT_EQ(Value(12)->text(), "100");
}

TEST_F(MainWindowTest, CancelReloadsTheLastConfirmedChoice) {
  Open(std::nullopt);  // first Open of the run, cancelled: nothing to load
  EXPECT_FALSE(HScroll1()->isEnabled());
  EXPECT_EQ(Text4()->text(), "");
  EXPECT_EQ(Text2()->text(), "");

  const QString a = Write("a.kss", TelemetryLog(6));
  Open(QStringList{a});
  ASSERT_EQ(Text2()->text(), "#5 / 6");
  HScroll1()->setValue(6);
  Open(std::nullopt);  // loads a.kss again into the emptied table
  EXPECT_EQ(Text2()->text(), "#5 / 6");
  EXPECT_EQ(Label5()->text(), "6");
  EXPECT_EQ(Text4()->text(), a);
}

TEST_F(MainWindowTest, FailingFileStopsTheOpenAndTheViewShowsWhatWasLoaded) {
  const QString a = Write("a.kss", TelemetryLog(3, 40));
  const QString b = dir_.filePath("b.kss");  // never written
  const QString c = Write("c.kss", TelemetryLog(4));
  Open(QStringList{c, b, a});
  EXPECT_EQ(Text4()->text(), b + ": cannot be opened: No such file or directory");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // a.kss's three records are shown, not a blank grid.
  EXPECT_EQ(Text2()->text(), "#3 / 3");
  EXPECT_EQ(HScroll1()->maximum(), 3);
  EXPECT_EQ(Value(12)->text(), "42");
  EXPECT_EQ(Label1()->text(), "2015-11-19 12:00:00 UTC");
  EXPECT_EQ(test::RowCount(*Chart()), 3);
}

TEST_F(MainWindowTest, FailedFirstFileLeavesNothingOfTheOpenBefore) {
  Open(QStringList{Write("long.kss", TelemetryLog(8, 50))});
  HScroll1()->setValue(7);
  ASSERT_EQ(Value(12)->text(), "56");
  const QString missing = dir_.filePath("gone.kss");
  Open(QStringList{missing});
  EXPECT_EQ(Text4()->text(), missing + ": cannot be opened: No such file or directory");
  EXPECT_EQ(Text2()->text(), "#0 / 0");
  EXPECT_EQ(HScroll1()->maximum(), 1);
  EXPECT_EQ(Value(12)->text(), "");
  EXPECT_EQ(Label1()->text(), "");
  EXPECT_EQ(test::RowCount(*Chart()), 0);
  // The slider has nothing left to show.
  HScroll1()->setValue(6);
  EXPECT_EQ(HScroll1()->value(), 1);
  EXPECT_EQ(Value(12)->text(), "");
}

TEST_F(MainWindowTest, ShortLoadShowsItsLastRecordAndNoStaleOne) {
  Open(QStringList{Write("long.kss", TelemetryLog(8, 50))});
  ASSERT_EQ(Value(12)->text(), "54");
  Open(QStringList{Write("short.kss", TelemetryLog(2, 0))});
  EXPECT_EQ(Text2()->text(), "#2 / 2");
  EXPECT_EQ(HScroll1()->value(), 2);
  EXPECT_EQ(Value(12)->text(), "1");  // record 2 of short.kss, not slot 5 of long.kss

  test::KissLogBuilder none;
  none.meta("2015-11-19 13:00:00 UTC").sat("ZQ7KB", {1, 2, 3});
  Open(QStringList{Write("none.kss", none.bytes())});
  EXPECT_EQ(Text2()->text(), "#0 / 0");
  EXPECT_EQ(Value(12)->text(), "");
  EXPECT_EQ(Label1()->text(), "");
  EXPECT_EQ(Label3()->text(), "");  // an Open that loads nothing names no satellite
  EXPECT_EQ(Label5()->text(), "0");
}

TEST_F(MainWindowTest, CapIsReportedOnTheStatusLine) {
  const QString a = Write("a.kss", TelemetryLog(1500));
  const QString b = Write("b.kss", TelemetryLog(600));
  Open(QStringList{a, b});
  EXPECT_EQ(Text2()->text(), "#5 / 2000");
  EXPECT_EQ(Label5()->text(), "2100");
  EXPECT_EQ(Text4()->text(), b + " (100 telemetry blocks not loaded: the table holds 2000 records)");
  // The note stays when a later file fails.
  Open(QStringList{a, b, dir_.filePath("c.kss")});
  EXPECT_EQ(Text4()->text(), dir_.filePath("c.kss") +
                                 ": cannot be opened: No such file or directory (100 telemetry blocks not "
                                 "loaded: the table holds 2000 records)");
}

// A network export, newest first, with a copy heard by another station, a
// line that does not parse and a block-less beacon: opened by its content
// whatever its name, dropped or chosen.
TEST_F(MainWindowTest, NetworkExportOpensWithItsCountsOnTheStatusLine) {
  auto frame = [](int reset) {
    Payload p = ValidPayload();
    p[11] = static_cast<std::uint8_t>(reset);
    return Ax25Frame("ZQ7KC", 0, Block(p));
  };
  const std::string text = ExportLine("2015-11-19 12:00:40", frame(3)) + "\n" +
                           ExportLine("2015-11-19 12:00:30", frame(2), "OK2XYZ") + "\n" + "2015-11-19 12:00:25|ABC|odd\n" +
                           ExportLine("2015-11-19 12:00:20", frame(2)) + "\n" +
                           ExportLine("2015-11-19 12:00:10", frame(1)) + "\n";
  const QString path = Write("frames.kss.export", Bytes(text.begin(), text.end()));
  Open(QStringList{path});
  EXPECT_EQ(Text2()->text(), "#3 / 3");
  EXPECT_EQ(Text4()->text(), path + " (1 line not understood; 1 copy from other stations left out)");
  HScroll1()->setValue(1);
  EXPECT_EQ(Value(12)->text(), "1");  // the oldest first
  EXPECT_EQ(Label1()->text(), "2015-11-19 12:00:10 UTC");

  Action("MenuFileKeepCopies")->trigger();
  Open(QStringList{path});
  EXPECT_EQ(Text2()->text(), "#4 / 4");
  EXPECT_EQ(Text4()->text(), path + " (1 line not understood)");
  Action("MenuFileKeepCopies")->trigger();
  Open(QStringList{path});
  EXPECT_EQ(Text2()->text(), "#3 / 3");
}

TEST_F(MainWindowTest, RecordViewTextsUnderTheUsersLocale) {
  // Payload bytes 1..40 hold 1..40 but for the sync checks and the reset count.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  Open(QStringList{Write("a.kss", TelemetryLog(5, 3))});
  QLocale::setDefault(QLocale::c());
  const std::pair<int, const char*> expected[] = {
      {1, "0,08"},   // 6 * 3.3 / 255 * 1: two decimals, the locale's comma
      {5, "0,19"},   // 4 * 2.4 / 256 * 5
      {12, "7"},     // whole number: the reset count of record 5
      {29, "OK"},    // ErrOk
      {43, "19k2"},  // TxRate: bit 6 of byte 31 (0x1F)
      {68, "QB-2B"}  // SatelliteName
  };
  for (const auto& [ch, text] : expected) EXPECT_EQ(Value(ch)->text(), text) << ch;
  EXPECT_EQ(Label1()->text(), "2015-11-19 12:00:00 UTC");
}

TEST_F(MainWindowTest, SelectionHighlightsOneBoxAndTitlesTheFrame) {
  Form1& w = W();
  Option(12)->click();
  EXPECT_EQ(Frame1()->title(), "CPU Reset Counts");
  int yellow = 0;
  for (int ch = 0; ch < kChannelCount; ++ch) {
    if (Background(ch) == kSelectedYellow) ++yellow;
    else EXPECT_EQ(Background(ch), kValueBoxWhite) << ch;
  }
  EXPECT_EQ(yellow, 1);
  EXPECT_EQ(Background(12), kSelectedYellow);
  EXPECT_TRUE(Option(12)->isChecked());

  w.Option1_Click(5);
  EXPECT_EQ(Frame1()->title(), "OBC Power Volts (V)");
  w.Option1_Click(16);
  EXPECT_EQ(Frame1()->title(), "Option1");

  // After the user picked channel 1, a load selects channel 5 but leaves no
  // option button checked.
  Option(1)->click();
  Open(QStringList{Write("a.kss", TelemetryLog(3))});
  EXPECT_EQ(Frame1()->title(), "OBC Power Volts (V)");
  EXPECT_EQ(Background(5), kSelectedYellow);
  for (int ch = 0; ch < kChannelCount; ++ch) EXPECT_FALSE(Option(ch)->isChecked()) << ch;
}

// "#n / n" reads in the form's font, as the status line beside it does, and
// the widest position shows whole: its box grows to the left, the status line
// giving way, and its right edge stays where it was.
TEST_F(MainWindowTest, PositionInTheFormsFontShowsWhole) {
  QLineEdit* text2 = Text2();
  EXPECT_EQ(text2->font(), Text4()->font());
  EXPECT_LE(QFontMetrics(text2->font()).horizontalAdvance("#2000 / 2000") + 4, text2->width());
  EXPECT_EQ(text2->geometry().right(), 648);  // ends before 9735 twips, as before
  EXPECT_LT(Text4()->geometry().right(), text2->geometry().left());
  EXPECT_EQ(Text4()->geometry().left(), 48);  // 720 twips
}

TEST_F(MainWindowTest, ExportsFromTheMenu) {
  const QString cwd = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir_.path()));
  Action("WriteTLMFile")->trigger();
  EXPECT_EQ(Text4()->text(), "no input file");
  Action("WriteCSVFile")->trigger();
  EXPECT_EQ(Text4()->text(), "all_qb2dig.csv has been written");
  // Which folder that is: the tooltip says the whole path.
  EXPECT_EQ(Text4()->toolTip(), QDir(dir_.path()).absoluteFilePath("all_qb2dig.csv") + " has been written");
  QFile header(dir_.filePath("all_qb2dig.csv"));
  ASSERT_TRUE(header.open(QIODevice::ReadOnly));
  EXPECT_EQ(header.readAll().count('\n'), 1);  // the header alone

  const QString log = Write("pass.1.kss", TelemetryLog(6));
  Open(QStringList{log});
  HScroll1()->setValue(6);
  Action("WriteTLMFile")->trigger();
  EXPECT_EQ(Text4()->text(), dir_.filePath("pass.tlm") + " has been written");
  QFile report(dir_.filePath("pass.tlm"));
  ASSERT_TRUE(report.open(QIODevice::ReadOnly));
  const QByteArray text = report.readAll();
  EXPECT_TRUE(text.contains("Satellite Time: 2015-11-19 12:00:00 UTC\r\n"));
  EXPECT_TRUE(text.contains("|  CPU Reset Counts         5           \r\n"));

  QDir(dir_.path()).mkdir("all_qb2dig.csv.d");
  ASSERT_TRUE(QDir::setCurrent(dir_.filePath("all_qb2dig.csv.d")));
  QDir().mkdir("all_qb2dig.csv");
  Action("WriteCSVFile")->trigger();
  EXPECT_EQ(Text4()->text(), "all_qb2dig.csv: cannot be written: it is a folder");
  EXPECT_EQ(Text4()->toolTip(),
            QDir(dir_.filePath("all_qb2dig.csv.d")).absoluteFilePath("all_qb2dig.csv") + ": cannot be written: it is a folder");
  // The next outcome's tooltip is its own line again.
  Action("WriteTLMFile")->trigger();
  EXPECT_EQ(Text4()->toolTip(), Text4()->text());
  QDir::setCurrent(cwd);
}

// A report named like a log of the last Open would destroy that log: refused,
// for the last file and for the others alike.
TEST_F(MainWindowTest, ReportNeverReplacesALoadedLog) {
  const QString tlmLog = Write("pass.tlm", TelemetryLog(2));
  const QString later = Write("pass.z.kss", TelemetryLog(3));  // sorted after pass.tlm; its report is pass.tlm
  for (const QStringList& chosen : {QStringList{tlmLog}, QStringList{later, tlmLog}}) {
    Open(chosen);
    Action("WriteTLMFile")->trigger();
    EXPECT_EQ(Text4()->text(), tlmLog + ": cannot be written: that is a loaded log file");
    QFile log(tlmLog);
    EXPECT_EQ(log.size(), static_cast<qint64>(TelemetryLog(2).size()));
  }
}

Info* OpenInfoWindow() {
  Info* found = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* info = qobject_cast<Info*>(w); info != nullptr && w->isVisible()) {
      EXPECT_EQ(found, nullptr) << "a second Info window";
      found = info;
    }
  }
  return found;
}

TEST_F(MainWindowTest, InfoIsOneModelessWindow) {
  Action("MnuInfo")->trigger();
  Info* first = OpenInfoWindow();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->isModal());
  W().MnuInfo_Click();
  EXPECT_EQ(OpenInfoWindow(), first);
  EXPECT_EQ(first->findChild<QLabel*>("Version")->text(), "Version 0.5.0    (14 December 2026)");
  EXPECT_EQ(first->windowTitle(), "Info");
  EXPECT_EQ(first->size(), QSize(600, 382));
  first->close();
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(OpenInfoWindow(), nullptr);
}

TEST_F(MainWindowTest, StampIsShownAsPlainText) {
  test::KissLogBuilder log;
  log.meta("<b>2015-11-19</b> 12:00:00 UTC");
  for (int i = 0; i < 5; ++i) log.sat("ZQ7KC", test::Block(test::ValidPayload()));
  Open(QStringList{Write("html.kss", log.bytes())});
  EXPECT_EQ(Label1()->textFormat(), Qt::PlainText);
  EXPECT_EQ(Label1()->text(), "<b>2015-11-19</b> 12:00:00 UTC");
}

TEST_F(MainWindowTest, ExitClosesEveryWindow) {
  W().show();
  W().MnuInfo_Click();
  ASSERT_NE(OpenInfoWindow(), nullptr);
  Action("MenuFileExit")->trigger();
  EXPECT_FALSE(W().isVisible());
  EXPECT_EQ(OpenInfoWindow(), nullptr);
}

TEST_F(MainWindowTest, PositionBoxShowsItsWholeText) {
  Open(QStringList{Write("full.kss", TelemetryLog(2000))});
  for (int record : {429, 368, 2000}) {
    HScroll1()->setValue(record);
    const QString expected = QStringLiteral("#%1 / 2000").arg(record);
    ASSERT_EQ(Text2()->text(), expected);
    // Both ends of the text are inside the box.
    EXPECT_LE(QFontMetrics(Text2()->font()).horizontalAdvance(expected), Text2()->width() - 4) << record;
    for (int position : {0, static_cast<int>(expected.size())}) {
      Text2()->setCursorPosition(position);
      Text2()->grab();  // the box scrolls its text when it paints
      const QRect cursor = Text2()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
      EXPECT_GE(cursor.center().x(), 0) << record << " at " << position;
      EXPECT_LE(cursor.center().x(), Text2()->width()) << record << " at " << position;
    }
  }
}

// The keys a desktop user tries first: Alt+F opens the File menu, Ctrl+O the
// Open dialog, Ctrl+Q ends the program.
TEST_F(MainWindowTest, MnemonicsAndShortcuts) {
  Form1& w = W();
  w.show();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QMenu* file = w.menuBar()->actions()[0]->menu();
  QTest::keyClick(&w, Qt::Key_F, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([file] { return file->isVisible(); }, 2000));
  QTest::keyClick(file, Qt::Key_Escape);
  QTest::keyClick(w.menuBar(), Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([file] { return !file->isVisible(); }, 2000));
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));

  answers_.push_back(QStringList{Write("pass1.kss", TelemetryLog(3))});
  Loaded([&] { QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier); });
  EXPECT_TRUE(answers_.empty());
  EXPECT_EQ(Text2()->text(), "#3 / 3");
  QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(w.isVisible());
}

// The title names the file last loaded; an Open that loads nothing leaves the
// bare caption, and an Open without telemetry says so.
TEST_F(MainWindowTest, TitleNamesTheLastLoadedFileAndEmptyOpensAreTold) {
  const QString caption = "ZE-2R, -2E, -2R, -2A Vadoziv Ozuzurede Zadaraz";
  const QString a = Write("pass1.kss", TelemetryLog(3));
  const QString b = Write("pass2.kss", TelemetryLog(2));
  test::KissLogBuilder other;
  other.meta("2015-11-19 12:00:00 UTC").sat("DL1ABC", test::Block(test::ValidPayload()));
  const QString quiet = Write("quiet.kss", other.bytes());
  const QString quiet2 = Write("quiet2.kss", test::KissLogBuilder().meta("2015-11-19 13:00:00 UTC").bytes());
  struct Step {
    QStringList chosen;
    QString title;
    QString status;
  } steps[] = {
      {{b, a}, caption + " - pass2.kss", b},
      {{quiet}, caption + " - quiet.kss", quiet + ": no telemetry found"},
      {{quiet2, quiet}, caption + " - quiet2.kss", quiet2 + ": no telemetry found in any of the 2 files"},
      {{a, dir_.filePath("zmissing.kss")}, caption + " - pass1.kss",
       dir_.filePath("zmissing.kss") + ": cannot be opened: No such file or directory"},
      {{dir_.filePath("missing.kss")}, caption, dir_.filePath("missing.kss") + ": cannot be opened: No such file or directory"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.chosen.join(" ").toStdString());
    Open(step.chosen);
    EXPECT_EQ(W().windowTitle(), step.title);
    EXPECT_EQ(Text4()->text(), step.status);
  }
}

// The platform's Open dialog starts in the folder of the last Open, also in
// the next run of the program.
TEST(OpenDialog, StartsInTheFolderOfTheLastOpen) {
  QTemporaryDir settings, program, logs;
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
  // An earlier run's folder, so that no dialog starts in the busy build folder.
  QSettings(settings.filePath("qb2view/qb2view.ini"), QSettings::IniFormat)
      .setValue("Open/folder", program.path());
  QDir(logs.path()).mkdir(QStringLiteral("pass"));
  const QString log = logs.filePath("pass/a.kss");
  QFile f(log);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  const test::Bytes bytes = TelemetryLog(2);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  f.close();

  QStringList seen;
  // While the Open runs: notes the folder the dialog starts in, then chooses
  // `choose` (cancels where it is empty), again on every tick until the
  // dialog has gone (a busy machine may fill the dialog late).
  auto open = [&seen](Form1& w, const QString& choose) {
    bool noted = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QFileDialog* dialog = nullptr;
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QFileDialog*>(top); d != nullptr && d->isVisible()) dialog = d;
      }
      if (dialog == nullptr) return;
      if (!noted) seen << dialog->directory().absolutePath();
      noted = true;
      if (choose.isEmpty()) {
        dialog->reject();
      } else {
        // Typed into the name box: selectFile() leaves that box alone while it has the focus.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(choose);
        QMetaObject::invokeMethod(dialog, "accept");
      }
    });
    poll.start();
    test::WaitForOpen(w, [&] { w.MenuFileOpen_Click(); });
  };
  for (int run = 0; run < 2; ++run) {
    Form1Options options;
    options.programFolder = program.path();
    options.launcher = [](const QString&, const QStringList&) { return true; };
    Form1 w(options);
    w.show();
    open(w, run == 0 ? log : QString());
    if (run == 0) {
      EXPECT_EQ(w.findChild<QLineEdit*>("Text2")->text(), "#2 / 2");
    }
    open(w, QString());
  }
  EXPECT_EQ(seen, (QStringList{program.path(), logs.filePath("pass"), logs.filePath("pass"), logs.filePath("pass")}));
  EXPECT_EQ(QSettings(settings.filePath("qb2view/qb2view.ini"), QSettings::IniFormat).value("Open/folder").toString(),
            logs.filePath("pass"));
}

// Help > Manual shows qb2view(1) where it is installed beside the program (or
// in the build folder), else the installed README, else says there is none.
TEST(Manual, InstalledPageThenReadmeThenNone) {
  QTemporaryDir prefix;
  const QString bin = prefix.filePath("bin");
  QDir().mkpath(bin);
  QDir().mkpath(prefix.filePath("share/man/man1"));
  QDir().mkpath(prefix.filePath("share/doc/qb2view"));
  const QString builtPage = QFileInfo(QStringLiteral(QB2VIEW_PATH)).absolutePath() + "/data/qb2view.1.gz";
  ASSERT_TRUE(QFile::copy(builtPage, prefix.filePath("share/man/man1/qb2view.1.gz")));
  QFile readme(prefix.filePath("share/doc/qb2view/README.md"));
  ASSERT_TRUE(readme.open(QIODevice::WriteOnly));
  readme.write("# qb2view\n\nDecodes *telemetry*.\n");
  readme.close();

  Form1Options options;
  options.programFolder = bin;
  options.launcher = [](const QString&, const QStringList&) { return true; };
  auto shown = [&options]() -> QString {
    Form1 w(options);
    w.MenuHelpManual_Click();
    QString text;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == "Manual" && top->isVisible()) {
        text = top->windowTitle() + "|" + top->findChild<QTextBrowser*>("ManualText")->toPlainText();
      }
    }
    if (text.isEmpty()) text = "status|" + w.findChild<QLineEdit*>("Text4")->text();
    return text;
  };
  QString text = shown();
  EXPECT_TRUE(text.startsWith("qb2view(1)|")) << text.toStdString();
  EXPECT_TRUE(text.contains("SYNOPSIS")) << text.toStdString();
  EXPECT_TRUE(text.contains("qb2view [")) << text.toStdString();
  EXPECT_FALSE(text.contains(QChar(8)));

  QFile::remove(prefix.filePath("share/man/man1/qb2view.1.gz"));
  EXPECT_EQ(shown(), "README|qb2view\nDecodes telemetry.");
  QFile::remove(prefix.filePath("share/doc/qb2view/README.md"));
  EXPECT_EQ(shown(), "status|No manual: neither qb2view(1) nor README.md is installed with " + bin + "/qb2view");
}

// The widgets that Tab reaches from the focus, once round the chain.
QList<QWidget*> TabStops() {
  QList<QWidget*> stops;
  for (int i = 0; i < 40; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* f = QApplication::focusWidget();
    if (f == nullptr || stops.contains(f)) break;
    stops << f;
  }
  return stops;
}

TEST_F(MainWindowTest, KeyboardReachesVisibleChannelsAndTheRecords) {
  Form1& w = W();
  w.show();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  // At start, Space on whatever has the focus selects no hidden slot.
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_NE(Frame1()->title(), "Option1");
  for (int ch = 0; ch < kChannelCount; ++ch) {
    if (!SlotVisible(ch)) {
      EXPECT_FALSE(Option(ch)->isChecked()) << ch;
    }
  }

  Open(QStringList{Write("a.kss", TelemetryLog(30))});
  // Tab: the checked channel, the check box, the screenshot button, the slider.
  Option(5)->setFocus();
  const QList<QWidget*> stops = TabStops();
  QStringList names;
  for (QWidget* stop : stops) names << stop->objectName();
  names.sort();
  EXPECT_EQ(names, (QStringList{"Check1", "Command1", "HScroll1", "Option1_5"}));

  // Arrows move among the visible channels only, and select where they land.
  struct Move {
    int from;
    Qt::Key key;
    int to;
  } moves[] = {{1, Qt::Key_Right, 29}, {29, Qt::Key_Right, 45}, {45, Qt::Key_Right, 45},
               {71, Qt::Key_Right, 71}, {46, Qt::Key_Up, 45},   {45, Qt::Key_Up, 45},
               {67, Qt::Key_Down, 67}, {1, Qt::Key_Left, 1}};
  for (const Move& m : moves) {
    SCOPED_TRACE(m.from);
    Option(m.from)->click();
    Option(m.from)->setFocus();
    QTest::keyClick(Option(m.from), m.key);
    EXPECT_EQ(QApplication::focusWidget(), Option(m.to));
    EXPECT_TRUE(Option(m.to)->isChecked());
    EXPECT_EQ(Background(m.to), kSelectedYellow);
  }

  // The slider: each key is a completed move, and the grid follows.
  HScroll1()->setFocus();
  struct Key {
    Qt::Key key;
    const char* position;
    const char* resets;  // channel 12 of the record shown
  } keys[] = {{Qt::Key_End, "#30 / 30", "29"},     {Qt::Key_Home, "#1 / 30", "0"},   {Qt::Key_Right, "#2 / 30", "1"},
              {Qt::Key_PageDown, "#12 / 30", "11"}, {Qt::Key_Left, "#11 / 30", "10"}, {Qt::Key_PageUp, "#1 / 30", "0"}};
  for (const Key& k : keys) {
    QTest::keyClick(HScroll1(), k.key);
    EXPECT_EQ(Text2()->text(), k.position);
    EXPECT_EQ(Value(12)->text(), k.resets) << k.position;
  }
}

// The slider shows when it has the focus; Tab into the channels lands on the
// selected one, even where a load left no button checked, and Space there
// selects that channel again.
TEST_F(MainWindowTest, FocusIsSeenAndTabFindsTheSelectedChannel) {
  Form1& w = W();
  w.show();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  Open(QStringList{Write("a.kss", TelemetryLog(30))});
  const QColor highlight = HScroll1()->palette().color(QPalette::Highlight);
  Check1()->setFocus();
  const QImage unfocused = HScroll1()->grab().toImage();
  HScroll1()->setFocus();
  ASSERT_TRUE(HScroll1()->hasFocus());
  const QImage focused = HScroll1()->grab().toImage();
  const QPoint edges[] = {{1, focused.height() / 2}, {focused.width() - 2, focused.height() / 2},
                          {focused.width() / 2, 1}, {focused.width() / 2, focused.height() - 2}};
  for (const QPoint& p : edges) {
    EXPECT_EQ(focused.pixelColor(p), highlight) << p.x() << "," << p.y();
    EXPECT_NE(unfocused.pixelColor(p), highlight) << p.x() << "," << p.y();
  }

  Option(12)->click();
  Open(QStringList{Write("b.kss", TelemetryLog(8))});  // none checked now, channel 5 selected
  for (int ch = 0; ch < kChannelCount; ++ch) ASSERT_FALSE(Option(ch)->isChecked()) << ch;
  HScroll1()->setFocus();
  QTest::keyClick(HScroll1(), Qt::Key_Tab);  // round to the grid
  EXPECT_EQ(QApplication::focusWidget(), Option(5));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_TRUE(Option(5)->isChecked());
  EXPECT_FALSE(Option(1)->isChecked());
  EXPECT_TRUE(Frame1()->title().startsWith(Option(5)->text()));
  // Backwards from the check box as well, and after an arrow's move.
  QTest::keyClick(Option(5), Qt::Key_Down);
  EXPECT_TRUE(Option(6)->isChecked());
  Check1()->setFocus();
  QTest::keyClick(Check1(), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), Option(6));
}

// The Info window's texts fit their places under a larger desktop font.
TEST(InfoWindow, TextsFitUnderTheDesktopsFontSize) {
  const QFont saved = QApplication::font();
  for (const double points : {10.0, 12.0, 14.0}) {
    SCOPED_TRACE(points);
    QFont desktop(QStringLiteral("DejaVu Sans"));
    desktop.setPointSizeF(points);
    QApplication::setFont(desktop);
    Info info;
    int checked = 0;
    for (QLabel* label : info.findChildren<QLabel*>()) {
      if (label->text().isEmpty()) continue;
      SCOPED_TRACE(label->text().toStdString());
      const QFontMetrics m(label->font());
      const QRect room = label->contentsRect();
      if (label->wordWrap()) {
        EXPECT_LE(m.boundingRect(room, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, label->text()).height(),
                  room.height());
      } else {
        EXPECT_LE(m.horizontalAdvance(label->text()), room.width());
        EXPECT_LE(m.height(), room.height());
      }
      ++checked;
    }
    EXPECT_EQ(checked, 11);
  }
  QApplication::setFont(saved);
}

TEST_F(MainWindowTest, StatusLineShowsTheEndOfALongLine) {
  const QString folder = dir_.filePath(QString(120, QLatin1Char('d')) + "/" + QString(60, QLatin1Char('e')));
  const QString missing = folder + "/pass-2015-11-19.kss";
  Open(QStringList{missing});
  const QString expected = missing + ": cannot be opened: No such file or directory";
  EXPECT_EQ(Text4()->text(), expected);
  EXPECT_EQ(Text4()->toolTip(), expected);
  ASSERT_GT(QFontMetrics(Text4()->font()).horizontalAdvance(expected), Text4()->width());
  // The end of the line, with the reason, is in view.
  Text4()->grab();
  EXPECT_EQ(Text4()->cursorPosition(), expected.size());
  const QRect cursor = Text4()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
  EXPECT_LE(cursor.center().x(), Text4()->width());
  EXPECT_GE(cursor.center().x(), Text4()->width() / 2);
  // It can be selected and copied, but not edited.
  EXPECT_TRUE(Text4()->isReadOnly());
  EXPECT_TRUE(Text4()->focusPolicy() & Qt::ClickFocus);
  Text4()->selectAll();
  Text4()->copy();
  EXPECT_EQ(QApplication::clipboard()->text(), expected);
}

TEST_F(MainWindowTest, DroppedLogsOpenAsIfChosen) {
  const QString b = Write("pass2.kss", TelemetryLog(4, 100));
  const QString a = Write("pass1.kss", TelemetryLog(3, 0));
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(b), QUrl::fromLocalFile(a)});
  QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&W(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  Loaded([&] { QCoreApplication::sendEvent(&W(), &drop); });
  EXPECT_EQ(Text2()->text(), "#5 / 7");
  EXPECT_EQ(Text4()->text(), b);
  HScroll1()->setValue(1);
  EXPECT_EQ(Value(12)->text(), "0");  // pass1.kss first
  // The dropped files are the last choice: a cancelled Open loads them again.
  Open(std::nullopt);
  EXPECT_EQ(Text2()->text(), "#5 / 7");

  QMimeData web;
  web.setUrls({QUrl("https://example.org/pass.kss")});
  QDragEnterEvent refused(QPoint(300, 300), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&W(), &refused);
  EXPECT_FALSE(refused.isAccepted());
  QMimeData text;
  text.setText("/tmp/pass.kss");
  QDragEnterEvent plain(QPoint(300, 300), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&W(), &plain);
  EXPECT_FALSE(plain.isAccepted());
}

// The satellite label names the satellite of the record shown, whatever frame
// the load read last; the line count is the load's.
TEST_F(MainWindowTest, SatelliteLabelAndLineCountAreRightWhenTheLoadEnds) {
  test::KissLogBuilder log;
  log.meta("2015-11-19 12:00:00 UTC");
  const char* calls[] = {"ZQ7KB", "ZQ7KE", "ZQ7KD"};
  const int numbers[] = {1, 4, 3};
  for (int i = 0; i < 9000; ++i) {
    test::Payload p = test::ValidPayload();
    p[37] = static_cast<std::uint8_t>(numbers[i % 3] << 4 | 0x07);
    log.sat(calls[i % 3], test::Block(p));
  }
  log.sat("ZQ7KC", {1, 2, 3});  // examined, no block
  Open(QStringList{Write("mixed.kss", log.bytes())});
  EXPECT_EQ(Text2()->text(), "#5 / 2000");
  EXPECT_EQ(Label3()->text(), "QB-2D (ZQ7KE)");
  EXPECT_EQ(Label5()->text(), "9000");
  HScroll1()->setValue(6);
  EXPECT_EQ(Label3()->text(), "QB-2C (ZQ7KD)");
}

// A log that never ends, sorted after a.kss: a FIFO into which a thread
// writes zeros for as long as it is read (a device is refused as a log).
class EndlessLoadTest : public MainWindowTest {
 protected:
  void SetUp() override {
    a_ = Write("a.kss", TelemetryLog(3, 40));
    endless_ = dir_.filePath("z.kss");
    ASSERT_EQ(::mkfifo(QFile::encodeName(endless_).constData(), 0600), 0);
    writer_ = std::thread([this] { WriteZeros(); });
    W().show();
  }
  void TearDown() override {
    stop_ = true;
    writer_.join();
  }
  // Each Open opens the FIFO anew: the writer comes back each time the reader left.
  void WriteZeros() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);  // a reader gone fails the write (EPIPE) instead
    const std::vector<char> zeros(65536, 0);
    const QByteArray path = QFile::encodeName(endless_);
    while (!stop_) {
      const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {  // no reader yet
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      while (!stop_) {
        pollfd out{fd, POLLOUT, 0};
        if (::poll(&out, 1, 50) <= 0) continue;
        if (::write(fd, zeros.data(), zeros.size()) < 0 && errno != EAGAIN) break;
      }
      ::close(fd);
    }
  }
  std::thread writer_;
  std::atomic<bool> stop_{false};
  // After the Open: a.kss is shown, the endless file named as cancelled.
  void ExpectCancelledAfterA() {
    EXPECT_EQ(Text4()->text(), endless_ + ": cancelled");
    EXPECT_EQ(Text2()->text(), "#3 / 3");
    EXPECT_EQ(Value(12)->text(), "42");
    EXPECT_TRUE(Find<QPushButton>("CancelLoad")->isHidden());
    EXPECT_TRUE(W().menuBar()->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
  QString a_, endless_;
};

TEST_F(EndlessLoadTest, ProgressIsShownAndEscCancels) {
  QString during;
  bool cancelShown = false;
  QTimer::singleShot(1500, &W(), [&] {
    during = Text4()->text();
    cancelShown = Find<QPushButton>("CancelLoad")->isVisible();
    QTest::keyClick(&W(), Qt::Key_Escape);
  });
  Open(QStringList{endless_, a_});
  EXPECT_TRUE(during.startsWith(endless_ + ": ")) << during.toStdString();
  EXPECT_TRUE(during.endsWith(" MiB read, file 2 of 2")) << during.toStdString();
  EXPECT_TRUE(cancelShown);
  ExpectCancelledAfterA();
}

// Each long Open shows its progress after about a second and takes Esc,
// however long the Open before it ran.
TEST_F(EndlessLoadTest, EverySlowOpenShowsProgressAndTakesEsc) {
  struct Run {
    int escAfterMs;
  } runs[] = {{3500}, {1500}, {1500}};
  for (const Run& run : runs) {
    SCOPED_TRACE(run.escAfterMs);
    QString during;
    qint64 firedAfter = -1;
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(run.escAfterMs, &W(), [&] {
      firedAfter = clock.elapsed();
      during = Text4()->text();
      QTest::keyClick(&W(), Qt::Key_Escape);
    });
    Open(QStringList{endless_, a_});
    EXPECT_TRUE(during.endsWith(" MiB read, file 2 of 2")) << during.toStdString();
    // The window was kept alive: the timer came on time, not when the load ended.
    EXPECT_LT(firedAfter, run.escAfterMs + 700);
    ExpectCancelledAfterA();
  }
}

TEST_F(EndlessLoadTest, CancelButtonAndNoSecondOpenMeanwhile) {
  const QString other = Write("other.kss", TelemetryLog(7));
  bool dropTaken = true;
  QTimer::singleShot(1300, &W(), [&] {
    answers_.push_back(QStringList{other});
    Action("MenuFileOpen")->trigger();  // not while loading: the dialog is not asked
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(other)});
    QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&W(), &enter);
    dropTaken = enter.isAccepted();
    QTest::mouseClick(Text2(), Qt::LeftButton);  // other clicks go nowhere
    QTest::mouseClick(Find<QPushButton>("CancelLoad"), Qt::LeftButton);
  });
  Open(QStringList{a_, endless_});
  ExpectCancelledAfterA();
  EXPECT_FALSE(dropTaken);
  EXPECT_EQ(answers_.size(), 1u);
}

// While an Open loads, the window answers at once, but a click on the client
// area reaches none of its controls (only Cancel), and the commands that
// write what is loaded wait for the load's end.
TEST_F(EndlessLoadTest, ClicksAndWritesWaitForTheLoad) {
  const QString cwd = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir_.path()));
  const QPoint screenshotButton = Command1()->geometry().center();
  QString under;
  QString status;
  qint64 firedAfter = -1;
  QElapsedTimer clock;
  clock.start();
  QTimer::singleShot(300, &W(), [&] {
    firedAfter = clock.elapsed();
    QWidget* target = ClientArea()->childAt(screenshotButton);
    under = target != nullptr ? target->objectName() : QString();
    status = Text4()->text();
    W().WriteCSVFile_Click();
    W().WriteTLMFile_Click();
    EXPECT_EQ(Text4()->text(), status);
    EXPECT_FALSE(QFileInfo::exists(dir_.filePath("all_qb2dig.csv")));
    QTest::keyClick(&W(), Qt::Key_Escape);
  });
  Open(QStringList{endless_, a_});
  EXPECT_EQ(under, "LoadInputGuard");
  EXPECT_LT(firedAfter, 300 + 400);  // the window's own events keep their time, not the load's
  ExpectCancelledAfterA();
  EXPECT_EQ(ClientArea()->childAt(screenshotButton), Command1());
  QDir::setCurrent(cwd);
}

double Luminance(const QColor& c) {
  auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour a widget's text is drawn on: its own background where it paints
// one, else that of the nearest ancestor that fills its background.
QColor BackgroundBehind(const QWidget* w, QPalette::ColorGroup group = QPalette::Active) {
  if (qobject_cast<const QLineEdit*>(w) != nullptr) return w->palette().color(group, QPalette::Base);
  if (qobject_cast<const QPushButton*>(w) != nullptr) return w->palette().color(group, QPalette::Button);
  for (const QWidget* p = w; p != nullptr; p = p->parentWidget()) {
    if (p->autoFillBackground()) return p->palette().color(group, p->backgroundRole());
  }
  return w->palette().color(group, QPalette::Window);
}

void ExpectReadable(QWidget& top) {
  int checked = 0;
  for (QWidget* w : top.findChildren<QWidget*>()) {
    if (w->isHidden() || !(qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
                           qobject_cast<QGroupBox*>(w) || qobject_cast<QLineEdit*>(w))) {
      continue;
    }
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      if (group == QPalette::Disabled && w->isEnabled()) continue;
      const QColor text = w->palette().color(group, w->foregroundRole());
      const QColor back = BackgroundBehind(w, group);
      EXPECT_GE(Contrast(text, back), 3.0) << w->objectName().toStdString() << " (" << w->metaObject()->className()
                                           << "): " << text.name().toStdString() << " on "
                                           << back.name().toStdString();
    }
    ++checked;
  }
  EXPECT_GT(checked, 100);
}

TEST(DarkDesktop, FixedColoursKeepTheirTextReadable) {
  const QPalette saved = QApplication::palette();
  QPalette dark(QColor(53, 53, 53));
  dark.setColor(QPalette::Base, QColor(35, 35, 35));
  dark.setColor(QPalette::Text, QColor(230, 230, 230));
  dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
  dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
  QApplication::setPalette(dark);
  QApplication::setPalette(dark, "QMenu");
  {
    test::WindowFixture f;
    f.Open(QStringList{f.Write("a.kss", TelemetryLog(6))});
    f.Option(12)->click();
    ExpectReadable(f.W());
    f.W().MnuInfo_Click();
    Info* info = OpenInfoWindow();
    ASSERT_NE(info, nullptr);
    int checked = 0;
    for (QLabel* label : info->findChildren<QLabel*>()) {
      if (label->text().isEmpty()) continue;
      EXPECT_GE(Contrast(label->palette().color(QPalette::WindowText), BackgroundBehind(label)), 3.0)
          << label->text().toStdString();
      ++checked;
    }
    EXPECT_GT(checked, 5);
    info->close();
  }
  QApplication::setPalette(saved);
  QApplication::setPalette(saved, "QMenu");
}

}  // namespace
}  // namespace qb2
