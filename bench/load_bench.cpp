// Loading big logs, against the floor any reader pays: reading the same bytes
// in the same chunks and only counting FEND. Run one size per process to read
// its peak memory:  bench_load --benchmark_filter='/256'
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench_logs.h"
#include "decoding/kiss_reader.h"

namespace {

void BM_LoadKissFile(benchmark::State& state) {
  const std::string path = qb2::bench::LogOfSize(state.range(0));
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

}  // namespace

BENCHMARK(qb2::bench::BM_FendScan)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadKissFile)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
