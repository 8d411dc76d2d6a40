// The byte layer: the scans every reader of logs and exports makes over raw
// bytes (the FEND and FESC bytes of a stretch, the "AA AA" sync pairs of a
// frame, runs of hex digits) and KISS escaping. Each scan has a version for
// every instruction set it gains from; the widest one the processor running
// the program has is chosen once at run time, so that one build runs on any
// x86-64 processor, and other processors use the portable versions. All
// versions give the same results.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "decoding/kiss_protocol.h"

namespace qb2 {

inline constexpr std::size_t kMapSpan = 16 * 1024;  // stays in the level 1 cache between the map and the walk
// The FEND and FESC bytes of a stretch of input as a bit map: bit k % 64 of
// word k / 64 is set when byte k is one of them. The log reader walks these
// bits instead of testing each byte.
using ControlByteMap = std::array<std::uint64_t, kMapSpan / 64>;

// Maps p[0..n), n <= kMapSpan, into words[0 .. (n + 63) / 64); bits past n are clear.
using MapBuilder = void (*)(const std::uint8_t* p, std::size_t n, std::uint64_t* words);

// What putKissEscaped may write past the end it returns.
inline constexpr std::size_t kEscapeSlack = 16;

// One instruction set's version of each scan.
struct ByteScans {
  std::string_view name;  // "portable", "sse2", "avx2"
  MapBuilder mapControlBytes;
  // The first "AA AA" pair at or after `from` in bytes[0..size), or size.
  std::size_t (*nextSyncPair)(const std::uint8_t* bytes, std::size_t from, std::size_t size);
  // Decodes the hex digits at the start of digits[0..size) to `out`, a pair
  // to a byte, up to the first character that is no hex digit or the end;
  // returns how many digits there were (the last of an odd count not decoded).
  std::size_t (*decodeHexRun)(const std::uint8_t* digits, std::size_t size, std::uint8_t* out);
  // Writes bytes[0..size) KISS-escaped (FEND and FESC as FESC TFEND and FESC
  // TFESC) at `out`, which has room for 2 * size + kEscapeSlack bytes;
  // returns the end.
  std::uint8_t* (*putKissEscaped)(std::uint8_t* out, const std::uint8_t* bytes, std::size_t size);
};

// The fastest versions this processor runs.
const ByteScans& Scans();

// Every set this processor runs, the portable one first.
std::vector<const ByteScans*> UsableScans();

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

// Appends `bytes` to `out` with FEND and FESC escaped.
inline void AppendKissEscaped(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  const std::size_t at = out.size();
  out.resize(at + 2 * bytes.size() + kEscapeSlack);
  const std::uint8_t* end = Scans().putKissEscaped(out.data() + at, bytes.data(), bytes.size());
  out.resize(static_cast<std::size_t>(end - out.data()));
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
