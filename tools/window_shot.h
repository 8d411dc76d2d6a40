// What the screenshot tools share: letting the window paint, and saving what
// the screen shows of it.
#pragma once

#include <QEventLoop>
#include <QPixmap>
#include <QScreen>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "window/main_window.h"

namespace qb2::tools {

// Runs the event loop for `ms` milliseconds, so that the window paints.
inline void Settle(int ms = 600) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Opens `paths` in `window` and runs the event loop until the Open has ended.
inline void OpenAndWait(Form1& window, const QStringList& paths) {
  QEventLoop loop;
  QObject::connect(&window, &Form1::OpenFinished, &loop, &QEventLoop::quit);
  window.OpenFiles(paths);
  if (window.Loading()) loop.exec();
}

// Saves what the screen shows of `window` as a PNG at `path` and says so on
// standard output; false where it was not saved.
inline bool SaveWindowShot(QWidget& window, const QString& path) {
  const QPixmap shot = window.screen()->grabWindow(window.winId());
  const bool ok = shot.save(path, "PNG");
  std::printf("%s: %dx%d %s\n", qPrintable(path), shot.width(), shot.height(), ok ? "saved" : "NOT SAVED");
  return ok;
}

}  // namespace qb2::tools
