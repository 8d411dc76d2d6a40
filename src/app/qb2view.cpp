// qb2view: the telemetry viewer's window. Log files named on the command line
// are opened at start as if chosen in the Open dialog.
#include <QApplication>
#include <QFileInfo>
#include <QTimer>

#include "window/main_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("qb2view"));
  qb2::Form1 window;
  window.show();

  QStringList logs;
  for (const QString& arg : QApplication::arguments().mid(1)) logs << QFileInfo(arg).absoluteFilePath();
  if (!logs.isEmpty()) {
    QTimer::singleShot(0, &window, [&window, logs] {
      qb2::OpenDialog platformDialog = window.Dialog();
      window.SetOpenDialog([logs]() -> std::optional<QStringList> { return logs; });
      window.MenuFileOpen_Click();
      window.SetOpenDialog(platformDialog);
    });
  }
  return QApplication::exec();
}
