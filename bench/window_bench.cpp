// Chart rebuild + repaint for 100, 500 and 2000 records as bars and as a line,
// the grapher's heaviest view (4 panes of 2000 records, lines per satellite, the
// time axis and limits; goal: within 16 ms, one frame at 60 Hz), a channel switch in the whole window (Option1_Click to painted), the
// window's construction and first paint, and the Open of a 256 MiB log in the
// window against the core's load of the same file (goal: within 1.3x), the
// window's event loop while it opens four such logs (goal: no gap over 50 ms),
// and the live view receiving 500,000 frames of a busy station back to back (goal:
// no event-loop gap over 100 ms, the newest record shown 10 times a second).
// Offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "analysis/limits.h"
#include "bench_logs.h"
#include "decoding/log_file.h"
#include "window/channel_chart.h"
#include "window/main_window.h"

namespace {

qb2::RecordTable& Table() {
  static qb2::RecordTable table = [] {
    qb2::RecordTable t;
    for (int r = 1; r <= qb2::kRecordTableSize; ++r) {
      t[r].Values[1] = 7.5 + 0.3 * std::sin(r / 30.0);
      t[r].Values[7] = 20 + r % 13;
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "2015-11-19 %02d:%02d:%02d UTC", r / 3600 % 24, r / 60 % 60, r % 60);
      t[r].Stamp = stamp;
    }
    return t;
  }();
  return table;
}

void PaintInto(QWidget& w, QImage& target) {
  QPainter p(&target);
  w.render(&p);
}

void BM_ChartRebuildAndPaint(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  const bool bars = state.range(1) != 0;
  qb2::ChannelChart chart;
  chart.resize(721, 281);
  QImage target(721, 281, QImage::Format_ARGB32_Premultiplied);
  int channel = 1;
  for (auto _ : state) {
    channel = channel == 1 ? 7 : 1;
    qb2::PlotChannel(chart, bars, Table(), records, channel);
    chart.RefreshNow();
    PaintInto(chart, target);
  }
  state.SetLabel(bars ? "bars" : "line");
}

// Four satellites in turn over two passes; four channels that move.
qb2::RecordTable& PassesTable() {
  static qb2::RecordTable table = [] {
    qb2::RecordTable t;
    for (int r = 1; r <= qb2::kRecordTableSize; ++r) {
      auto& v = t[r].Values;
      v[1] = 7.5 + 0.3 * std::sin(r / 30.0);
      v[5] = 3.3 + 0.1 * std::cos(r / 17.0);
      v[7] = 20 + r % 13;
      v[12] = r / 10;
      v[68] = r % 4 + 1;
      // 1000 records a pass, 5 seconds apart; the second pass 90 minutes later.
      const int seconds = (r - 1) % 1000 * 5 + (r > 1000 ? 5400 : 0);
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "2015-11-19 %02d:%02d:%02d UTC", 10 + seconds / 3600, seconds / 60 % 60,
                    seconds % 60);
      t[r].Stamp = stamp;
    }
    return t;
  }();
  return table;
}

void BM_FourPanesTimeAxisLimits(benchmark::State& state) {
  qb2::ChannelChart chart;
  chart.resize(721, 281);
  const qb2::CatalogueTexts texts;
  chart.SetLimits(std::make_shared<qb2::LimitsTable>(
      qb2::ParseLimits("1 = 7.0 7.3 7.7 8.0\n5 = 3.2 3.25 3.35 3.4\n7 = - - 28 31\n12 = - - 150 190\n", texts.captions)));
  chart.SetTimeAxis(true);
  QImage target(721, 281, QImage::Format_ARGB32_Premultiplied);
  QVector<int> channels{1, 5, 7, 12};
  for (auto _ : state) {
    std::rotate(channels.begin(), channels.begin() + 1, channels.end());  // a rebuild of other data each time
    qb2::PlotChannels(chart, false, PassesTable(), qb2::kRecordTableSize, channels);
    chart.RefreshNow();
    PaintInto(chart, target);
  }
}

// A window whose Open dialog answers `path`.
std::unique_ptr<qb2::Form1> WindowOpening(const std::string& path) {
  qb2::Form1Options options;
  options.openDialog = [path]() -> std::optional<QStringList> { return QStringList{QString::fromStdString(path)}; };
  return std::make_unique<qb2::Form1>(options);
}

// Starts an Open with `start` and runs the event loop until it has ended.
template <class Start>
void OpenAndWait(qb2::Form1& window, const Start& start) {
  QEventLoop loop;
  QObject::connect(&window, &qb2::Form1::OpenFinished, &loop, &QEventLoop::quit);
  start();
  if (window.Loading()) loop.exec();
}

void BM_ChannelSwitchInWindow(benchmark::State& state) {
  // A log of a few megabytes fills the 2000 records.
  auto window = WindowOpening(qb2::bench::LogOfSize(4));
  window->show();
  OpenAndWait(*window, [&] { window->MenuFileOpen_Click(); });
  auto* chart = window->findChild<qb2::ChannelChart*>(QStringLiteral("MSChart1"));
  QImage target(window->size(), QImage::Format_ARGB32_Premultiplied);
  int channel = 1;
  for (auto _ : state) {
    channel = channel == 1 ? 7 : 1;
    window->Option1_Click(channel);
    chart->RefreshNow();
    PaintInto(*window, target);
  }
}

// The same log loaded by the core alone and by the window's Open command
// (dialog answered at once, view refreshed, chart painted): the window's
// share is what it shows while the load runs.
void BM_CoreLoad(benchmark::State& state) {
  const std::string path = qb2::bench::BenchLog(state);
  auto decoding = std::make_unique<qb2::DecodingState>();
  qb2::NullLoadView view;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    qb2::StartOpen(*decoding);
    const qb2::LoadResult r = qb2::LoadKissFile(*decoding, path, view);
    if (!r.ok) state.SkipWithError(r.reason.c_str());
    bytes += r.bytesRead;
  }
  state.SetBytesProcessed(bytes);
}

void BM_OpenInWindow(benchmark::State& state) {
  const std::string path = qb2::bench::BenchLog(state);
  auto window = WindowOpening(path);
  window->show();
  auto* chart = window->findChild<qb2::ChannelChart*>(QStringLiteral("MSChart1"));
  QImage target(window->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    OpenAndWait(*window, [&] { window->MenuFileOpen_Click(); });
    chart->RefreshNow();
    PaintInto(*window, target);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(std::filesystem::file_size(path)));
}

// The window receiving range(0) frames of the busy-station mix from a
// stand-in TNC thread that writes them into a loopback TCP connection as fast
// as it can, through the window's own Receive command. A 10 ms timer on the
// window's event loop notes the longest time between its firings and, from the
// reception's status field, the newest record's number each time: how often
// the record shown (the newest, as the slider follows it) changed a second.
void BM_LiveView(benchmark::State& state) {
  const std::string path = qb2::bench::RealisticLogOfFrames(state.range(0));
  std::int64_t records = 0;  // the blocks the same bytes give from a file
  {
    auto decoding = std::make_unique<qb2::DecodingState>();
    qb2::NullLoadView view;
    qb2::StartOpen(*decoding);
    records = qb2::LoadKissFile(*decoding, path, view).linesAppended;
  }
  qb2::bench::LoopbackTnc tnc(qb2::bench::FileBytes(path), true);
  QTemporaryDir dir;
  const QString recording = dir.filePath(QStringLiteral("qb2-live.kss"));
  qb2::Form1Options options;
  options.receiveSettingsFile = dir.filePath(QStringLiteral("qb2view.ini"));
  options.receiveDialog = [&](const qb2::ReceiveChoice&) -> std::optional<qb2::ReceiveChoice> {
    return qb2::ReceiveChoice{QStringLiteral("127.0.0.1"), tnc.Port(), recording};
  };
  auto window = std::make_unique<qb2::Form1>(options);
  window->show();
  // "..., N records (L older records left the table of 2000); ..."
  const QRegularExpression counts(QStringLiteral(R"((\d+) records(?: \((\d+) older records left)?)"));
  double longestGapMs = 0;
  double changesPerSecond = 0;
  double seconds = 0;
  for (auto _ : state) {
    QFile::remove(recording);
    QElapsedTimer clock;
    clock.start();
    window->MenuFileReceive_Click();
    auto* status = window->findChild<QLabel*>(QStringLiteral("ReceptionStatus"));
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(10);
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    std::int64_t newest = 0;
    std::int64_t changes = 0;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
      const qint64 now = clock.nsecsElapsed();
      longest = std::max(longest, now - last);
      last = now;
      const QRegularExpressionMatch m = status != nullptr ? counts.match(status->text()) : QRegularExpressionMatch();
      const std::int64_t shown = m.hasMatch() ? m.captured(1).toLongLong() + m.captured(2).toLongLong() : 0;
      if (shown != newest) ++changes;
      newest = shown;
      if (newest >= records || clock.elapsed() > 300000) loop.quit();
    });
    tick.start();
    loop.exec();
    seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    window->MenuFileStopReceiving_Click();
    if (newest != records) state.SkipWithError("the window did not show every record");
    longestGapMs = static_cast<double>(longest) / 1e6;
    changesPerSecond = static_cast<double>(changes) / seconds;
  }
  state.SetBytesProcessed(tnc.Bytes() * static_cast<std::int64_t>(state.iterations()));
  state.counters["records"] = static_cast<double>(records);
  state.counters["seconds"] = seconds;
  state.counters["longest_gap_ms"] = longestGapMs;
  state.counters["shown_changes_per_s"] = changesPerSecond;
  state.counters["peak_rss_MiB"] = qb2::bench::PeakRssMiB();
}

// The window's event loop while an Open of four 256 MiB logs runs: a 1 ms
// timer notes the longest time between its firings, from the Open's start to
// its end (goal: under 50 ms, so that input is answered at once).
void BM_EventLoopGapDuringOpen(benchmark::State& state) {
  const std::string log = qb2::bench::LogOfSize(256);
  QTemporaryDir dir;
  QStringList paths;
  for (const char* name : {"a.kss", "b.kss", "c.kss", "d.kss"}) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile::link(QString::fromStdString(log), path);
    paths << path;
  }
  auto window = std::make_unique<qb2::Form1>();
  window->show();
  double longestGapMs = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.setInterval(1);
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      longest = std::max(longest, now - last);
      last = now;
    });
    tick.start();
    OpenAndWait(*window, [&] { window->OpenFiles(paths); });
    longest = std::max(longest, clock.nsecsElapsed() - last);  // up to the Open's end
    longestGapMs = static_cast<double>(longest) / 1e6;
  }
  state.counters["longest_gap_ms"] = longestGapMs;
}

void BM_WindowStartAndFirstPaint(benchmark::State& state) {
  for (auto _ : state) {
    auto window = std::make_unique<qb2::Form1>();
    window->show();
    QImage target(window->size(), QImage::Format_ARGB32_Premultiplied);
    PaintInto(*window, target);
    benchmark::DoNotOptimize(target.bits());
  }
}

}  // namespace

BENCHMARK(BM_ChartRebuildAndPaint)
    ->ArgsProduct({{100, 500, 2000}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_FourPanesTimeAxisLimits)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ChannelSwitchInWindow)->Arg(2000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
// 256 MiB of the sample-pass generator's log, and of a busy station's.
BENCHMARK(BM_CoreLoad)->ArgsProduct({{256}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenInWindow)->ArgsProduct({{256}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(3);
// 500,000 frames (about 46 MiB) of the busy-station mix; bench_load's
// BM_LoadFramesFromFile loads the same bytes from a file.
BENCHMARK(BM_LiveView)->Arg(500000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_EventLoopGapDuringOpen)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_WindowStartAndFirstPaint)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
