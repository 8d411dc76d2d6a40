// Chart rebuild + repaint for 100, 500 and 2000 records as bars and as a line,
// a channel switch in the whole window (Option1_Click to painted), and the
// window's construction and first paint. Offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <memory>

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

void BM_ChannelSwitchInWindow(benchmark::State& state) {
  qb2::Form1 window;
  window.show();
  auto& decoding = const_cast<qb2::DecodingState&>(window.State());
  for (int r = 1; r <= qb2::kRecordTableSize; ++r) decoding.recordTable[r] = Table()[r];
  decoding.recordCount = static_cast<std::int16_t>(state.range(0));
  QImage target(window.size(), QImage::Format_ARGB32_Premultiplied);
  int channel = 1;
  for (auto _ : state) {
    channel = channel == 1 ? 7 : 1;
    window.Option1_Click(channel);
    window.Chart()->RefreshNow();
    PaintInto(window, target);
  }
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
BENCHMARK(BM_ChannelSwitchInWindow)->Arg(2000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WindowStartAndFirstPaint)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
