// Screenshots of the real window on an X display (run under Xvfb by
// tools/window_shots.sh): the sample pass at its last record, the chart after
// a click on one record, a failed Open of a long path, and the window under a
// dark desktop palette.   window_shots OUTPUT_FOLDER SAMPLE_LOG
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <cstdio>
#include <qcustomplot.h>

#include "window/channel_chart.h"
#include "window/main_window.h"
#include "window_shot.h"

namespace {

using qb2::tools::Settle;

void Key(QWidget* target, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
  QCoreApplication::sendEvent(target, &release);
}

void Click(QWidget* target, QPoint at) {
  const QPointF global = target->mapToGlobal(QPointF(at));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
  QCoreApplication::sendEvent(target, &release);
}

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
  const QString sample = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
  bool ok = true;
  {
    qb2::Form1 window;
    window.show();
    Settle();
    window.OpenFiles({sample});
    auto* slider = window.findChild<QScrollBar*>(QStringLiteral("HScroll1"));
    slider->setFocus();
    Key(slider, Qt::Key_End);
    ok &= Shoot(window, out.filePath(QStringLiteral("a-sample-pass-last-record.png")));

    auto* chart = window.findChild<qb2::ChannelChart*>(QStringLiteral("MSChart1"));
    QCustomPlot* plot = chart->Plot();
    window.Option1_Click(1);  // a channel that varies over the pass
    Settle(200);
    const double row = chart->RowCount() * 0.4;
    Click(plot, QPoint(static_cast<int>(plot->xAxis->coordToPixel(row)), plot->axisRect()->rect().center().y()));
    ok &= Shoot(window, out.filePath(QStringLiteral("b-chart-by-satellite-shown-record.png")));

    const QString longPath = QDir::homePath() + QStringLiteral(
        "/ground-station/recordings/2015/november/qb2-campaign/pass-archive-from-the-club-station/"
        "second-antenna/pass-2015-11-19-1230-QB-2B.kss");
    window.OpenFiles({longPath});
    ok &= Shoot(window, out.filePath(QStringLiteral("c-long-path-failure.png")));
  }
  {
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
    window.OpenFiles({sample});
    ok &= Shoot(window, out.filePath(QStringLiteral("d-dark-palette.png")));
  }
  return ok ? 0 : 1;
}
