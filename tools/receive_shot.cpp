// A screenshot of the real window receiving live, on an X display (run under
// Xvfb by tools/receive_shot.sh): a stand-in TNC on loopback serves the sample
// pass one frame every 20 ms, and the window is shot in the middle of the pass.
//   receive_shot OUTPUT_PNG SAMPLE_LOG
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>

#include "station/stand_in_tnc.h"
#include "window/main_window.h"
#include "window_shot.h"

using qb2::tools::Settle;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: receive_shot OUTPUT_PNG SAMPLE_LOG\n");
    return 2;
  }
  QTemporaryDir dir;
  qb2::test::StandInTnc tnc({{qb2::test::ReadFileBytes(argv[2]), qb2::test::TncSession::End::Hold,
                              std::chrono::milliseconds(20), 0}});
  qb2::Form1Options options;
  options.receiveSettingsFile = dir.filePath(QStringLiteral("qb2view.ini"));  // the user's own settings stay as they are
  options.receiveDialog = [&](const qb2::ReceiveChoice&) -> std::optional<qb2::ReceiveChoice> {
    return qb2::ReceiveChoice{QStringLiteral("127.0.0.1"), tnc.Port(), dir.filePath(QStringLiteral("qb2-live.kss"))};
  };
  qb2::Form1 window(options);
  window.show();
  Settle(500);
  window.MenuFileReceive_Click();
  Settle(3000);
  window.Option1_Click(1);  // a channel that varies over the pass
  Settle(4500);              // about half of the pass's 750 frames
  const bool ok = qb2::tools::SaveWindowShot(window, QString::fromLocal8Bit(argv[1]));
  window.MenuFileStopReceiving_Click();
  return ok ? 0 : 1;
}
