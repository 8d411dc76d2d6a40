// qb2view: the telemetry viewer's window. Log files named on the command line
// are opened at start as if chosen in the Open dialog.
#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "app/version.h"
#include "window/main_window.h"

namespace {

constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage: qb2view [LOGFILE...]\n"
    "\n"
    "Shows the telemetry of the QB-2 satellites from KISS log files. Log files\n"
    "named here are opened at start as if chosen in the Open dialog.\n"
    "\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "  --          what follows are log files, even where a name begins with \"-\"\n"
    "\n"
    "Qt's own options (-platform, -style, ...) are accepted as well. Settings come\n"
    "from conf.ini beside the program or, where there is none, from\n"
    "$XDG_CONFIG_HOME/qb2view/conf.ini (default ~/.config/qb2view/conf.ini); an\n"
    "installed program reads $XDG_CONFIG_HOME/qb2view/conf.ini, else\n"
    "/etc/xdg/qb2view/conf.ini (each folder of $XDG_CONFIG_DIRS), never its own folder.\n";

// --help and --version are answered before Qt starts, so they need no display.
bool AnswersAtOnce(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return true;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("qb2view %s\n", qb2::kVersion);
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (AnswersAtOnce(argc, argv)) return 0;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("qb2view"));
  QApplication::setApplicationVersion(QString::fromLatin1(qb2::kVersion));

  // Qt has taken its own options out of the arguments by now.
  QStringList logs;
  bool optionsEnd = false;
  for (const QString& arg : QApplication::arguments().mid(1)) {
    if (!optionsEnd && arg == QLatin1String("--")) {
      optionsEnd = true;
    } else if (!optionsEnd && arg.size() > 1 && arg.startsWith(QLatin1Char('-'))) {
      std::fprintf(stderr, "qb2view: unknown option %s\n\n%s", qPrintable(arg), kUsage);
      return kExitUsage;
    } else {
      logs << QFileInfo(arg).absoluteFilePath();
    }
  }

  qb2::Form1 window;
  window.show();
  if (!logs.isEmpty()) {
    QTimer::singleShot(0, &window, [&window, logs] { window.OpenFiles(logs); });
  }
  return QApplication::exec();
}
