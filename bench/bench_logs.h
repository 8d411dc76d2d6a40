// Shared by the benchmarks: big synthetic logs made once in the temp folder,
// and the floor any reader pays, a pass that reads the bytes in 1 MiB pieces
// and only counts FEND with memchr, as a C program would.
#pragma once

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "decoding/byte_scan.h"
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

// The first `frames` whole frames of the busy-station mix (its metadata
// records counted too, as a TNC sends them), as a log of their own.
inline std::string RealisticLogOfFrames(std::int64_t frames) {
  const auto path =
      std::filesystem::temp_directory_path() / ("qb2-bench-realistic-" + std::to_string(frames) + "-frames.kss");
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return path.string();
  // About 94 bytes a frame: the 256 MiB mix holds some 2.8 million.
  const std::string source = RealisticLogOfSize(std::max<std::int64_t>(1, frames * 100 >> 20) + 1);
  std::FILE* in = std::fopen(source.c_str(), "rb");
  if (in == nullptr) std::abort();
  std::vector<std::uint8_t> out;
  std::int64_t found = 0;
  bool open = false;   // a FEND was seen
  bool filled = false;  // and bytes after it
  for (int c; found < frames && (c = std::fgetc(in)) != EOF;) {
    out.push_back(static_cast<std::uint8_t>(c));
    if (c != FEND) {
      filled = open;
    } else {
      if (filled) ++found;
      open = true;
      filled = false;
    }
  }
  std::fclose(in);
  if (found < frames) std::abort();
  const std::string temp = path.string() + ".part";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr || std::fwrite(out.data(), 1, out.size(), f) != out.size()) std::abort();
  std::fclose(f);
  std::filesystem::rename(temp, path);
  return path.string();
}

inline std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::vector<std::uint8_t> bytes(std::filesystem::file_size(path));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
  return bytes;
}

// A stand-in TNC on loopback TCP, on a thread of its own: each connection it
// accepts gets `bytes` as fast as the socket takes them, in 64 KiB writes; then
// it closes, or with `hold` stays open until the peer closes.
class LoopbackTnc {
 public:
  LoopbackTnc(std::vector<std::uint8_t> bytes, bool hold) : bytes_(std::move(bytes)), hold_(hold) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
      std::abort();
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackTnc() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  LoopbackTnc(const LoopbackTnc&) = delete;
  LoopbackTnc& operator=(const LoopbackTnc&) = delete;

  std::uint16_t Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::int64_t Bytes() const { return static_cast<std::int64_t>(bytes_.size()); }

 private:
  // Waits for `fd` to become readable; false once stopped.
  bool WaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!stop_) {
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  void Serve() {
    while (WaitReadable(listener_)) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      for (std::size_t sent = 0; sent < bytes_.size() && !stop_;) {
        const ssize_t n = ::send(fd, bytes_.data() + sent, std::min<std::size_t>(1 << 16, bytes_.size() - sent),
                                 MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      if (hold_) {
        char sink[256];
        while (WaitReadable(fd) && ::recv(fd, sink, sizeof sink, 0) > 0) {
        }
      }
      ::close(fd);
    }
  }

  std::vector<std::uint8_t> bytes_;
  bool hold_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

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
