// The Telemetry Graphs window over 5,000,000 records of a busy station's mix
// (four satellites, ten-minute passes every hour and a half, months of them):
// a pan or zoom step of four panes drawn as lines, from the new span to the
// painted plot (goal: within 16 ms, one frame at 60 Hz). Offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <algorithm>
#include <memory>
#include <qcustomplot.h>
#include <random>

#include "analysis/history.h"
#include "decoding/kiss_protocol.h"
#include "window/graphs_view.h"

namespace {

constexpr std::int64_t kStart = 1447936200;  // 2015-11-19 12:30:00 UTC

// Months of passes: each satellite every 95 minutes, ten minutes a pass, a
// record every two seconds; the blocks' bytes drift and jitter as telemetry
// does, seeded.
const qb2::History& FiveMillion() {
  static const std::unique_ptr<qb2::History> history = [] {
    auto h = std::make_unique<qb2::History>();
    for (int ch : {1, 2, 6, 8}) h->Chart(ch);
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> jitter(-3, 3);
    std::array<std::uint8_t, qb2::kPayloadBytes> payload{};
    for (std::size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<std::uint8_t>(k + 1);
    payload[22] = 0x34;
    payload[37] = payload[38] = payload[39] = 0;
    constexpr std::size_t kRecords = 5'000'000;
    std::int64_t pass = 0;
    char stamp[32];
    while (h->Size() < kRecords) {
      const std::int64_t begin = kStart + pass * 95 * 60;
      for (int t = 0; t < 600 && h->Size() < kRecords; t += 2) {
        const QDateTime when = QDateTime::fromSecsSinceEpoch(begin + t, Qt::UTC);
        const QByteArray text = when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss 'UTC'")).toLatin1();
        std::snprintf(stamp, sizeof stamp, "%s", text.constData());
        for (int s = 0; s < qb2::kSatelliteCount && h->Size() < kRecords; ++s) {
          payload[36] = static_cast<std::uint8_t>(((s + 1) << 4) | 7);
          for (int k : {0, 1, 5, 7}) {
            const int drift = 120 + static_cast<int>(60 * std::sin(static_cast<double>(pass) / 200.0 + s));
            payload[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(std::clamp(drift + jitter(rng), 0, 255));
          }
          h->Block(stamp, payload.data(), false);
        }
      }
      ++pass;
    }
    h->Compact();  // as a load leaves it
    return h;
  }();
  return *history;
}

// range(0): 0 pans a day-wide view along the months, 1 zooms from everything
// into one pass and out again.
void BM_GraphsPanZoomStep(benchmark::State& state) {
  const qb2::History& history = FiveMillion();
  qb2::GraphsView view;
  view.resize(1200, 900);
  view.show();
  view.SetHistory(&history);
  view.SetChannels({1, 2, 6, 8});
  const auto span = *history.Span();
  const auto first = static_cast<double>(span.first);
  const auto last = static_cast<double>(span.second);
  view.SetSpan({first, last});
  view.Plot()->replot(QCustomPlot::rpImmediateRefresh);
  std::int64_t step = 0;
  for (auto _ : state) {
    qb2::TimeSpan next;
    if (state.range(0) == 0) {
      const double from = first + static_cast<double>(step % 200) * 3600.0 * 12;
      next = {from, from + 86400};
    } else {
      // Twenty steps of 1.6x from the whole history to a quarter of an hour, and back.
      const std::int64_t k = step % 40;
      const double width = (last - first) / std::pow(1.6, static_cast<double>(k < 20 ? k : 40 - k));
      const double middle = first + (last - first) * 0.61;
      next = {middle - width / 2, middle + width / 2};
    }
    ++step;
    view.SetSpan(next);
    view.Plot()->replot(QCustomPlot::rpImmediateRefresh);
  }
  state.counters["records"] = static_cast<double>(history.Size());
  state.counters["bytes_per_record"] = static_cast<double>(history.MemoryBytes()) / static_cast<double>(history.Size());
}

}  // namespace

BENCHMARK(BM_GraphsPanZoomStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(200)->Repetitions(3);
