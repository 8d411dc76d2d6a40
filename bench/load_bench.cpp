// Loading big logs, against the floor any reader pays: reading the same bytes
// in 1 MiB pieces and only counting FEND with memchr. Run one size per process to read
// its peak memory:  bench_load --benchmark_filter='/256/'
// Second argument: 0 the sample-pass generator's log, 1 a busy station's mix.
// BM_LoadKissFile's x_floor counter is the load against that floor, in turns;
// the whole-process ratio is bench/process_ratio.sh's (LOG=the same file).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/decode_command.h"
#include "bench_logs.h"
#include "decoding/kiss_reader.h"
#include "decoding/log_file.h"
#include "quiet_live_view.h"
#include "station/live_reception.h"

namespace {

// Loads `path` once an iteration, as an Open of that one file does. Each
// iteration also reads the file as the FEND-scan floor does (not timed), so
// that "x_floor" is the load's time against the floor's, taken in turns on
// the same machine in the same minute.
void LoadEachIteration(benchmark::State& state, const std::string& path) {
  using Clock = std::chrono::steady_clock;
  auto decoding = std::make_unique<qb2::DecodingState>();
  qb2::NullLoadView view;
  std::int64_t bytes = 0;
  std::int64_t lines = 0;
  Clock::duration loading{};
  Clock::duration floor{};
  for (auto _ : state) {
    state.PauseTiming();
    std::size_t fends = 0;
    const Clock::time_point scanStart = Clock::now();
    qb2::bench::FendScan(path, fends);
    floor += Clock::now() - scanStart;
    state.ResumeTiming();
    const Clock::time_point loadStart = Clock::now();
    qb2::StartOpen(*decoding);
    const qb2::LoadResult r = qb2::LoadKissFile(*decoding, path, view);
    loading += Clock::now() - loadStart;
    if (!r.ok) state.SkipWithError(r.reason.c_str());
    bytes += r.bytesRead;
    lines = r.linesAppended;
  }
  state.SetBytesProcessed(bytes);
  state.counters["candidate_lines"] = static_cast<double>(lines);
  state.counters["peak_rss_MiB"] = qb2::bench::PeakRssMiB();
  if (floor.count() > 0) {
    state.counters["x_floor"] = std::chrono::duration<double>(loading) / std::chrono::duration<double>(floor);
  }
}

void BM_LoadKissFile(benchmark::State& state) { LoadEachIteration(state, qb2::bench::BenchLog(state)); }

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

// qb2decode's default run (the table's 2000 records) and --all-records (every
// record) writing the CSV of the same log; range(2) 1 adds the JSON Lines;
// range(3) 1 writes each output anew (the last run's is removed first, with
// the clock stopped), 0 replaces the last run's, whose blocks the system
// then frees within the timed rename. Run one case per process to read its
// peak memory.
void BM_DecodeCommand(benchmark::State& state, bool allRecords) {
  const std::string path = qb2::bench::BenchLog(state);
  const std::string csv = (std::filesystem::temp_directory_path() / "qb2-bench-decode-out.csv").string();
  const std::string json = (std::filesystem::temp_directory_path() / "qb2-bench-decode-out.json").string();
  std::vector<std::string> args = {"--csv", csv};
  if (allRecords) args.insert(args.begin(), "--all-records");
  if (state.range(2) == 1) args.insert(args.end(), {"--json", json});
  args.push_back(path);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    if (state.range(3) == 1) {
      state.PauseTiming();
      std::filesystem::remove(csv);
      std::filesystem::remove(json);
      state.ResumeTiming();
    }
    std::ostringstream out;
    std::ostringstream err;
    if (qb2::RunDecodeCommand(args, ".", out, err) != qb2::kExitOk) state.SkipWithError(err.str().c_str());
    bytes += static_cast<std::int64_t>(std::filesystem::file_size(path));
  }
  state.SetBytesProcessed(bytes);
  state.counters["csv_MiB"] = static_cast<double>(std::filesystem::file_size(csv)) / (1 << 20);
  state.counters["peak_rss_MiB"] = qb2::bench::PeakRssMiB();
  std::filesystem::remove(csv);
  std::filesystem::remove(json);
}
void BM_DecodeTable(benchmark::State& state) { BM_DecodeCommand(state, false); }
void BM_DecodeAllRecords(benchmark::State& state) { BM_DecodeCommand(state, true); }

// The floor of writing a CSV of range(0) MiB: the bytes written with write(2)
// in 1 MiB pieces to a new temporary file, which (range(1) 1) is flushed to
// the disk with fsync and renamed over the last run's file, as the exports
// are; range(1) 0 only writes and renames. Sizes: the CSV of --all-records of
// the sample-pass log (847 MiB) and of the busy mix (433 MiB).
void BM_WriteFloor(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path();
  const std::string target = (dir / "qb2-bench-write-floor.csv").string();
  const std::string temp = target + ".tmp";
  constexpr std::size_t kPiece = 1 << 20;
  std::vector<char> piece(kPiece, '7');
  const std::int64_t pieces = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(target);
    state.ResumeTiming();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) std::abort();
    for (std::int64_t i = 0; i < pieces; ++i) {
      if (::write(fd, piece.data(), kPiece) != static_cast<ssize_t>(kPiece)) std::abort();
    }
    if (state.range(1) == 1 && ::fsync(fd) != 0) std::abort();
    ::close(fd);
    if (::rename(temp.c_str(), target.c_str()) != 0) std::abort();
  }
  state.SetBytesProcessed(pieces * static_cast<std::int64_t>(kPiece) * state.iterations());
  std::filesystem::remove(target);
}

// The ground-station network's export of the frames of the generator's log of
// `kissMegabytes`: one line per data frame, "time|hex|observer", newest first.
// About twice the bytes of the log.
std::string NetworkExportOf(std::int64_t kissMegabytes) {
  const std::string kissPath = qb2::bench::LogOfSize(kissMegabytes);
  const auto path = std::filesystem::temp_directory_path() /
                    ("qb2-bench-network-export-of-" + std::to_string(kissMegabytes) + "MB.txt");
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return path.string();
  std::ifstream in(kissPath, std::ios::binary);
  const std::string kiss((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::pair<std::string, std::string>> lines;  // time, line
  std::string time;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t start = 0; (start = kiss.find('\xC0', start)) != std::string::npos;) {
    const std::size_t end = kiss.find('\xC0', start + 1);
    if (end == std::string::npos) break;
    std::string content;
    for (std::size_t i = start + 1; i < end; ++i) {
      if (static_cast<std::uint8_t>(kiss[i]) == 0xDB && i + 1 < end) {
        content += static_cast<std::uint8_t>(kiss[++i]) == 0xDC ? '\xC0' : '\xDB';
      } else {
        content += kiss[i];
      }
    }
    start = end + 1;
    if (content.empty()) continue;
    if (content[0] == qb2::kMetadataType) {
      time = content.substr(1, 19);
      continue;
    }
    std::string line = time + "|";
    for (std::size_t i = 1; i < content.size(); ++i) {
      line += kHex[static_cast<std::uint8_t>(content[i]) >> 4];
      line += kHex[static_cast<std::uint8_t>(content[i]) & 15];
    }
    line += "|ZS1ABC\n";
    lines.emplace_back(time, std::move(line));
  }
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const std::string temp = path.string() + ".part";
  {
    std::ofstream out(temp, std::ios::binary);
    for (const auto& [t, line] : lines) out << line;
  }
  std::filesystem::rename(temp, path);
  return path.string();
}

// Loading the network export of a KISS log against loading the log itself:
// range(0) is the log's size in MiB, range(1) 1 the export instead.
void BM_LoadNetworkExport(benchmark::State& state) {
  const std::string path = state.range(1) == 1 ? NetworkExportOf(state.range(0)) : qb2::bench::LogOfSize(state.range(0));
  LoadEachIteration(state, path);
  state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
}

// Live reception against loading from a file, the same bytes: range(0)
// frames of the busy-station mix. The live cases receive them from a stand-in
// TNC thread writing into a loopback TCP connection as fast as it can, through
// the whole live path (the link, the frame splitter, the recording, the reader).
void BM_LoadFramesFromFile(benchmark::State& state) { LoadEachIteration(state, qb2::bench::RealisticLogOfFrames(state.range(0))); }

std::string TempPath(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }

// The core's live path alone, as the window drives it, without the window.
void BM_LiveReception(benchmark::State& state) {
  qb2::bench::LoopbackTnc tnc(qb2::bench::FileBytes(qb2::bench::RealisticLogOfFrames(state.range(0))), false);
  auto decoding = std::make_unique<qb2::DecodingState>();
  qb2::bench::QuietLiveView view;
  qb2::ReceptionSettings settings;
  settings.tnc = qb2::TncAddress("127.0.0.1", tnc.Port());
  settings.recordingPath = TempPath("qb2-bench-live-recording.kss");
  settings.reconnectAfterClose = false;
  std::int64_t frames = 0;
  std::int64_t records = 0;
  for (auto _ : state) {
    // Removing the last run's recording (tens of MiB) is the set-up of a run, not reception.
    state.PauseTiming();
    std::filesystem::remove(settings.recordingPath);
    state.ResumeTiming();
    qb2::LiveReception live(*decoding, settings, view);
    if (!live.Start()) state.SkipWithError(live.StatusText().c_str());
    while (live.Active()) live.Poll(200);
    live.Stop();
    frames = live.Connection().Counts().frames;
    records = live.RecordsReceived();
  }
  state.SetBytesProcessed(tnc.Bytes() * static_cast<std::int64_t>(state.iterations()));
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["records"] = static_cast<double>(records);
  state.counters["recording_MiB"] =
      static_cast<double>(std::filesystem::file_size(settings.recordingPath)) / (1 << 20);
  state.counters["peak_rss_MiB"] = qb2::bench::PeakRssMiB();
  std::filesystem::remove(settings.recordingPath);
}

// Reads a TNC on the loopback to its end and throws the bytes away, in the
// pieces the live path reads: the floor of any live reception. Returns the bytes.
std::int64_t BareReceive(std::uint16_t port) {
  constexpr std::size_t kPiece = 256 * 1024;
  static const auto buf = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  std::int64_t bytes = 0;
  for (ssize_t n; (n = ::read(fd, buf.get(), kPiece)) > 0;) bytes += n;
  ::close(fd);
  return bytes;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The live path against its floors, as alternating runs in one process: each
// iteration receives the range(0) frames of the busy-station mix from the
// same stand-in TNC with a bare receiver (a read loop that discards), then
// through the live path (link, splitter, recording, reader), then loads the
// file of the same bytes. Counters: the medians of each run's milliseconds
// and of the iterations' own ratios, live/bare and live/file, with their
// smallest and largest. The time reported is the live run's.
void BM_LiveRatios(benchmark::State& state) {
  const std::string path = qb2::bench::RealisticLogOfFrames(state.range(0));
  qb2::bench::LoopbackTnc tnc(qb2::bench::FileBytes(path), false);
  auto decoding = std::make_unique<qb2::DecodingState>();
  qb2::bench::QuietLiveView view;
  qb2::NullLoadView fileView;
  qb2::ReceptionSettings settings;
  settings.tnc = qb2::TncAddress("127.0.0.1", tnc.Port());
  settings.recordingPath = TempPath("qb2-bench-live-ratio.kss");
  settings.reconnectAfterClose = false;
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  std::vector<double> bare, live, file, perBare, perFile;
  for (auto _ : state) {
    std::filesystem::remove(settings.recordingPath);
    const auto t0 = Clock::now();
    if (BareReceive(tnc.Port()) != tnc.Bytes()) state.SkipWithError("the bare receiver lost bytes");
    const auto t1 = Clock::now();
    {
      qb2::LiveReception reception(*decoding, settings, view);
      if (!reception.Start()) state.SkipWithError(reception.StatusText().c_str());
      while (reception.Active()) reception.Poll(200);
      reception.Stop();
    }
    const auto t2 = Clock::now();
    qb2::StartOpen(*decoding);
    const qb2::LoadResult r = qb2::LoadKissFile(*decoding, path, fileView);
    const auto t3 = Clock::now();
    if (!r.ok) state.SkipWithError(r.reason.c_str());
    bare.push_back(ms(t0, t1));
    live.push_back(ms(t1, t2));
    file.push_back(ms(t2, t3));
    perBare.push_back(live.back() / bare.back());
    perFile.push_back(live.back() / file.back());
    state.SetIterationTime(live.back() / 1000);
  }
  state.SetBytesProcessed(tnc.Bytes() * static_cast<std::int64_t>(state.iterations()));
  state.counters["bare_ms"] = Median(bare);
  state.counters["live_ms"] = Median(live);
  state.counters["file_ms"] = Median(file);
  state.counters["live_per_bare"] = Median(perBare);
  state.counters["live_per_bare_min"] = *std::min_element(perBare.begin(), perBare.end());
  state.counters["live_per_bare_max"] = *std::max_element(perBare.begin(), perBare.end());
  state.counters["live_per_file"] = Median(perFile);
  state.counters["live_per_file_min"] = *std::min_element(perFile.begin(), perFile.end());
  state.counters["live_per_file_max"] = *std::max_element(perFile.begin(), perFile.end());
  std::filesystem::remove(settings.recordingPath);
}

// qb2decode --tnc (records printed, the CSV at the end) against qb2decode
// --csv on the file of the same bytes: range(1) 1 the live run.
void BM_DecodeFrames(benchmark::State& state) {
  const std::string path = qb2::bench::RealisticLogOfFrames(state.range(0));
  const bool live = state.range(1) == 1;
  std::unique_ptr<qb2::bench::LoopbackTnc> tnc;
  if (live) tnc = std::make_unique<qb2::bench::LoopbackTnc>(qb2::bench::FileBytes(path), false);
  const std::string csv = TempPath("qb2-bench-frames-out.csv");
  const std::string printed = TempPath("qb2-bench-frames-printed.txt");
  const std::string recording = TempPath("qb2-bench-frames-recording.kss");
  const std::vector<std::string> args = live ? std::vector<std::string>{"--tnc", tnc->Address(), "--record", recording,
                                                                        "--csv", csv}
                                             : std::vector<std::string>{"--csv", csv, path};
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(recording);
    state.ResumeTiming();
    std::ofstream out(printed, std::ios::binary);
    std::ostringstream err;
    if (qb2::RunDecodeCommand(args, ".", out, err) != qb2::kExitOk) state.SkipWithError(err.str().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(std::filesystem::file_size(path)) *
                          static_cast<std::int64_t>(state.iterations()));
  state.SetLabel(live ? "live" : "file");
  state.counters["printed_MiB"] = static_cast<double>(std::filesystem::file_size(printed)) / (1 << 20);
  state.counters["peak_rss_MiB"] = qb2::bench::PeakRssMiB();
  for (const std::string& p : {csv, printed, recording}) std::filesystem::remove(p);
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
// --all-records against the default run: the same 256 MiB log, CSV (and JSON).
BENCHMARK(BM_DecodeTable)->Args({256, 0, 0, 1})->Args({256, 1, 0, 1})->Apply(Timed);
BENCHMARK(BM_DecodeAllRecords)
    ->Args({256, 0, 0, 1})
    ->Args({256, 1, 0, 1})
    ->Args({256, 0, 1, 1})
    ->Args({256, 0, 0, 0})
    ->Apply(Timed);
// What writing that many bytes costs at the least, with and without fsync.
BENCHMARK(BM_WriteFloor)->Args({847, 1})->Args({847, 0})->Args({433, 1})->Args({433, 0})->Apply(Timed);
// A network export of about 100 MiB against the 48 MiB KISS log of its frames.
BENCHMARK(BM_LoadNetworkExport)->Args({48, 0})->Args({48, 1})->Apply(Timed);

// 500,000 frames of the busy-station mix (about 46 MiB): from a file, and live.
BENCHMARK(BM_LoadFramesFromFile)->Arg(500000)->Apply(Timed);
BENCHMARK(BM_LiveReception)->Arg(500000)->Apply(Timed);
BENCHMARK(BM_DecodeFrames)->Args({500000, 0})->Args({500000, 1})->Apply(Timed);
// The same 500,000 frames: live against a bare receiver and against the file, in pairs.
BENCHMARK(BM_LiveRatios)->Arg(500000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

BENCHMARK_MAIN();
