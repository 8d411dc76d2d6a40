// qb2view --chart: the chart of some logs written to a PNG, SVG or PDF file,
// drawn as the window would draw it, without a window or a display.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>
#include <utility>

namespace qb2 {

inline constexpr char kChartUsage[] =
    "       qb2view --chart FILE [--channel N]... [--time] [--satellite NAME]... [--line]\n"
    "               [--limits FILE] [--size WxH] [--all-records] [--from TIME] [--to TIME]\n"
    "               LOGFILE...\n";

inline constexpr char kChartHelp[] =
    "  --chart FILE      write the chart of the LOGFILEs to FILE (.png, .svg or .pdf)\n"
    "                    without a window and exit; with it:\n"
    "    --channel N     a channel 0..71 to chart (default 5); up to 4, one pane each\n"
    "    --time          the horizontal axis in UTC time instead of records\n"
    "    --satellite S   show the records of QB-2A, QB-2B, QB-2C or QB-2D (default all)\n"
    "    --line          a line instead of bars\n"
    "    --limits FILE   the limits file (default limits.ini beside conf.ini)\n"
    "    --size WxH      the picture's size in pixels (default 1200x600)\n"
    "    --all-records   every record of the logs, not only the first 2000\n"
    "    --from TIME     only records of TIME or later (UTC, 2015-11-19T12:30:00Z\n"
    "                    or \"2015-11-19 12:30:00\")\n"
    "    --to TIME       only records of TIME or earlier (UTC)\n";

// "--name=VALUE" as ("--name", "VALUE"), the way GNU programs take an
// option's value; any other argument as (itself, nullopt).
std::pair<QString, std::optional<QString>> SplitAttachedValue(const QString& arg);

// Whether the arguments (without the program name) ask for --chart.
bool AsksForChart(const QStringList& arguments);

struct ChartCommandOutcome {
  int exitCode = 0;  // 0 written, 1 a log or the limits not loaded or FILE not written, 2 wrong usage
  QString out;       // "FILE has been written"
  QString err;
};

// Runs qb2view --chart with `arguments` (without the program name); needs a
// QApplication (the offscreen platform will do). `settingsFile` is the conf.ini
// the window would read, whose folder holds the default limits file.
ChartCommandOutcome RunChartCommand(const QStringList& arguments, const QString& settingsFile);

// The name "Save Chart As..." proposes: the log's name without its extension
// and the charted channels ("pass-ch5-ch12.png"), in the log's folder.
QString ProposedChartPath(const QString& lastFile, const QVector<int>& channels);

}  // namespace qb2
