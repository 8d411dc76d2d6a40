// The whole headless path (load, decode, CSV text and write) on a big log,
// against the FEND-scan floor of the same bytes, in one run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <sstream>

#include "app/decode_command.h"
#include "bench_logs.h"

namespace {

void BM_Qb2Decode(benchmark::State& state) {
  const std::string path = qb2::bench::BenchLog(state);
  const std::string csv = (std::filesystem::temp_directory_path() / "qb2-bench.csv").string();
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
  for (auto _ : state) {
    std::ostringstream out;
    std::ostringstream err;
    if (qb2::RunDecodeCommand({"--csv", csv, "--tlm", "1", path}, ".", out, err) != qb2::kExitOk) {
      state.SkipWithError(err.str().c_str());
    }
  }
  state.SetBytesProcessed(size * static_cast<std::int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(qb2::bench::BM_FendScan)->Args({256, 0})->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Qb2Decode)->Args({256, 0})->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
