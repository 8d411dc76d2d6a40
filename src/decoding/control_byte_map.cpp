/*
 * Fills the control byte bit map with one of three builders: a portable loop, an SSE2 version and
 * an AVX2 version, each producing one 64-bit word for every 64 input bytes. ControlByteMapBuilder
 * picks a builder once per process and caches the choice. UsableMapBuilders lists every builder
 * the processor can run, so each of them can be checked against the portable one.
 */
#include "decoding/control_byte_map.h"

#include <algorithm>
#include <cstring>

#include "decoding/kiss_protocol.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qb2 {
namespace {

// For n = 70, word 0 takes all 64 bytes and word 1 takes 6 bytes, so its bits 6..63 stay clear.
// When n is 0, no word is written.
void MapPortable(const std::uint8_t* p, std::size_t n, std::uint64_t* words) {
  for (std::size_t w = 0; w * 64 < n; ++w) {
    const std::size_t end = std::min<std::size_t>(64, n - w * 64);
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < end; ++k) {
      const std::uint8_t b = p[w * 64 + k];
      bits |= static_cast<std::uint64_t>(b == FEND || b == FESC) << k;
    }
    words[w] = bits;
  }
}

#if defined(__x86_64__)
// Every x86-64 processor has SSE2. The last part of a stretch, under 64 bytes,
// is mapped from a copy padded with zeros, which are neither FEND nor FESC.
std::uint64_t Map64Sse2(const std::uint8_t* q) {
  const __m128i fend = _mm_set1_epi8(static_cast<char>(FEND));
  const __m128i fesc = _mm_set1_epi8(static_cast<char>(FESC));
  std::uint64_t bits = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * k));
    // Each matching byte becomes 0xFF, and movemask gathers the top bit of all 16 bytes, so byte
    // 16k + j lands on bit 16k + j.
    const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, fend), _mm_cmpeq_epi8(v, fesc)));
    bits |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(m)) << (16 * k);
  }
  return bits;
}

void MapSse2(const std::uint8_t* p, std::size_t n, std::uint64_t* words) {
  std::size_t w = 0;
  // The loop takes only words whose 64 bytes are all inside p[0..n), so no load goes past the
  // input.
  for (; (w + 1) * 64 <= n; ++w) words[w] = Map64Sse2(p + w * 64);
  if (w * 64 < n) {
    alignas(64) std::uint8_t tail[64] = {};
    std::memcpy(tail, p + w * 64, n - w * 64);
    words[w] = Map64Sse2(tail);
  }
}

// The target attribute compiles this function with AVX2 without enabling AVX2 for the whole build,
// so it may only run when HasAvx2 is true. Casting each mask to 32 unsigned bits before widening
// keeps bit 31 from spreading into the upper half.
__attribute__((target("avx2"))) std::uint64_t Map64Avx2(const std::uint8_t* q) {
  const __m256i fend = _mm256_set1_epi8(static_cast<char>(FEND));
  const __m256i fesc = _mm256_set1_epi8(static_cast<char>(FESC));
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32));
  const auto bitsLo = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(lo, fend), _mm256_cmpeq_epi8(lo, fesc))));
  const auto bitsHi = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(hi, fend), _mm256_cmpeq_epi8(hi, fesc))));
  return bitsLo | (static_cast<std::uint64_t>(bitsHi) << 32);
}

__attribute__((target("avx2"))) void MapAvx2(const std::uint8_t* p, std::size_t n, std::uint64_t* words) {
  std::size_t w = 0;
  for (; (w + 1) * 64 <= n; ++w) words[w] = Map64Avx2(p + w * 64);
  if (w * 64 < n) {
    alignas(64) std::uint8_t tail[64] = {};
    std::memcpy(tail, p + w * 64, n - w * 64);
    words[w] = Map64Avx2(tail);
  }
}

bool HasAvx2() {
  __builtin_cpu_init();  // may run before the library's own constructors
  return __builtin_cpu_supports("avx2");
}
#endif

}  // namespace

MapBuilder ControlByteMapBuilder() {
#if defined(__x86_64__)
  // The static is set on the first call; every later call returns the cached pointer.
  static const MapBuilder chosen = HasAvx2() ? MapAvx2 : MapSse2;
  return chosen;
#else
  return MapPortable;
#endif
}

std::vector<MapBuilder> UsableMapBuilders() {
  std::vector<MapBuilder> builders{MapPortable};
#if defined(__x86_64__)
  builders.push_back(MapSse2);
  if (HasAvx2()) builders.push_back(MapAvx2);
#endif
  return builders;
}

}  // namespace qb2
