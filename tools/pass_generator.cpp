/*
 * Generates a synthetic KISS log one second at a time: a metadata frame every few seconds, then
 * one frame each second, which is telemetry or a beacon from the satellite whose turn it is, or a
 * frame from another station. Writer frames the bytes and passes them to the caller's ByteSink in
 * large pieces. Payload fills 40 telemetry bytes from a SatelliteState that each block advances.
 * All randomness comes from one mt19937 seeded from PassOptions, so changing the order of draws
 * changes every later frame.
 */
#include "tools/pass_generator.h"

#include "decoding/conversions.h"
#include "decoding/byte_scan.h"
#include "decoding/kiss_protocol.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string_view>
#include <vector>

namespace qb2::tools {
namespace {

constexpr std::string_view kOtherCalls[3] = {"DL1ABC", "OK2XYZ", "PA3QRP"};

// Buffers KISS-framed bytes and hands them to the sink once past 64 KiB and on destruction, which
// sends the last piece when GeneratePass returns; the sink is held by reference and must outlive
// the Writer.
class Writer {
 public:
  explicit Writer(const ByteSink& sink) : sink_(sink) {}
  ~Writer() { Flush(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Frame(const std::vector<std::uint8_t>& content) {
    AppendKissFrame(buf_, content);
    if (buf_.size() > 64 * 1024) Flush();
  }
  void Flush() {
    if (buf_.empty()) return;
    written_ += static_cast<std::int64_t>(buf_.size());
    sink_(buf_.data(), buf_.size());
    buf_.clear();
  }
  // Includes buffered bytes, so a targetBytes check sees frames not yet sent.
  std::int64_t Written() const { return written_ + static_cast<std::int64_t>(buf_.size()); }

 private:
  const ByteSink& sink_;
  std::vector<std::uint8_t> buf_;
  std::int64_t written_ = 0;
};

// Pads the call with spaces to six characters, cutting longer ones, and shifts each left one bit:
// "CQ" gives 0x86 0xA2 and four 0x40 bytes, then the SSID byte.
void AppendCall(std::vector<std::uint8_t>& f, std::string_view call, std::uint8_t ssidByte) {
  std::array<char, 6> padded;
  padded.fill(' ');
  std::copy_n(call.begin(), std::min<std::size_t>(call.size(), 6), padded.begin());
  for (char c : padded) f.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) << 1));
  f.push_back(ssidByte);
}

std::vector<std::uint8_t> Header(std::string_view source) {
  std::vector<std::uint8_t> f = {0x00};
  AppendCall(f, "CQ", 0x60);
  AppendCall(f, source, 0x61);
  f.push_back(0x03);
  f.push_back(0xF0);
  return f;
}

std::string Stamp(std::int64_t unixTime) {
  const auto date = UnixTimeToDate(static_cast<double>(unixTime));
  return (date ? FormatDateTime(*date) : std::string("0000-00-00 00:00:00")) + " UTC";
}

// Per-satellite counters; only telemetry frames advance them.
struct SatelliteState {
  int resets = 3;
  int exec3 = 1200;
  int packets = 0;
  int rxCount = 0;
};

// Rounds, then clamps: -3.4 gives 0, 127.5 gives 128, 300 gives 255.
std::uint8_t Clamp(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// The 40 payload bytes of one block (index 1..40).
std::array<std::uint8_t, 41> Payload(int sat, double t, SatelliteState& s, std::mt19937& rng) {
  std::normal_distribution<double> noise(0.0, 1.0);
  std::array<std::uint8_t, 41> p{};
  // One sine cycle per 600 seconds, offset by the satellite number in radians.
  const double phase = t / 600.0 * 6.2832 + sat;
  p[1] = Clamp(7.5 / (6 * 3.3 / 255) + 1.5 * std::sin(phase) + noise(rng));  // bus voltage ~7.5 V
  p[2] = Clamp(180 + 15 * std::sin(phase * 2) + 4 * noise(rng));              // current, now and then C0
  p[3] = Clamp(5.0 / (1.6 * 3.3 / 255) + noise(rng));                         // 5 V rail
  p[4] = Clamp(120 + 10 * noise(rng));
  p[5] = Clamp(3.3 / (4 * 2.4 / 256) + noise(rng));                           // 3.3 V
  p[6] = Clamp(64 + 22 + 8 * std::sin(phase / 2) + noise(rng));               // 14..30 C
  p[7] = Clamp(64 + 25 + 8 * std::sin(phase / 2 + 1) + noise(rng));
  // rxCount 5 gives (5 << 5) | 0x08 = 0xA8.
  p[8] = static_cast<std::uint8_t>(((s.rxCount & 7) << 5) | (2 << 2));
  p[11] = static_cast<std::uint8_t>(s.resets);
  p[12] = Clamp(219 + 3 * noise(rng));                                        // AGC, now and then DB
  p[13] = Clamp(90 + 5 * noise(rng));
  p[14] = Clamp(12 + 2 * noise(rng));
  for (int i = 15; i <= 22; ++i) p[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rng() & 0x7F);
  p[23] = 0x34;
  p[24] = static_cast<std::uint8_t>(((s.rxCount & 15) << 4) | (s.rxCount % 7));
  for (int i = 25; i <= 28; ++i) p[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((rng() & 0x33) + 0x11);
  p[29] = static_cast<std::uint8_t>(s.exec3 >> 8);
  p[30] = static_cast<std::uint8_t>(s.exec3 & 0xFF);
  p[31] = static_cast<std::uint8_t>(0x80 | (sat == 2 ? 0x40 : 0) | 0x08 | 1);
  p[32] = 0x00;
  p[33] = 0x10;
  p[34] = 0x08;
  // Satellite 0 at packet 9 gives 0x11.
  p[35] = static_cast<std::uint8_t>(((sat + 1) << 4) | (s.packets & 7));
  p[36] = 0x00;
  p[37] = static_cast<std::uint8_t>(((sat + 1) << 4) | 7);
  p[38] = p[39] = p[40] = 0;
  // State moves on after the bytes are taken, so the first block shows the initial values.
  ++s.packets;
  s.exec3 += 1 + static_cast<int>(rng() % 3);
  if (rng() % 500 == 0) ++s.resets;
  ++s.rxCount;
  return p;
}

}  // namespace

void GeneratePass(const PassOptions& options, const ByteSink& sink) {
  std::mt19937 rng(options.seed);
  Writer out(sink);
  std::array<SatelliteState, 4> sats{};
  for (std::int64_t second = 0;; ++second) {
    // Stops on the byte count when targetBytes is positive, else after durationSeconds; 600
    // seconds give 600 station frames and 150 metadata frames at one every 4 seconds.
    if (options.targetBytes > 0 ? out.Written() >= options.targetBytes : second >= options.durationSeconds) break;
    const std::int64_t now = options.startUnixTime + second;
    if (second % options.metadataEverySeconds == 0) {
      const std::string text = Stamp(now) + ";145.870;" + std::to_string(-90 + static_cast<int>(rng() % 25)) + ";" +
                               std::to_string(static_cast<int>(rng() % 500) - 250);
      std::vector<std::uint8_t> meta = {0x09};
      meta.insert(meta.end(), text.begin(), text.end());
      out.Frame(meta);
    }
    // One satellite speaks each second, in turn; now and then a beacon
    // without telemetry, or another station.
    const int sat = static_cast<int>(second % 4);
    std::vector<std::uint8_t> f = Header(kSatelliteCalls[sat]);
    // Draws 0..6 give telemetry, 7 a beacon, 8 and 9 another station.
    const auto roll = rng() % 10;
    if (roll < 7) {
      const std::string_view tag = "QB2TLM";
      f.insert(f.end(), tag.begin(), tag.end());
      f.insert(f.end(), {0xAA, 0xAA, 0xAA});
      const auto p = Payload(sat, static_cast<double>(second), sats[static_cast<std::size_t>(sat)], rng);
      // Payload index 0 is unused, so bytes 1..40 follow the tag and three 0xAA bytes; two random
      // bytes end the frame.
      f.insert(f.end(), p.begin() + 1, p.end());
      f.push_back(static_cast<std::uint8_t>(rng()));
      f.push_back(static_cast<std::uint8_t>(rng()));
    } else if (roll < 8) {
      const std::string_view beacon = "QB-2 beacon: all systems nominal";
      f.insert(f.end(), beacon.begin(), beacon.end());
    } else {
      f = Header(kOtherCalls[static_cast<std::size_t>(rng() % 3)]);
      const int n = 20 + static_cast<int>(rng() % 120);
      for (int i = 0; i < n; ++i) f.push_back(static_cast<std::uint8_t>(rng()));
    }
    out.Frame(f);
  }
}

bool WritePassFile(const PassOptions& options, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = true;
  // After a short write ok stays false and later writes are skipped, though generation runs on; a
  // failed fclose also yields false.
  GeneratePass(options, [&](const std::uint8_t* data, std::size_t size) {
    ok = ok && std::fwrite(data, 1, size, f) == size;
  });
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace qb2::tools
