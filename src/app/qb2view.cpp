// qb2view: the telemetry viewer's window. Log files named on the command line
// are opened at start as if chosen in the Open dialog.
#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "version.h"
#include "window/chart_command.h"
#include "window/main_window.h"

namespace {

constexpr int kExitUsage = 2;

const std::string kUsage = std::string(
    "Usage: qb2view [LOGFILE...]\n"
    "       qb2view --follow FOLDER\n") + qb2::kChartUsage +
    "\n"
    "Shows the telemetry of the QB-2 satellites from KISS log files. Log files\n"
    "named here are opened at start as if chosen in the Open dialog.\n"
    "\n"
    "  --follow FOLDER\n"
    "              show a station's daily recordings (qb2-YYYYMMDD.kss) in FOLDER\n"
    "              as they are written, from yesterday's and today's files on\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "  --          what follows are log files, even where a name begins with \"-\"\n" +
    qb2::kChartHelp +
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
      std::fputs(kUsage.c_str(), stdout);
      return true;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("qb2view %s\n", qb2::kVersion);
      return true;
    }
  }
  return false;
}

// --chart draws without a window: Qt's offscreen platform, chosen before Qt
// starts, so it needs no display.
bool AsksForChart(int argc, char** argv) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return qb2::AsksForChart(arguments);
}

// Qt's notes about the offscreen platform itself mean nothing to the user of
// a command; everything else Qt says is let through.
void QuietOffscreenNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QLatin1String("This plugin does not support")) ||
      message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) {
    return;
  }
  std::fputs(qPrintable(qFormatLogMessage(type, context, message) + QLatin1Char('\n')), stderr);
}

int RunChart(int argc, char** argv) {
  // Qt reads fontconfig's configuration (some forty files) when the chart
  // first measures its text; read on another core while Qt starts, it is
  // ready by then.
  std::thread fontConfiguration([] { FcInit(); });
  const struct Joined {
    std::thread& thread;
    ~Joined() {
      if (thread.joinable()) thread.join();
    }
  } joined{fontConfiguration};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler(QuietOffscreenNotes);
  QApplication app(argc, argv);
  // The platform is loaded by now, and a chart needs no other plugin: without
  // the folders, Qt does not open and load every image format's plugin (and
  // their libraries) to ask whether one would rather write the PNG itself.
  QCoreApplication::setLibraryPaths({});
  QApplication::setApplicationName(QStringLiteral("qb2view"));
  const qb2::StartupPaths paths =
      qb2::FindStartupPaths(QCoreApplication::applicationDirPath(), qb2::PlatformUserFolders());
  const qb2::ChartCommandOutcome outcome = qb2::RunChartCommand(QApplication::arguments().mid(1), paths.settingsFile);
  std::fputs(outcome.out.toLocal8Bit().constData(), stdout);
  std::fputs(outcome.err.toLocal8Bit().constData(), stderr);
  const int exitCode = std::fflush(stdout) == 0 ? outcome.exitCode : 1;
  // All is written: the process ends here rather than take Qt, its plugin,
  // fonts and memory apart piece by piece first.
  fontConfiguration.join();
  std::_Exit(exitCode);
}

// Whether Qt would find no display: no platform chosen and none to connect to.
bool HasNoDisplay(int argc, char** argv) {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
      !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    return false;
  }
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    for (const char* qtOption : {"-platform", "--platform", "-display", "--display"}) {
      if (std::strcmp(argv[i], qtOption) == 0) return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (AnswersAtOnce(argc, argv)) return 0;
  if (AsksForChart(argc, argv)) return RunChart(argc, argv);
  // Without a display Qt would end the program (abort) before the arguments
  // are looked at: they are looked at on the offscreen platform instead, so
  // wrong usage is told as such.
  const bool noDisplay = HasNoDisplay(argc, argv);
  if (noDisplay) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(QuietOffscreenNotes);
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("qb2view"));
  QApplication::setApplicationVersion(QString::fromLatin1(qb2::kVersion));

  // Qt has taken its own options out of the arguments by now.
  QStringList logs;
  QString follow;
  bool optionsEnd = false;
  const QStringList arguments = QApplication::arguments().mid(1);
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    if (!optionsEnd && arg == QLatin1String("--")) {
      optionsEnd = true;
    } else if (const auto [name, attached] = qb2::SplitAttachedValue(arg);
               !optionsEnd && name == QLatin1String("--follow")) {
      const QString folder = attached ? *attached : (i + 1 < arguments.size() ? arguments[++i] : QString());
      if (folder.isEmpty()) {
        std::fprintf(stderr, "qb2view: --follow needs a folder\n\n%s", kUsage.c_str());
        return kExitUsage;
      }
      follow = QFileInfo(folder).absoluteFilePath();
    } else if (!optionsEnd && arg.size() > 1 && arg.startsWith(QLatin1Char('-'))) {
      std::fprintf(stderr, "qb2view: unknown option %s\n\n%s", qPrintable(qb2::SplitAttachedValue(arg).first),
                   kUsage.c_str());
      return kExitUsage;
    } else {
      logs << QFileInfo(arg).absoluteFilePath();
    }
  }

  if (noDisplay) {
    std::fputs("qb2view: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not set)\n", stderr);
    return 1;
  }
  if (!follow.isEmpty() && !logs.isEmpty()) {
    std::fprintf(stderr, "qb2view: --follow takes no log file\n\n%s", kUsage.c_str());
    return kExitUsage;
  }

  qb2::Form1 window;
  window.show();
  if (!follow.isEmpty()) {
    QTimer::singleShot(0, &window, [&window, follow] { window.FollowFolder(follow); });
  }
  if (!logs.isEmpty()) {
    QTimer::singleShot(0, &window, [&window, logs] { window.OpenFiles(logs); });
  }
  return QApplication::exec();
}
