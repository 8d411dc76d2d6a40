// Loading big logs, against the floor any reader pays: reading the same bytes
// in 1 MiB pieces and only counting FEND with memchr. Run one size per process to read
// its peak memory:  bench_load --benchmark_filter='/256/'
// Second argument: 0 the sample-pass generator's log, 1 a busy station's mix.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_logs.h"
#include "decoding/kiss_reader.h"

namespace {

void BM_LoadKissFile(benchmark::State& state) {
  const std::string path = qb2::bench::BenchLog(state);
  auto decoding = std::make_unique<qb2::DecodingState>();
  qb2::NullLoadView view;
  std::int64_t bytes = 0;
  std::int64_t lines = 0;
  for (auto _ : state) {
    qb2::StartOpen(*decoding);
    const qb2::LoadResult r = qb2::LoadKissFile(*decoding, path, view);
    if (!r.ok) state.SkipWithError(r.reason.c_str());
    bytes += r.bytesRead;
    lines = r.linesAppended;
  }
  state.SetBytesProcessed(bytes);
  state.counters["candidate_lines"] = static_cast<double>(lines);
  state.counters["peak_rss_MiB"] = qb2::bench::PeakRssMiB();
}

// The same file read in the same large chunks, handed to the reader 4 KiB at
// a time, as a socket would: the cost of feeding it in pieces.
void BM_FeedIn4KiBPieces(benchmark::State& state) {
  const std::string path = qb2::bench::BenchLog(state);
  auto decoding = std::make_unique<qb2::DecodingState>();
  qb2::NullLoadView view;
  constexpr std::size_t kChunk = 1 << 20;
  constexpr std::size_t kPiece = 4096;
  const auto buf = std::make_unique_for_overwrite<std::uint8_t[]>(kChunk);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    qb2::StartOpen(*decoding);
    qb2::KissReader reader(*decoding, view);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) std::abort();
    std::setvbuf(f, nullptr, _IONBF, 0);
    std::size_t n;
    while ((n = std::fread(buf.get(), 1, kChunk, f)) > 0) {
      for (std::size_t i = 0; i < n; i += kPiece) reader.Feed({buf.get() + i, std::min(kPiece, n - i)});
    }
    std::fclose(f);
    bytes += reader.Finish().bytesRead;
  }
  state.SetBytesProcessed(bytes);
  state.counters["peak_rss_MiB"] = qb2::bench::PeakRssMiB();
}

// With --benchmark_repetitions=N each case also reports its fastest run: on a
// shared machine the least disturbed run is the steadiest figure to compare.
double Fastest(const std::vector<double>& runs) { return *std::min_element(runs.begin(), runs.end()); }

void Timed(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->MinTime(2.0)->ComputeStatistics("min", Fastest);
}

}  // namespace

BENCHMARK(qb2::bench::BM_FendScan)->Args({64, 0})->Args({256, 0})->Args({256, 1})->Apply(Timed);
BENCHMARK(BM_LoadKissFile)->Args({64, 0})->Args({256, 0})->Args({256, 1})->Apply(Timed);
BENCHMARK(BM_FeedIn4KiBPieces)->Args({256, 0})->Args({256, 1})->Apply(Timed);

BENCHMARK_MAIN();
