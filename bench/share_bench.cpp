// The soak of sharing with the network: 100,000 frames of the busy-station mix
// received live from a loopback TNC as fast as it sends, with sharing to a
// stand-in server on the loopback that is down (not listening) for the first
// third of the reception, against the same reception without sharing. The
// timed part is the reception; after it (untimed) the sender delivers what
// waits, and the case checks that every satellite frame arrived exactly once,
// in order. Counters: frames, satellite frames delivered, the spool's largest
// size while receiving and after delivery, peak resident memory; and, in
// BM_SharingRatio, the ratio of the two receptions taken in pairs.
//   bench_share --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string_view>
#include <memory>
#include <set>

#include "bench_logs.h"
#include "station/frame_sharing.h"
#include "quiet_live_view.h"
#include "station/live_reception.h"
#include "station/stand_in_server.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace test = qb2::test;

// The satellites' frames of the log, in order: what the server must get.
std::vector<std::string> SatelliteFrames(const std::vector<std::uint8_t>& log) {
  std::vector<std::string> frames;
  qb2::KissFrameScanner scanner;
  scanner.Feed(log, [&](const qb2::FoundFrame& f) { frames.push_back(qb2::UpperHex(f.ax25)); });
  return frames;
}

std::string FrameOf(const std::string& body) {
  const auto at = body.find("&frame=") + 7;
  return body.substr(at, body.find('&', at) - at);
}

std::uint64_t Hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

// Resident memory now, in MiB.
double RssMiB() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0;
  long resident = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// One soak: the reception of the log from the stand-in TNC, with sharing or
// without, and (untimed) the delivery of what waits after it, checked.
class Soak {
 public:
  explicit Soak(std::int64_t frames)
      : frames_(frames),
        log_(qb2::bench::FileBytes(qb2::bench::RealisticLogOfFrames(frames))),
        tnc_(log_, false),
        folder_(fs::temp_directory_path() / "qb2-bench-share") {
    for (const std::string& frame : SatelliteFrames(log_)) expected_.push_back(Hash(frame));
    got_.reserve(expected_.size() + 16);
    test::StandInServer probe([](int, const test::HttpRequest&) { return test::HttpReply{}; });
    port_ = probe.Port();
  }
  ~Soak() { fs::remove_all(folder_); }

  struct Run {
    double seconds = 0;     // of the reception, wall
    double cpuSeconds = 0;  // of the reception, the receiving thread's
    std::int64_t frames = 0;
    std::int64_t largestSpool = 0;
    std::int64_t spoolAfter = 0;
    std::size_t delivered = 0;
    double deliverySeconds = 0;
    double rssBefore = 0;
    double rssAtReturn = 0;  // when the server comes back: the longest queue
    double rssAfter = 0;
    std::string error;  // empty: every satellite frame arrived once, in order
  };

  Run Receive(bool share) {
    Run run;
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    auto decoding = std::make_unique<qb2::DecodingState>();
    qb2::bench::QuietLiveView view;
    qb2::ReceptionSettings settings;
    settings.tnc = qb2::TncAddress("127.0.0.1", tnc_.Port());
    settings.recordingPath = (folder_ / "recording.kss").string();
    settings.reconnectAfterClose = false;
    std::unique_ptr<qb2::FrameSharing> sharing;
    std::unique_ptr<test::StandInServer> server;
    const auto take = [this](int, const test::HttpRequest& request) {
      got_.push_back(Hash(FrameOf(request.body)));
      return test::HttpReply{};
    };
    if (share) {
      qb2::ShareSettings s;
      s.urls = {"http://127.0.0.1:" + std::to_string(port_) + "/api/telemetry/"};
      s.station.path = "station.ini";
      s.station.callsign = "N0CALL";
      s.station.latitude = 48.1375;
      s.station.longitude = -11.5755;
      s.station.norad = {99901, 99902, 99903, 99904};
      s.folder = folder_.string();
      s.version = "bench";
      s.timing.firstRetry = 100ms;
      s.timing.maxRetry = 400ms;
      sharing = std::make_unique<qb2::FrameSharing>(std::move(s));
      if (const qb2::Outcome started = sharing->Start(); !started) {
        run.error = started.reason;
        return run;
      }
    }
    got_.clear();
    run.rssBefore = RssMiB();
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ThreadCpuSeconds();
    {
      qb2::LiveReception live(*decoding, settings, view);
      live.ShareWith(sharing.get());
      if (!live.Start()) {
        run.error = live.StatusText();
        return run;
      }
      while (live.Active()) {
        live.Poll(200);
        if (share && !server && live.Connection().Counts().frames * 3 >= frames_) {
          run.rssAtReturn = RssMiB();
          server = std::make_unique<test::StandInServer>(take, port_, false);
        }
        if (share) {
          std::error_code ec;
          run.largestSpool = std::max<std::int64_t>(
              run.largestSpool, static_cast<std::int64_t>(fs::file_size(sharing->SpoolPath(0), ec)));
        }
      }
      live.Stop();
      run.frames = live.Connection().Counts().frames;
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = ThreadCpuSeconds() - cpuStart;
    if (!share) return run;
    if (!server) server = std::make_unique<test::StandInServer>(take, port_, false);
    const auto delivery = std::chrono::steady_clock::now();
    sharing->Finish(60s, true);
    while (!sharing->Finished()) {
      sharing->WaitForChange(100ms);
      sharing->TakeMessages();
    }
    run.deliverySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - delivery).count();
    run.rssAfter = RssMiB();
    server.reset();  // its thread has stopped adding to `got_`
    run.delivered = got_.size();
    if (got_ != expected_) {
      run.error = "delivered " + std::to_string(got_.size()) + " frames, not the " + std::to_string(expected_.size()) +
                  " satellite frames once each in order";
    }
    run.spoolAfter = static_cast<std::int64_t>(fs::file_size(sharing->SpoolPath(0)));
    return run;
  }

  std::int64_t Bytes() const { return static_cast<std::int64_t>(log_.size()); }

 private:
  static double ThreadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }

  std::int64_t frames_;
  std::vector<std::uint8_t> log_;
  qb2::bench::LoopbackTnc tnc_;
  fs::path folder_;
  std::vector<std::uint64_t> expected_;  // the satellite frames' hashes, in order
  std::vector<std::uint64_t> got_;       // what the server took, likewise
  std::uint16_t port_ = 0;
};

// range(0) frames; range(1) 1: sharing, the server down for the first third.
void BM_ReceptionSharing(benchmark::State& state) {
  const bool share = state.range(1) == 1;
  Soak soak(state.range(0));
  Soak::Run run;
  for (auto _ : state) {
    run = soak.Receive(share);
    if (!run.error.empty()) state.SkipWithError(run.error.c_str());
    state.SetIterationTime(run.seconds);
  }
  state.SetBytesProcessed(soak.Bytes() * static_cast<std::int64_t>(state.iterations()));
  state.SetLabel(share ? "sharing, server down a third" : "no sharing");
  state.counters["frames"] = static_cast<double>(run.frames);
  state.counters["reception_cpu_ms"] = run.cpuSeconds * 1000;
  state.counters["delivered"] = static_cast<double>(run.delivered);
  state.counters["delivery_s"] = run.deliverySeconds;
  state.counters["spool_max_MiB"] = static_cast<double>(run.largestSpool) / (1 << 20);
  state.counters["spool_after_MiB"] = static_cast<double>(run.spoolAfter) / (1 << 20);
  state.counters["peak_rss_MiB"] = qb2::bench::PeakRssMiB();
  state.counters["rss_before_MiB"] = run.rssBefore;
  state.counters["rss_server_back_MiB"] = run.rssAtReturn;
  state.counters["rss_delivered_MiB"] = run.rssAfter;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The ratio itself: each iteration a reception without sharing and then one
// with it, the pairs' own ratios of wall time and of the receiving thread's
// processor time, their medians with the smallest and largest.
void BM_SharingRatio(benchmark::State& state) {
  Soak soak(state.range(0));
  std::vector<double> wall;
  std::vector<double> cpu;
  for (auto _ : state) {
    const Soak::Run plain = soak.Receive(false);
    const Soak::Run sharing = soak.Receive(true);
    for (const Soak::Run* run : {&plain, &sharing}) {
      if (!run->error.empty()) state.SkipWithError(run->error.c_str());
    }
    wall.push_back(sharing.seconds / plain.seconds);
    cpu.push_back(sharing.cpuSeconds / plain.cpuSeconds);
    state.SetIterationTime(sharing.seconds);
  }
  state.counters["sharing_per_plain"] = Median(wall);
  state.counters["sharing_per_plain_min"] = *std::min_element(wall.begin(), wall.end());
  state.counters["sharing_per_plain_max"] = *std::max_element(wall.begin(), wall.end());
  state.counters["cpu_sharing_per_plain"] = Median(cpu);
  state.counters["cpu_min"] = *std::min_element(cpu.begin(), cpu.end());
  state.counters["cpu_max"] = *std::max_element(cpu.begin(), cpu.end());
}

double Fastest(const std::vector<double>& runs) { return *std::min_element(runs.begin(), runs.end()); }

}  // namespace

BENCHMARK(BM_ReceptionSharing)
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->ComputeStatistics("min", Fastest);
// Five pairs: the ratio with its spread.
BENCHMARK(BM_SharingRatio)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

BENCHMARK_MAIN();
