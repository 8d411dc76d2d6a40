// Screenshots of the Telemetry Graphs window on an X display (run under Xvfb
// by tools/graphs_shots.sh), at a large font: four and eight panes over three
// passes, a pass zoomed with the cursor, and following the latest records
// while a reception brings them.
//   graphs_shots OUTPUT_FOLDER
#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <cstdio>
#include <qcustomplot.h>

#include "analysis/history.h"
#include "tools/pass_generator.h"
#include "window/graphs_window.h"
#include "window_shot.h"

namespace {

using qb2::tools::Settle;

void MoveMouse(QWidget* target, QPoint at) {
  const QPointF global = target->mapToGlobal(QPointF(at));
  QMouseEvent move(QEvent::MouseMove, QPointF(at), global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &move);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: graphs_shots OUTPUT_FOLDER\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  QTemporaryDir dir;
  QFont font = QApplication::font();
  font.setPointSize(15);
  QApplication::setFont(font);

  // Three passes: two on one day, one the next; and a fourth, received live.
  QStringList logs;
  const std::int64_t starts[] = {1447936200, 1447942200, 1448023800, 1448031000};
  for (int i = 0; i < 4; ++i) {
    qb2::tools::PassOptions options;
    options.seed = static_cast<std::uint32_t>(3 + i);
    options.durationSeconds = 600;
    options.startUnixTime = starts[i];
    const QString path = dir.filePath(QStringLiteral("pass%1.kss").arg(i + 1));
    if (!qb2::tools::WritePassFile(options, QFile::encodeName(path).toStdString())) return 1;
    logs << path;
  }
  const QString live = logs.takeLast();

  qb2::GraphsOptions options;
  options.settingsFile = dir.filePath(QStringLiteral("qb2view.ini"));
  qb2::GraphsWindow window(options);
  window.resize(1200, 900);
  window.show();
  window.SetChannels({1, 6, 8, 47});
  window.LoadLogs(logs, qb2::GraphsSourceText(logs), 0);
  while (window.Loading()) Settle(50);
  window.SetFollowWidth(qb2::FollowWidth::All);
  Settle();
  bool ok = qb2::tools::SaveWindowShot(window, out.filePath(QStringLiteral("graphs_4_panes_large_font.png")));

  window.SetChannels({1, 2, 3, 4, 6, 7, 8, 47});
  Settle();
  ok = qb2::tools::SaveWindowShot(window, out.filePath(QStringLiteral("graphs_8_panes_large_font.png"))) && ok;

  window.SetChannels({1, 6, 47});
  window.GoToPass(1);
  Settle(200);
  QCustomPlot* plot = window.View().Plot();
  const QRect pane = window.View().PaneRect(0)->rect();
  MoveMouse(plot, QPoint(pane.left() + pane.width() * 2 / 5, pane.center().y()));
  Settle();
  ok = qb2::tools::SaveWindowShot(window, out.filePath(QStringLiteral("graphs_pass_zoom.png"))) && ok;

  // A reception: the fourth pass's records arrive in the table a few at a time.
  qb2::History received;
  qb2::LoadHistory({QFile::encodeName(live).toStdString()}, received);
  window.SetFollowWidth(qb2::FollowWidth::Minutes15);
  qb2::RecordTable table;
  int count = 0;
  for (std::size_t i = 0; i < received.Size(); ++i) {
    const std::string stamp(received.Stamp(i));
    if (count == qb2::kRecordTableSize) {
      table.DropOldest();
      --count;
    }
    table.PutBlock(++count, stamp, received.Payload(i));
    if (i % 8 == 7 || i + 1 == received.Size()) {
      window.TakeRecords(table, count, 0);
      QCoreApplication::processEvents();
    }
    if (i == received.Size() * 2 / 3) break;  // the reception is still going on
  }
  Settle();
  ok = qb2::tools::SaveWindowShot(window, out.filePath(QStringLiteral("graphs_follow_reception.png"))) && ok;
  return ok ? 0 : 1;
}
