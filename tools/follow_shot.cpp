// A screenshot of the real window following a station's folder, on an X
// display (run under Xvfb by tools/follow_shot.sh): the sample pass is
// yesterday's recording, and today's grows by a frame every 20 ms as a
// station would write it; the window is shot while it follows.
//   follow_shot OUTPUT_PNG SAMPLE_LOG
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>

#include "station/recording.h"
#include "station/stand_in_tnc.h"
#include "window/main_window.h"
#include "window_shot.h"

using qb2::tools::Settle;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: follow_shot OUTPUT_PNG SAMPLE_LOG\n");
    return 2;
  }
  QTemporaryDir dir;
  const QString station = dir.filePath(QStringLiteral("station"));
  QDir().mkpath(station);
  const auto now = std::chrono::system_clock::now();
  const auto sample = qb2::test::ReadFileBytes(argv[2]);
  const auto frames = qb2::test::WellFormedFrames(sample);
  auto path = [&](std::chrono::system_clock::time_point day) {
    return station + QLatin1Char('/') + QString::fromStdString(qb2::DefaultRecordingName(day));
  };
  {
    QFile yesterday(path(now - std::chrono::hours(24)));
    yesterday.open(QIODevice::WriteOnly);
    for (std::size_t i = 0; i < frames.size() / 2; ++i) {
      yesterday.write(reinterpret_cast<const char*>(frames[i].data()), static_cast<qsizetype>(frames[i].size()));
    }
  }
  std::size_t next = frames.size() / 2;
  QTimer writer;
  QObject::connect(&writer, &QTimer::timeout, [&] {
    if (next >= frames.size()) return;
    QFile today(path(now));
    today.open(QIODevice::Append);
    today.write(reinterpret_cast<const char*>(frames[next].data()), static_cast<qsizetype>(frames[next].size()));
    ++next;
  });
  writer.start(20);

  QTemporaryDir settings;
  qb2::Form1Options options;
  options.receiveSettingsFile = settings.filePath(QStringLiteral("qb2view.ini"));
  qb2::Form1 window(options);
  window.show();
  Settle(500);
  window.FollowFolder(station);
  Settle(2000);
  window.Option1_Click(1);  // a channel that varies over the pass
  Settle(3000);
  const bool ok = qb2::tools::SaveWindowShot(window, QString::fromLocal8Bit(argv[1]));
  window.MenuFileStopReceiving_Click();
  return ok ? 0 : 1;
}
