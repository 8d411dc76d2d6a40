// Screenshots of the real window on an X display (run under Xvfb by
// tools/window_shots.sh): the sample pass at its last record, the chart after
// a click on one record, a failed Open of a long path, the window under a
// dark desktop palette, and the chart as a grapher: one line per satellite,
// the time axis over two passes, three panes, limits in grid and chart.
//   window_shots OUTPUT_FOLDER SAMPLE_LOG
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QStyle>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <cstdio>
#include <qcustomplot.h>

#include "tools/pass_generator.h"
#include "window/channel_chart.h"
#include "window/main_window.h"
#include "window_shot.h"

namespace {

using qb2::tools::Settle;

// Sends press and release straight to the widget with sendEvent, so the key is handled before this
// returns, without going through the event loop.
void Key(QWidget* target, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
  QCoreApplication::sendEvent(target, &release);
}

// The press reports the left button held; the release reports no buttons held, as after a real
// release.
void Click(QWidget* target, QPoint at) {
  const QPointF global = target->mapToGlobal(QPointF(at));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
  QCoreApplication::sendEvent(target, &release);
}

// Settles for the default 600 ms first so the window has painted before the grab.
bool Shoot(QWidget& window, const QString& path) {
  Settle();
  return qb2::tools::SaveWindowShot(window, path);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_shots OUTPUT_FOLDER SAMPLE_LOG\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  // Made absolute so the Open does not depend on the working directory.
  const QString sample = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
  // Combined with &= rather than &&, so every shot is still taken after one fails.
  bool ok = true;
  {
    qb2::Form1 window;
    window.show();
    Settle();
    qb2::tools::OpenAndWait(window, {sample});
    auto* slider = window.findChild<QScrollBar*>(QStringLiteral("HScroll1"));
    slider->setFocus();
    // End moves the focused slider to its maximum, the last record.
    Key(slider, Qt::Key_End);
    ok &= Shoot(window, out.filePath(QStringLiteral("a-sample-pass-last-record.png")));

    auto* chart = window.findChild<qb2::ChannelChart*>(QStringLiteral("MSChart1"));
    auto* plot = chart->findChild<QCustomPlot*>();
    window.Option1_Click(1);  // a channel that varies over the pass
    Settle(200);
    // Takes 40% of the slider maximum as an x value; coordToPixel turns it into a pixel column,
    // clicked at the vertical centre of the plot's axis rectangle.
    const double row = window.findChild<QScrollBar*>(QStringLiteral("HScroll1"))->maximum() * 0.4;
    Click(plot, QPoint(static_cast<int>(plot->xAxis->coordToPixel(row)), plot->axisRect()->rect().center().y()));
    ok &= Shoot(window, out.filePath(QStringLiteral("b-chart-by-satellite-shown-record.png")));

    const QString longPath = QDir::homePath() + QStringLiteral(
        "/ground-station/recordings/2015/november/qb2-campaign/pass-archive-from-the-club-station/"
        "second-antenna/pass-2015-11-19-1230-QB-2B.kss");
    // OpenAndWait returns once the Open has ended, so the shot shows its outcome.
    qb2::tools::OpenAndWait(window, {longPath});
    ok &= Shoot(window, out.filePath(QStringLiteral("c-long-path-failure.png")));
  }
  {
    // The palette is set application-wide, and separately for QMenu, before the window is made, so
    // the window is built with it.
    QPalette dark(QColor(53, 53, 53));
    dark.setColor(QPalette::Base, QColor(35, 35, 35));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    QApplication::setPalette(dark);
    QApplication::setPalette(dark, "QMenu");
    qb2::Form1 window;
    window.show();
    Settle();
    qb2::tools::OpenAndWait(window, {sample});
    ok &= Shoot(window, out.filePath(QStringLiteral("d-dark-palette.png")));
  }
  {
    // A second pass 95 minutes after the sample's, and limits that some of
    // the sample's values leave.
    QTemporaryDir temp;
    // Default options with another seed and a start 95 minutes later.
    qb2::tools::PassOptions later;
    later.seed = 7;
    later.startUnixTime += 95 * 60;
    const QString second = temp.filePath(QStringLiteral("pass-2.kss"));
    qb2::tools::WritePassFile(later, second.toStdString());
    QFile limits(temp.filePath(QStringLiteral("limits.ini")));
    limits.open(QIODevice::WriteOnly);
    // One line per channel with four thresholds; a dash leaves one out, as for channel 7.
    limits.write("1 = 7.3 7.4 7.7 7.8\n5 = 3.2 3.25 3.35 3.4\n7 = - - 30 33\n");
    limits.close();
    // Undoes the dark palette, which stays application-wide after its block.
    QApplication::setPalette(QApplication::style()->standardPalette());
    qb2::Form1Options options;
    options.limitsFile = limits.fileName();
    qb2::Form1 window(options);
    window.show();
    Settle();
    qb2::tools::OpenAndWait(window, {sample});
    auto* check = window.findChild<QCheckBox*>(QStringLiteral("Check1"));
    auto* chart = window.findChild<qb2::ChannelChart*>(QStringLiteral("MSChart1"));
    window.Option1_Click(1);
    // click() toggles the box and emits its signals as a user click would.
    check->click();  // a line per satellite
    ok &= Shoot(window, out.filePath(QStringLiteral("e-line-four-satellites.png")));
    qb2::tools::OpenAndWait(window, {sample, second});
    window.Option1_Click(7);
    // The box keeps its state across the Open, so it is cleared only when still checked.
    if (check->isChecked()) check->click();
    chart->SetTimeAxis(true);
    ok &= Shoot(window, out.filePath(QStringLiteral("f-time-axis-two-passes.png")));
    // Switched off again after the shot so later shots are taken without it.
    chart->SetTimeAxis(false);
    qb2::tools::OpenAndWait(window, {sample});
    window.Option1_Click(5);
    // Adds channels 1 and 7 to channel 5's chart.
    window.ToggleChartChannel(1);
    window.ToggleChartChannel(7);
    ok &= Shoot(window, out.filePath(QStringLiteral("g-three-panes-limits.png")));
    auto* slider = window.findChild<QScrollBar*>(QStringLiteral("HScroll1"));
    // Moves to the middle record before switching back to channel 1.
    slider->setValue(slider->maximum() / 2);
    window.Option1_Click(1);
    ok &= Shoot(window, out.filePath(QStringLiteral("h-limits-grid-and-chart.png")));
  }
  // Exit 1 if any shot was not saved.
  return ok ? 0 : 1;
}
