/*
 * Parse turns the arguments into a ChartRequest or a usage problem, and RunChartCommand carries it
 * out. It refuses an output that would overwrite an input, reads the limits, and loads the logs on
 * a second thread while it builds an unshown ChannelChart. It then plots either the compact
 * history or the record table and writes the file. Messages and the exit code are gathered in a
 * ChartCommandOutcome and returned, except the FIFO wait notice, which goes straight to stderr.
 * SplitAttachedValue is shared by Parse and AsksForChart, so "--chart=FILE" and "--chart FILE" are
 * treated alike.
 */
#include "window/chart_command.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLayout>
#include <QRegularExpression>
#include <QScopeGuard>
#include <qcustomplot.h>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <variant>

#include "decoding/kiss_protocol.h"
#include "decoding/open_loop.h"
#include "export/file_writer.h"
#include "window/channel_chart.h"
#include "window/chart_limits.h"
#include "window/grid_layout.h"
#include "window/local_text.h"
#include "window/history_chart.h"

namespace qb2 {
namespace {

constexpr int kExitWritten = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Defaults match the help text (1200x600, bars, record axis); `from` and `to` stay empty unless
// given.
struct ChartRequest {
  QString file;
  QVector<int> channels;
  bool time = false;
  bool line = false;
  QVector<int> satellites;  // groups 0..3 to show; empty: all
  QString limitsFile;
  int width = 1200;
  int height = 600;
  QStringList logs;
  bool allRecords = false;
  std::optional<std::int64_t> from;  // UTC seconds
  std::optional<std::int64_t> to;
};

// Loads without showing anything but a wait for a FIFO's writer, at once.
class QuietObserver : public OpenObserver {
 public:
  LoadView& View() override { return view_; }
  void StartFile(const std::string&) override {}
  void FileLoaded(int) override {}

 private:
  // The notice is printed at once, because the outcome's text is returned only after loading ends,
  // too late for a wait on a FIFO.
  class WaitTeller : public NullLoadView {
    void WaitingForWriter(const std::string& path) override {
      std::fprintf(stderr, "qb2view: %s: waiting for a program to write to this FIFO (Ctrl-C ends the wait)\n",
                   path.c_str());
    }
  };
  WaitTeller view_;
};

// mid(7) drops the seven-blank indent of kChartUsage's first line so it follows "Usage: "
// directly.
ChartCommandOutcome Usage(const QString& problem) {
  return {kExitUsage, QString(),
          QStringLiteral("qb2view: ") + problem + QStringLiteral("\n\nUsage: ") + QString::fromLatin1(kChartUsage).mid(7) +
              QString::fromLatin1(kChartHelp)};
}

// The request, or the usage problem.
std::variant<ChartRequest, QString> Parse(const QStringList& args) {
  ChartRequest request;
  bool chartSeen = false;
  bool optionsEnd = false;
  for (qsizetype i = 0; i < args.size(); ++i) {
    // After "--" every argument is a log, even "--time"; a lone "-" and anything not starting with
    // a dash are logs too.
    if (optionsEnd || args[i] == QStringLiteral("-") || !args[i].startsWith(QLatin1Char('-'))) {
      request.logs << args[i];
      continue;
    }
    // "--size=800x600" is "--size 800x600", for every option that takes a value.
    const auto [arg, attached] = SplitAttachedValue(args[i]);
    if (arg == QStringLiteral("--")) {
      optionsEnd = true;
      continue;
    }
    static const QStringList withoutValue = {"--time", "--line", "--all-records"};
    // "--time=yes" is refused rather than the value being ignored.
    if (withoutValue.contains(arg) && attached) return QStringLiteral("%1 takes no value").arg(arg);
    if (arg == QStringLiteral("--time")) {
      request.time = true;
      continue;
    }
    if (arg == QStringLiteral("--line")) {
      request.line = true;
      continue;
    }
    if (arg == QStringLiteral("--all-records")) {
      request.allRecords = true;
      continue;
    }
    static const QStringList withValue = {"--chart", "--channel", "--satellite", "--limits", "--size", "--from", "--to"};
    if (!withValue.contains(arg)) return QStringLiteral("unknown option %1").arg(arg);
    if (!attached && i + 1 >= args.size()) return QStringLiteral("%1 needs a value").arg(arg);
    // A separate value is consumed even if it begins with a dash, so "--chart --line" takes
    // "--line" as the file name, which the suffix check then refuses.
    const QString value = attached ? *attached : args[++i];
    if (arg == QStringLiteral("--chart")) {
      if (chartSeen) return QStringLiteral("--chart is given twice");
      chartSeen = true;
      request.file = value;
      const QString suffix = QFileInfo(value).suffix().toLower();
      if (suffix != QStringLiteral("png") && suffix != QStringLiteral("svg") && suffix != QStringLiteral("pdf")) {
        return QStringLiteral("--chart %1: the file name must end in .png, .svg or .pdf").arg(value);
      }
    } else if (arg == QStringLiteral("--channel")) {
      bool ok = false;
      const int channel = value.toInt(&ok);
      // The pattern rejects signs and blanks that toInt alone might accept, while "07" still gives
      // channel 7.
      if (!ok || channel < 0 || channel >= kChannelCount || !QRegularExpression(QStringLiteral("^[0-9]+$")).match(value).hasMatch()) {
        return QStringLiteral("--channel %1: a channel is a number from 0 to 71").arg(value);
      }
      if (request.channels.contains(channel)) return QStringLiteral("--channel %1 is given twice").arg(value);
      // Duplicates are refused before the count, so a fifth distinct channel is the first one
      // refused.
      if (request.channels.size() == kMaxChartPanes) {
        return QStringLiteral("--channel %1: at most %2 channels are charted").arg(value).arg(kMaxChartPanes);
      }
      request.channels << channel;
    } else if (arg == QStringLiteral("--satellite")) {
      int group = -1;
      // The comparison ignores case, so "qb-2c" picks group 2; a satellite named twice is kept
      // once without complaint.
      for (int s = 0; s < kSatelliteCount; ++s) {
        const std::string_view caption = kSatelliteCaptions[s];
        // "QB-2B (ZQ7KC)": the name is what comes before the call.
        const QString name = QString::fromLatin1(caption.substr(0, caption.find(' ')));
        if (value.compare(name, Qt::CaseInsensitive) == 0) group = s;
      }
      if (group < 0) return QStringLiteral("--satellite %1: a satellite is QB-2A, QB-2B, QB-2C or QB-2D").arg(value);
      if (!request.satellites.contains(group)) request.satellites << group;
    } else if (arg == QStringLiteral("--limits")) {
      request.limitsFile = value;
    } else if (arg == QStringLiteral("--from") || arg == QStringLiteral("--to")) {
      const std::optional<std::int64_t> seconds = ChartTimeArgument(value);
      if (!seconds) {
        return QStringLiteral("%1 %2: a time is YYYY-MM-DDTHH:MM:SSZ or \"YYYY-MM-DD HH:MM:SS\", in UTC").arg(arg, value);
      }
      (arg == QStringLiteral("--from") ? request.from : request.to) = seconds;
    } else {
      const QRegularExpressionMatch size = QRegularExpression(QStringLiteral("^([0-9]{1,5})x([0-9]{1,5})$")).match(value);
      // The pattern caps each side at five digits and the range is checked after, so "12000x600"
      // is refused by the width test.
      const int w = size.hasMatch() ? size.captured(1).toInt() : 0;
      const int h = size.hasMatch() ? size.captured(2).toInt() : 0;
      if (w < 200 || h < 150 || w > 10000 || h > 10000) {
        return QStringLiteral("--size %1: a size is WIDTHxHEIGHT in pixels, from 200x150 to 10000x10000").arg(value);
      }
      request.width = w;
      request.height = h;
    }
  }
  if (!chartSeen) return QStringLiteral("--chart FILE is missing");
  if (request.logs.isEmpty()) return QStringLiteral("no LOGFILE to chart");
  // Without --channel, the channel the window selects at start is charted.
  if (request.channels.isEmpty()) request.channels << kChannelSelectedAtStart;
  // Equal times are allowed and leave a span of a single instant.
  if (request.from && request.to && *request.from > *request.to) return QStringLiteral("--from is later than --to");
  return request;
}

}  // namespace

std::pair<QString, std::optional<QString>> SplitAttachedValue(const QString& arg) {
  const qsizetype equals = arg.indexOf(QLatin1Char('='));
  // indexOf gives -1 without '=', and "--=x" puts it at 2; both return the argument whole, as does
  // "-s=1", which lacks "--". "--size=800x600" splits at 6 into ("--size", "800x600").
  if (!arg.startsWith(QStringLiteral("--")) || equals <= 2) return {arg, std::nullopt};
  return {arg.left(equals), arg.mid(equals + 1)};
}

bool AsksForChart(const QStringList& arguments) {
  for (const QString& arg : arguments) {
    // Arguments after "--" are logs, so a log named "--chart" does not ask for a chart.
    if (arg == QStringLiteral("--")) return false;
    if (SplitAttachedValue(arg).first == QStringLiteral("--chart")) return true;
  }
  return false;
}

ChartCommandOutcome RunChartCommand(const QStringList& arguments, const QString& settingsFile) {
  const auto parsed = Parse(arguments);
  if (const auto* problem = std::get_if<QString>(&parsed)) return Usage(*problem);
  const ChartRequest& request = std::get<ChartRequest>(parsed);
  ChartCommandOutcome outcome;

  const bool named = !request.limitsFile.isEmpty();
  // Without --limits the file beside the settings is tried, and `named` tells ReadLimitsFile which
  // case it is.
  const QString limitsFile = named ? request.limitsFile : LimitsFileBeside(settingsFile);
  // The chart over a log or the limits file would lose it: refused before anything is read.
  const std::vector<Outcome> refused =
      OutputsOverInputs(std::vector<std::string>{LocalPath(request.file)}, LocalPaths(QStringList{limitsFile} + request.logs));
  if (!refused.empty()) {
    for (const Outcome& refusal : refused) outcome.err += QStringLiteral("qb2view: ") + OutcomeWords(refusal) + QLatin1Char('\n');
    outcome.exitCode = kExitFailed;
    return outcome;
  }
  const LoadedLimits limits = ReadLimitsFile(limitsFile, named);
  // A problem that still yields a table is only reported; the chart is made with that table.
  if (!limits.problem.isEmpty()) {
    outcome.err += QStringLiteral("qb2view: ") + limits.problem + QLatin1Char('\n');
    if (!limits.table) {
      outcome.exitCode = kExitFailed;
      return outcome;
    }
  }

  auto state = std::make_unique<DecodingState>();
  std::vector<std::string> paths = LocalPaths(request.logs);
  // Past the table's 2000 records, or a span of time: every record is kept
  // compactly and the chosen ones charted.
  const bool history = request.allRecords || request.from || request.to;
  History records;
  QuietObserver observer;
  StartOpen(*state);
  // The logs are read on another core while the chart is made: neither needs
  // the other until the rows are charted.
  std::optional<OpenOutcome> loaded;
  std::thread loading([&] { loaded = history ? LoadHistory(paths, records) : RunOpen(*state, paths, observer); });
  std::optional<ChannelChart> made;
  {
    const auto joined = qScopeGuard([&loading] { loading.join(); });
    ChannelChart& chart = made.emplace();
    // Never shown: showing would draw it once for a screen there is not. The
    // plot is given its size as a shown chart's would be.
    chart.resize(request.width, request.height);
    chart.layout()->activate();
    for (QCustomPlot* plot : chart.findChildren<QCustomPlot*>()) plot->setViewport(plot->rect());
    chart.SetLimits(limits.table);
    // Each of these draws the chart again: only what differs from a new
    // chart's settings is set, and the picture is drawn once, when written.
    for (int group = 0; group < kSatelliteGroups; ++group) {
      // Only groups left out of a non-empty list are hidden, so no --satellite shows all five
      // groups.
      if (!request.satellites.isEmpty() && !request.satellites.contains(group)) chart.SetSatelliteShown(group, false);
    }
  }
  ChannelChart& chart = *made;
  const OpenOutcome& opened = *loaded;
  if (!opened.ok) {
    outcome.err += QStringLiteral("qb2view: ") + FromLocal(opened.subject) +
                   QStringLiteral(": ") + FromLocal(opened.reason) + QLatin1Char('\n');
  }
  for (const std::string& readError : opened.readErrors) {
    outcome.err += QStringLiteral("qb2view: ") + FromLocal(readError) + QLatin1Char('\n');
  }
  if (!opened.ok || !opened.readErrors.empty()) {
    outcome.exitCode = kExitFailed;
    return outcome;
  }

  if (history) {
    // Without --all-records the history is cut at the table's size, as the window's table would
    // be.
    const std::size_t limit = request.allRecords ? records.Size() : static_cast<std::size_t>(kRecordTableSize);
    PlotHistory(chart, !request.line, records, ChartedRecords(records, request.from, request.to, limit),
                request.channels);
  } else {
    PlotLoadedChannels(chart, !request.line, state->recordTable, state->recordCount, request.channels);
  }
  // The time axis is switched on after plotting, once the rows' times are known.
  if (request.time) chart.SetTimeAxis(true);
  // A scale of 1.0 makes the PNG exactly the --size pixels.
  const Outcome written = chart.WriteTo(request.file, 1.0);
  if (!written.ok) {
    outcome.err += QStringLiteral("qb2view: ") + OutcomeWords(written) + QLatin1Char('\n');
    outcome.exitCode = kExitFailed;
    return outcome;
  }
  outcome.out = OutcomeWords(written) + QLatin1Char('\n');
  return outcome;
}

QString ProposedChartPath(const QString& lastFile, const QVector<int>& channels) {
  const QFileInfo log(lastFile);
  // A name that is only an extension, as ".kss", has an empty base and also falls back to "chart".
  QString name = lastFile.isEmpty() ? QStringLiteral("chart") : log.completeBaseName();
  if (name.isEmpty()) name = QStringLiteral("chart");
  for (int channel : channels) name += QStringLiteral("-ch%1").arg(channel);
  name += QStringLiteral(".png");
  // "/logs/pass.kss" with channels 5 and 12 gives "/logs/pass-ch5-ch12.png"; with no last file the
  // name, as "chart-ch5.png", stays relative.
  return lastFile.isEmpty() ? name : log.dir().filePath(name);
}

}  // namespace qb2
