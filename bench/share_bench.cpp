// The soak of sharing with the network: 100,000 frames of the busy-station mix
// received live from a loopback TNC as fast as it sends, with sharing to a
// stand-in server on the loopback that is down (not listening) for the first
// third of the reception, against the same reception without sharing. The
// timed part is the reception; after it (untimed) the sender delivers what
// waits, and the case checks that every satellite frame arrived exactly once,
// in order. Counters: frames, satellite frames delivered, the spool's largest
// size while receiving and after delivery, peak resident memory.
//   bench_share --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string_view>
#include <memory>
#include <set>

#include "bench_logs.h"
#include "station/frame_sharing.h"
#include "station/live_reception.h"
#include "station/stand_in_server.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace test = qb2::test;

struct QuietView : qb2::LiveView {
  void ClearValueBoxes() override {}
  void ShowBusyPointer() override {}
  void ShowSatellite(std::string_view) override {}
  void ShowCandidateLineCount(std::int64_t) override {}
  void ReceptionChanged() override {}
};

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

// range(0) frames; range(1) 1: sharing, the server down for the first third.
void BM_ReceptionSharing(benchmark::State& state) {
  const std::vector<std::uint8_t> log = qb2::bench::FileBytes(qb2::bench::RealisticLogOfFrames(state.range(0)));
  const bool share = state.range(1) == 1;
  std::vector<std::uint64_t> expected;
  if (share) {
    for (const std::string& frame : SatelliteFrames(log)) expected.push_back(Hash(frame));
  }
  // What the server took, kept small: its frames' hashes, in order.
  std::vector<std::uint64_t> got;
  got.reserve(expected.size() + 16);
  const auto take = [&got](int, const test::HttpRequest& request) {
    got.push_back(Hash(FrameOf(request.body)));
    return test::HttpReply{};
  };
  qb2::bench::LoopbackTnc tnc(log, false);
  auto decoding = std::make_unique<qb2::DecodingState>();
  QuietView view;
  const fs::path folder = fs::temp_directory_path() / "qb2-bench-share";
  qb2::ReceptionSettings settings;
  settings.tnc = qb2::TncAddress("127.0.0.1", tnc.Port());
  settings.recordingPath = (folder / "recording.kss").string();
  settings.reconnectAfterClose = false;
  std::uint16_t port = 0;
  {
    test::StandInServer probe([](int, const test::HttpRequest&) { return test::HttpReply{}; });
    port = probe.Port();
  }
  std::int64_t frames = 0;
  std::int64_t largestSpool = 0;
  std::int64_t spoolAfter = 0;
  std::size_t delivered = 0;
  double deliverySeconds = 0;
  double rssBefore = 0;
  double rssAtReturn = 0;  // when the server comes back: the longest queue
  double rssAfter = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::unique_ptr<qb2::FrameSharing> sharing;
    std::unique_ptr<test::StandInServer> server;
    if (share) {
      qb2::ShareSettings s;
      s.urls = {"http://127.0.0.1:" + std::to_string(port) + "/api/telemetry/"};
      s.station.path = "station.ini";
      s.station.callsign = "N0CALL";
      s.station.latitude = 48.1375;
      s.station.longitude = -11.5755;
      s.station.norad = {99901, 99902, 99903, 99904};
      s.folder = folder.string();
      s.version = "bench";
      s.timing.firstRetry = 100ms;
      s.timing.maxRetry = 400ms;
      sharing = std::make_unique<qb2::FrameSharing>(std::move(s));
      if (const qb2::Outcome started = sharing->Start(); !started) state.SkipWithError(started.reason.c_str());
    }
    got.clear();
    rssBefore = RssMiB();
    state.ResumeTiming();
    qb2::LiveReception live(*decoding, settings, view);
    live.ShareWith(sharing.get());
    if (!live.Start()) state.SkipWithError(live.StatusText().c_str());
    while (live.Active()) {
      live.Poll(200);
      if (share && !server && live.Connection().Counts().frames * 3 >= state.range(0)) {
        rssAtReturn = RssMiB();
        server = std::make_unique<test::StandInServer>(take, port, false);
      }
      if (share) {
        std::error_code ec;
        largestSpool = std::max<std::int64_t>(largestSpool,
                                              static_cast<std::int64_t>(fs::file_size(sharing->SpoolPath(0), ec)));
      }
    }
    live.Stop();
    frames = live.Connection().Counts().frames;
    state.PauseTiming();
    if (share) {
      if (!server) server = std::make_unique<test::StandInServer>(take, port, false);
      const auto start = std::chrono::steady_clock::now();
      sharing->Finish(60s, true);
      while (!sharing->Finished()) {
        sharing->WaitForChange(100ms);
        sharing->TakeMessages();
      }
      deliverySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      rssAfter = RssMiB();
      server.reset();  // its thread has stopped adding to `got`
      delivered = got.size();
      if (got != expected) {
        state.SkipWithError(("delivered " + std::to_string(got.size()) + " frames, not the " +
                             std::to_string(expected.size()) + " satellite frames once each in order")
                                .c_str());
      }
      spoolAfter = static_cast<std::int64_t>(fs::file_size(sharing->SpoolPath(0)));
      sharing.reset();
      server.reset();
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(tnc.Bytes() * static_cast<std::int64_t>(state.iterations()));
  state.SetLabel(share ? "sharing, server down a third" : "no sharing");
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["delivered"] = static_cast<double>(delivered);
  state.counters["delivery_s"] = deliverySeconds;
  state.counters["spool_max_MiB"] = static_cast<double>(largestSpool) / (1 << 20);
  state.counters["spool_after_MiB"] = static_cast<double>(spoolAfter) / (1 << 20);
  state.counters["peak_rss_MiB"] = qb2::bench::PeakRssMiB();
  state.counters["rss_before_MiB"] = rssBefore;
  state.counters["rss_server_back_MiB"] = rssAtReturn;
  state.counters["rss_delivered_MiB"] = rssAfter;
  fs::remove_all(folder);
}

double Fastest(const std::vector<double>& runs) { return *std::min_element(runs.begin(), runs.end()); }

}  // namespace

BENCHMARK(BM_ReceptionSharing)
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ComputeStatistics("min", Fastest);

BENCHMARK_MAIN();
