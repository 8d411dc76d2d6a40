// Opening a history in the Telemetry Graphs window, as a whole process for
// bench/process_ratio.sh-style comparisons (farm-bench --vs): every record of
// LOGFILEs loaded on the window's worker thread, then the view drawn once.
// Offscreen.
//   bench_graphs_open LOGFILE...
//   bench_graphs_open --make FILE MEGABYTES   (a log of the busy-station mix)
#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <qcustomplot.h>

#include "bench_logs.h"
#include "window/graphs_window.h"

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--make") {
    qb2::bench::WriteRealisticLog(argv[2], std::stoll(argv[3]) << 20);
    return 0;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir settings;
  QStringList logs;
  for (int i = 1; i < argc; ++i) logs << QString::fromLocal8Bit(argv[i]);
  qb2::GraphsOptions options;
  options.settingsFile = settings.filePath(QStringLiteral("qb2view.ini"));
  qb2::GraphsWindow window(options);
  window.resize(1200, 900);
  window.show();
  window.SetChannels({1, 2, 6, 8});
  window.LoadLogs(logs, qb2::GraphsSourceText(logs), 0);
  window.FinishLoad(false);  // waits for the worker
  window.View().Plot()->replot(QCustomPlot::rpImmediateRefresh);
  std::printf("%zu records\n", window.Records().Size());
  return window.Records().Size() > 0 ? 0 : 1;
}
