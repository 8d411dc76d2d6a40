// KISS framing bytes, the metadata record type and the four satellites: the
// facts every reader, writer and generator of logs shares.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qb2 {

inline constexpr std::uint8_t FEND = 0xC0;
inline constexpr std::uint8_t FESC = 0xDB;
inline constexpr std::uint8_t TFEND = 0xDC;
inline constexpr std::uint8_t TFESC = 0xDD;
inline constexpr std::uint8_t kMetadataType = 9;

inline constexpr int kSatelliteCount = 4;
// Source call sign and the caption shown for it, satellite 0..3 = QB-2A..QB-2D.
inline constexpr std::string_view kSatelliteCalls[kSatelliteCount] = {"ZQ7KB", "ZQ7KC", "ZQ7KD", "ZQ7KE"};
inline constexpr std::string_view kSatelliteCaptions[kSatelliteCount] = {
    "QB-2A (ZQ7KB)", "QB-2B (ZQ7KC)", "QB-2C (ZQ7KD)", "QB-2D (ZQ7KE)"};

// Appends `bytes` to `out` with FEND and FESC escaped, a run at a time.
inline void AppendKissEscaped(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  while (p < end) {
    const std::uint8_t* stop = p;
    while (stop < end && *stop != FEND && *stop != FESC) ++stop;
    out.insert(out.end(), p, stop);
    if (stop == end) break;
    out.push_back(FESC);
    out.push_back(*stop == FEND ? TFEND : TFESC);
    p = stop + 1;
  }
}

// Appends one frame to `out`: FEND, `content` with FEND and FESC escaped, FEND.
inline void AppendKissFrame(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> content) {
  out.push_back(FEND);
  AppendKissEscaped(out, content);
  out.push_back(FEND);
}

// The same for a frame of the KISS type byte `type` and then `content`.
inline void AppendKissFrame(std::vector<std::uint8_t>& out, std::uint8_t type, std::span<const std::uint8_t> content) {
  out.push_back(FEND);
  AppendKissEscaped(out, std::span<const std::uint8_t>(&type, 1));
  AppendKissEscaped(out, content);
  out.push_back(FEND);
}

}  // namespace qb2
