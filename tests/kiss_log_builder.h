// Builds KISS logs for tests: metadata records, AX.25 frames from a call sign,
// telemetry blocks that pass (or deliberately fail) the acceptance test.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/byte_scan.h"
#include "decoding/kiss_reader.h"

namespace qb2::test {

using Bytes = std::vector<std::uint8_t>;

// Payload bytes 1..40 (index 0 unused) that pass the acceptance test: low
// digit of byte 23 is 4, of byte 37 is 7, bytes 38..40 are 0.
using Payload = std::array<std::uint8_t, 41>;
inline Payload ValidPayload() {
  Payload p{};
  for (int i = 1; i <= 40; ++i) p[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  p[23] = 0x34;
  p[37] = 0x17;
  p[38] = p[39] = p[40] = 0;
  return p;
}

// AA AA AA then the 40 payload bytes.
inline Bytes Block(const Payload& p) {
  Bytes b = {0xAA, 0xAA, 0xAA};
  b.insert(b.end(), p.begin() + 1, p.end());
  return b;
}

// Unescaped frame content (type byte first): a data frame from `source` with
// `ssid`, to "CQ", with control 03 and PID F0, then the information field.
inline Bytes Ax25Frame(std::string_view source, int ssid, const Bytes& info) {
  Bytes f = {0x00};
  auto call = [&f](std::string_view c) {
    std::string padded(c);
    padded.resize(6, ' ');
    for (char ch : padded) f.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(ch) << 1));
  };
  call("CQ");
  f.push_back(0x60);
  call(source);
  f.push_back(static_cast<std::uint8_t>(0x60 | ((ssid & 0x0F) << 1) | 0x01));
  f.push_back(0x03);
  f.push_back(0xF0);
  f.insert(f.end(), info.begin(), info.end());
  return f;
}

// The line a block gives: stamp, then " XX" for payload bytes 1..40.
inline std::string LineFor(std::string_view stamp, const Payload& p) {
  std::string s(stamp);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int i = 1; i <= 40; ++i) {
    s += ' ';
    s += kHex[p[static_cast<std::size_t>(i)] >> 4];
    s += kHex[p[static_cast<std::size_t>(i)] & 15];
  }
  return s;
}

// A line of the ground-station network's frame export: "<time>|<frame in
// hex>|<observer>", the frame given as a KISS data frame's content (its type
// byte is not part of the line).
inline std::string ExportLine(std::string_view time, const Bytes& kissContent, std::string_view observer = "DL0ABC") {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s(time);
  s += '|';
  for (std::size_t i = 1; i < kissContent.size(); ++i) {
    s += kHex[kissContent[i] >> 4];
    s += kHex[kissContent[i] & 15];
  }
  s += '|';
  s += observer;
  return s;
}

class KissLogBuilder {
 public:
  // C0, the content KISS-escaped, C0.
  KissLogBuilder& frame(const Bytes& content) {
    AppendKissFrame(out_, content);
    return *this;
  }
  // A metadata record (type 9) holding `text`.
  KissLogBuilder& meta(std::string_view text) {
    Bytes content = {kMetadataType};
    content.insert(content.end(), text.begin(), text.end());
    return frame(content);
  }
  KissLogBuilder& sat(std::string_view call, const Bytes& info, int ssid = 0) {
    return frame(Ax25Frame(call, ssid, info));
  }
  // Bytes exactly as given, no escaping.
  KissLogBuilder& raw(const Bytes& bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  const Bytes& bytes() const { return out_; }

 private:
  Bytes out_;
};

// Records what a load showed.
struct RecordingView : LoadView {
  int clears = 0;
  int busy = 0;
  std::vector<std::string> satellites;
  std::vector<std::int64_t> counts;
  void ClearValueBoxes() override { ++clears; }
  void ShowBusyPointer() override { ++busy; }
  void ShowSatellite(std::string_view c) override { satellites.emplace_back(c); }
  void ShowCandidateLineCount(std::int64_t n) override { counts.push_back(n); }
};

}  // namespace qb2::test
