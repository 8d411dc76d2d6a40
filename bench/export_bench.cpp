// The whole headless path (load, decode, CSV text and write) on a big log,
// against the FEND-scan floor of the same bytes, in one run; and the export
// texts alone: the CSV of 2000 records and the report of one record, beside
// the CSV made the way it was before (snprintf per number) for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

#include "app/decode_command.h"
#include "bench_logs.h"
#include "decoding/channel_catalogue.h"
#include "decoding/log_file.h"
#include "decoding/display_text.h"
#include "export/csv_export.h"
#include "export/tlm_report.h"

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

// 2000 records of the sample-pass generator's log.
const qb2::DecodingState& FullTable() {
  static const auto decoding = [] {
    auto d = std::make_unique<qb2::DecodingState>();
    qb2::NullLoadView view;
    qb2::StartOpen(*d);
    qb2::LoadKissFile(*d, qb2::bench::LogOfSize(1), view);
    return d;
  }();
  return *decoding;
}

void BM_CsvText(benchmark::State& state) {
  const qb2::DecodingState& d = FullTable();
  const qb2::CatalogueTexts texts;
  std::size_t size = 0;
  for (auto _ : state) {
    const std::string csv = qb2::CsvText(texts.captions, d.recordTable, d.recordCount, ".");
    size = csv.size();
    benchmark::DoNotOptimize(csv.data());
  }
  state.counters["records"] = d.recordCount;
  state.SetBytesProcessed(static_cast<std::int64_t>(size) * static_cast<std::int64_t>(state.iterations()));
}

// The CSV as it was made before: one snprintf("%.2f") and one string per value.
std::string CsvTextByPrintf(const std::array<std::string, qb2::kChannelCount>& captions, const qb2::RecordTable& table,
                            int recordCount) {
  std::string out = "UTC;";
  for (const std::string& caption : captions) out += caption + ";";
  out += "\r\n";
  for (int r = 1; r <= recordCount; ++r) {
    out += table[r].Stamp;
    out += ';';
    for (double v : table[r].Values) {
      char buf[512];
      const int n = std::snprintf(buf, sizeof buf, "%.2f", v);
      out += std::string(buf, static_cast<std::size_t>(std::max(n, 0)));
      out += ';';
    }
    out += "\r\n";
  }
  return out;
}

void BM_CsvTextByPrintf(benchmark::State& state) {
  const qb2::DecodingState& d = FullTable();
  const qb2::CatalogueTexts texts;
  for (auto _ : state) {
    const std::string csv = CsvTextByPrintf(texts.captions, d.recordTable, d.recordCount);
    benchmark::DoNotOptimize(csv.data());
  }
}

void BM_TlmReportOfOneRecord(benchmark::State& state) {
  const qb2::DecodingState& d = FullTable();
  const qb2::CatalogueTexts texts;
  for (auto _ : state) {
    qb2::GridTexts grid;
    qb2::FillGridTexts(d.recordTable[1], grid, ".");
    std::array<qb2::SlotTexts, qb2::kChannelCount> slots;
    for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = {texts.captions[i], grid.values[i], texts.units[i]};
    const std::string report = qb2::TlmReportText(slots, grid.stamp);
    benchmark::DoNotOptimize(report.data());
  }
}

}  // namespace

BENCHMARK(qb2::bench::BM_FendScan)->Args({256, 0})->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Qb2Decode)->Args({256, 0})->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CsvText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvTextByPrintf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TlmReportOfOneRecord)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
