// Shared by the benchmarks: big synthetic logs made once in the temp folder,
// and the floor any reader pays, a pass that reads the bytes in 1 MiB pieces
// and only counts FEND with memchr, as a C program would.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/kiss_protocol.h"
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

// A log with the mix of a busy station: about half the frames from the four
// satellites (most with a telemetry block), a metadata record every four
// frames, other stations with binary payloads, and so escapes throughout
// (about 22,000 FEND and 5,000-6,000 each of FESC, TFEND, TFESC per MiB).
inline void WriteRealisticLog(const std::string& path, std::int64_t bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::mt19937 rng(11);
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> frame;
  auto header = [&frame](std::string_view call) {
    frame.assign({0x00});
    for (std::string_view c : {std::string_view("CQ"), call}) {
      for (std::size_t k = 0; k < 6; ++k) frame.push_back(static_cast<std::uint8_t>((k < c.size() ? c[k] : ' ') << 1));
      frame.push_back(c == "CQ" ? 0x60 : 0x61);
    }
    frame.insert(frame.end(), {0x03, 0xF0});
  };
  constexpr std::string_view kOthers[] = {"DL1ABC", "OK2XYZ", "PA3QRP", "G4KLX", "F5ZZZ"};
  std::int64_t written = 0;
  std::int64_t time = 1447936200;
  for (std::int64_t n = 0; written < bytes; ++n) {
    if (n % 4 == 0) {
      char text[96];
      const int len = std::snprintf(text, sizeof text, "2015-11-19 %02d:%02d:%02d UTC;145.870;%d;%d",
                                    static_cast<int>(time / 3600 % 24), static_cast<int>(time / 60 % 60),
                                    static_cast<int>(time % 60), -90 + static_cast<int>(rng() % 25),
                                    static_cast<int>(rng() % 500) - 250);
      frame.assign({kMetadataType});
      frame.insert(frame.end(), text, text + len);
      AppendKissFrame(out, frame);
      ++time;
    }
    if (rng() % 2 == 0) {
      header(kSatelliteCalls[rng() % 4]);
      frame.insert(frame.end(), {'Q', 'B', '2', 'T', 'L', 'M', 0xAA, 0xAA, 0xAA});
      std::uint8_t payload[40];
      for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
      if (rng() % 8 != 0) {  // most pass the acceptance test
        payload[22] = static_cast<std::uint8_t>((payload[22] & 0xF0) | 4);
        payload[36] = static_cast<std::uint8_t>((payload[36] & 0xF0) | 7);
        payload[37] = payload[38] = payload[39] = 0;
      }
      frame.insert(frame.end(), payload, payload + 40);
    } else {
      header(kOthers[rng() % 5]);
      const int len = 40 + static_cast<int>(rng() % 120);
      for (int k = 0; k < len; ++k) frame.push_back(static_cast<std::uint8_t>(rng()));
    }
    AppendKissFrame(out, frame);
    if (out.size() > (1u << 16)) {
      written += static_cast<std::int64_t>(std::fwrite(out.data(), 1, out.size(), f));
      out.clear();
    }
  }
  std::fclose(f);
}

inline std::string RealisticLogOfSize(std::int64_t megabytes) {
  const auto path =
      std::filesystem::temp_directory_path() / ("qb2-bench-realistic-" + std::to_string(megabytes) + "MB.kss");
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) ||
      std::filesystem::file_size(path, ec) < static_cast<std::uintmax_t>(megabytes) << 20) {
    WriteRealisticLog(path.string(), megabytes << 20);
  }
  return path.string();
}

// FEND bytes in p[0..n), counted the way a C program would: memchr from one
// to the next.
inline std::size_t CountFend(const std::uint8_t* p, std::size_t n) {
  std::size_t fends = 0;
  const std::uint8_t* const end = p + n;
  while (const void* hit = std::memchr(p, FEND, static_cast<std::size_t>(end - p))) {
    ++fends;
    p = static_cast<const std::uint8_t*>(hit) + 1;
  }
  return fends;
}

// Reads the whole file once in 1 MiB pieces, counting FEND bytes; returns the
// bytes read.
inline std::int64_t FendScan(const std::string& path, std::size_t& fends) {
  constexpr std::size_t kChunk = 1 << 20;
  static const auto buf = std::make_unique_for_overwrite<std::uint8_t[]>(kChunk);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) std::abort();
  std::setvbuf(f, nullptr, _IONBF, 0);
  std::int64_t bytes = 0;
  std::size_t n;
  while ((n = std::fread(buf.get(), 1, kChunk, f)) > 0) {
    fends += CountFend(buf.get(), n);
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

// The log a benchmark case reads: range(0) is its size in MiB; range(1), when
// given and 1, picks the realistic mix instead of the sample-pass generator's.
inline std::string BenchLog(const benchmark::State& state) {
  return state.range(1) == 1 ? RealisticLogOfSize(state.range(0)) : LogOfSize(state.range(0));
}

// The floor as a benchmark: register it beside the reader being measured.
inline void BM_FendScan(benchmark::State& state) {
  const std::string path = BenchLog(state);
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
