// Shared by the benchmarks: big synthetic logs made once in the temp folder,
// and the floor any reader pays, a pass that reads the bytes in the reader's
// chunk size and only counts FEND.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "decoding/kiss_reader.h"
#include "tools/pass_generator.h"

namespace qb2::bench {

inline std::string LogOfSize(std::int64_t megabytes) {
  const auto path = std::filesystem::temp_directory_path() / ("qb2-bench-" + std::to_string(megabytes) + "MB.kss");
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) ||
      std::filesystem::file_size(path, ec) < static_cast<std::uintmax_t>(megabytes) << 20) {
    tools::PassOptions options;
    options.seed = 7;
    options.targetBytes = megabytes << 20;
    if (!tools::WritePassFile(options, path.string())) std::abort();
  }
  return path.string();
}

// Reads the whole file once, counting FEND bytes; returns the bytes read.
inline std::int64_t FendScan(const std::string& path, std::size_t& fends) {
  constexpr std::size_t kChunk = 1 << 20;
  static const auto buf = std::make_unique_for_overwrite<std::uint8_t[]>(kChunk);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) std::abort();
  std::setvbuf(f, nullptr, _IONBF, 0);
  std::int64_t bytes = 0;
  std::size_t n;
  while ((n = std::fread(buf.get(), 1, kChunk, f)) > 0) {
    fends += static_cast<std::size_t>(std::count(buf.get(), buf.get() + n, FEND));
    bytes += static_cast<std::int64_t>(n);
  }
  std::fclose(f);
  return bytes;
}

inline double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The floor as a benchmark: register it beside the reader being measured.
inline void BM_FendScan(benchmark::State& state) {
  const std::string path = LogOfSize(state.range(0));
  std::int64_t bytes = 0;
  for (auto _ : state) {
    std::size_t fends = 0;
    bytes += FendScan(path, fends);
    benchmark::DoNotOptimize(fends);
  }
  state.SetBytesProcessed(bytes);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

}  // namespace qb2::bench
