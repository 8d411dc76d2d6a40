// KISS framing bytes, the metadata record type and the four satellites: the
// facts every reader, writer and generator of logs shares.
#pragma once

#include <cstdint>
#include <string_view>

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

}  // namespace qb2
