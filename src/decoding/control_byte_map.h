// The FEND and FESC bytes of a stretch of input as a bit map: bit k % 64 of
// word k / 64 is set when byte k is one of them. The log reader walks these
// bits instead of testing each byte. The map is made with the widest vector
// instructions the processor running the program has, chosen once at run
// time, so that one build runs on any x86-64 processor; other processors use
// a portable loop.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qb2 {

inline constexpr std::size_t kMapSpan = 16 * 1024;  // stays in the level 1 cache between the map and the walk
using ControlByteMap = std::array<std::uint64_t, kMapSpan / 64>;

// Maps p[0..n), n <= kMapSpan, into words[0 .. (n + 63) / 64); bits past n are clear.
using MapBuilder = void (*)(const std::uint8_t* p, std::size_t n, std::uint64_t* words);

// The fastest builder this processor runs.
MapBuilder ControlByteMapBuilder();

// Every builder this processor runs, the portable one first: all give the same map.
std::vector<MapBuilder> UsableMapBuilders();

// The first FEND or FESC at or after i in a stretch of n bytes, or n when none is left.
inline std::size_t NextControlByte(const std::uint64_t* words, std::size_t i, std::size_t n) {
  if (i >= n) return n;
  std::size_t w = i / 64;
  std::uint64_t bits = words[w] & (~std::uint64_t{0} << (i % 64));
  const std::size_t last = (n - 1) / 64;
  while (bits == 0) {
    if (w == last) return n;
    bits = words[++w];
  }
  return w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
}

}  // namespace qb2
