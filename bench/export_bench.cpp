// The whole headless path (load, decode, CSV text and write) on a big log,
// against the FEND-scan floor of the same bytes, in one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

#include "app/decode_command.h"
#include "decoding/kiss_reader.h"
#include "tools/pass_generator.h"

namespace {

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

void BM_FendScan(benchmark::State& state) {
  const std::string path = LogOfSize(state.range(0));
  constexpr std::size_t kChunk = 1 << 20;
  auto buf = std::make_unique_for_overwrite<std::uint8_t[]>(kChunk);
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
}

void BM_Qb2Decode(benchmark::State& state) {
  const std::string path = LogOfSize(state.range(0));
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

BENCHMARK(BM_FendScan)->Arg(256)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Qb2Decode)->Arg(256)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
