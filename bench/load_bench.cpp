// Loading big logs, against the floor any reader pays: reading the same bytes
// in the same chunks and only counting FEND. Run one size per process to read
// its peak memory:  bench_load --benchmark_filter='/256'
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "decoding/kiss_reader.h"
#include "tools/pass_generator.h"

namespace {

// A synthetic log of `megabytes`, made once and kept in the temp folder.
std::string LogOfSize(std::int64_t megabytes) {
  const auto path = std::filesystem::temp_directory_path() / ("qb2-bench-" + std::to_string(megabytes) + "MB.kss");
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) ||
      std::filesystem::file_size(path, ec) < static_cast<std::uintmax_t>(megabytes) << 20) {
    qb2::tools::PassOptions options;
    options.seed = 7;
    options.targetBytes = megabytes << 20;
    if (!qb2::tools::WritePassFile(options, path.string())) std::abort();
  }
  return path.string();
}

double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_FendScan(benchmark::State& state) {
  const std::string path = LogOfSize(state.range(0));
  constexpr std::size_t kChunk = 1 << 20;
  auto buf = std::make_unique<std::uint8_t[]>(kChunk);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::setvbuf(f, nullptr, _IONBF, 0);
    std::size_t fends = 0;
    std::size_t n;
    while ((n = std::fread(buf.get(), 1, kChunk, f)) > 0) {
      fends += static_cast<std::size_t>(std::count(buf.get(), buf.get() + n, qb2::FEND));
      bytes += static_cast<std::int64_t>(n);
    }
    std::fclose(f);
    benchmark::DoNotOptimize(fends);
  }
  state.SetBytesProcessed(bytes);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

void BM_LoadKissFile(benchmark::State& state) {
  const std::string path = LogOfSize(state.range(0));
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
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

}  // namespace

BENCHMARK(BM_FendScan)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadKissFile)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
