/*
 * Provides four byte-level kernels: a bitmap of FEND and FESC positions, a search for two adjacent
 * sync bytes, decoding of hex digit pairs, and KISS escaping. Each kernel comes in portable, SSE2
 * and AVX2 forms, collected in ByteScans tables. Each vector form handles whole 16-, 32- or
 * 64-byte blocks and passes what is left to the next narrower form, ending with the portable loop,
 * so every call covers its whole input. On x86-64, Scans picks a table once per process (AVX2 when
 * the processor reports it, SSE2 otherwise); on other processors it returns the portable one.
 * UsableScans lists every table the running processor can execute.
 */
#include "decoding/byte_scan.h"

#include <algorithm>
#include <cstring>

#include "decoding/conversions.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qb2 {
namespace {

constexpr std::uint8_t kSyncByte = 0xAA;

// The portable versions; the vector ones end with them.

void MapPortable(const std::uint8_t* p, std::size_t n, std::uint64_t* words) {
  // `words` must hold one word for every started block of 64 bytes. Bit k of words[w] is set when
  // byte w*64+k is FEND or FESC. For n=70, words[1] covers 6 bytes and bits 6 to 63 stay zero.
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

// Returns the index of the first byte of the first sync pair at or after j, or `size` when there
// is none. A lone sync byte at size-1 never matches.
std::size_t SyncPairPortable(const std::uint8_t* bytes, std::size_t j, std::size_t size) {
  for (; j + 1 < size; ++j) {
    if (bytes[j] == kSyncByte && bytes[j + 1] == kSyncByte) return j;
  }
  return size;
}

// From digits[k], k even, on.
std::size_t HexRunFrom(const std::uint8_t* digits, std::size_t k, std::size_t size, std::uint8_t* out) {
  // Each whole pair of digits becomes out[k/2], high digit first. The returned k counts the
  // leading valid digit characters.
  for (; k + 1 < size; k += 2) {
    const std::uint8_t hi = kHexDigitValues[digits[k]];
    const std::uint8_t lo = kHexDigitValues[digits[k + 1]];
    // A table entry with any of the upper four bits set marks a character that is not a hex digit.
    if (((hi | lo) & 0xF0) != 0) break;
    out[k / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  // A pair broken only at its second character still counts its first digit without storing it.
  // With digits d0 d1 d2 x, out[0] gets d0d1, the pair d2 x breaks, and d2 raises k to 3. An odd
  // trailing digit is counted the same way.
  if (k < size && kHexDigitValues[digits[k]] <= 0x0F) ++k;
  return k;
}

std::size_t HexRunPortable(const std::uint8_t* digits, std::size_t size, std::uint8_t* out) {
  return HexRunFrom(digits, 0, size, out);
}

std::uint8_t* EscapedFrom(std::uint8_t* out, const std::uint8_t* p, const std::uint8_t* end) {
  for (; p < end; ++p) {
    // Each FEND or FESC becomes two bytes, so `out` needs room for up to twice `size`.
    if (*p == FEND || *p == FESC) {
      *out++ = FESC;
      *out++ = *p == FEND ? TFEND : TFESC;
    } else {
      *out++ = *p;
    }
  }
  return out;
}

std::uint8_t* EscapePortable(std::uint8_t* out, const std::uint8_t* bytes, std::size_t size) {
  return EscapedFrom(out, bytes, bytes + size);
}

constexpr ByteScans kPortable{"portable", MapPortable, SyncPairPortable, HexRunPortable, EscapePortable};

#if defined(__x86_64__)
// Every x86-64 processor has SSE2. The last part of a stretch, under 64 bytes,
// is mapped from a copy padded with zeros, which are neither FEND nor FESC.
std::uint64_t Map64Sse2(const std::uint8_t* q) {
  const __m128i fend = _mm_set1_epi8(static_cast<char>(FEND));
  const __m128i fesc = _mm_set1_epi8(static_cast<char>(FESC));
  std::uint64_t bits = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * k));
    const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, fend), _mm_cmpeq_epi8(v, fesc)));
    bits |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(m)) << (16 * k);
  }
  return bits;
}

void MapSse2(const std::uint8_t* p, std::size_t n, std::uint64_t* words) {
  std::size_t w = 0;
  for (; (w + 1) * 64 <= n; ++w) words[w] = Map64Sse2(p + w * 64);
  if (w * 64 < n) {
    alignas(64) std::uint8_t tail[64] = {};
    // Copying into a zero-padded block keeps the 64-byte load from reading past p+n.
    std::memcpy(tail, p + w * 64, n - w * 64);
    words[w] = Map64Sse2(tail);
  }
}

std::size_t SyncPairSse2(const std::uint8_t* bytes, std::size_t j, std::size_t size) {
  const __m128i aa = _mm_set1_epi8(static_cast<char>(kSyncByte));
  // The second load reads byte j+16, so a block needs j+17 <= size. The lowest mask bit is the
  // earliest pair: a pair at j+5 sets bit 5 and returns j+5. The portable loop resumes at the same
  // j for the rest.
  for (; j + 17 <= size; j += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + j));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + j + 1));
    const int pairs = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, aa), _mm_cmpeq_epi8(next, aa)));
    if (pairs != 0) return j + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(pairs)));
  }
  return SyncPairPortable(bytes, j, size);
}

// 16 digits a step from digits[k], up to the step that holds another character.
std::size_t HexRunSse2From(const std::uint8_t* digits, std::size_t k, std::size_t size, std::uint8_t* out) {
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i five = _mm_set1_epi8(5);
  const __m128i caseBit = _mm_set1_epi8(0x20);
  const __m128i digitZero = _mm_set1_epi8('0');
  const __m128i letterA = _mm_set1_epi8('a');
  const __m128i ten = _mm_set1_epi8(10);
  const __m128i lowByte = _mm_set1_epi16(0x00FF);
  // d is c-'0' as an unsigned byte, a digit when min(d,9)==d. OR-ing 0x20 folds upper-case letters
  // to lower case, so l=(c|0x20)-'a' is a letter when l<=5. Any other character in a block breaks
  // the loop, and HexRunFrom redoes that block from k, so its result and stop point come from the
  // portable rules.
  for (; k + 16 <= size; k += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + k));
    const __m128i d = _mm_sub_epi8(c, digitZero);
    const __m128i l = _mm_sub_epi8(_mm_or_si128(c, caseBit), letterA);
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d);
    const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(l, five), l);
    if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xFFFF) break;
    const __m128i v = _mm_or_si128(_mm_and_si128(isDigit, d), _mm_andnot_si128(isDigit, _mm_add_epi8(l, ten)));
    // In each 16-bit lane the low byte is the earlier character. The result is first<<4 | second,
    // at most 0xFF, so the saturating pack keeps every value unchanged.
    const __m128i pairs = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, lowByte), 4), _mm_srli_epi16(v, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k / 2), _mm_packus_epi16(pairs, _mm_setzero_si128()));
  }
  return HexRunFrom(digits, k, size, out);
}

std::size_t HexRunSse2(const std::uint8_t* digits, std::size_t size, std::uint8_t* out) {
  return HexRunSse2From(digits, 0, size, out);
}

// Runs without FEND and FESC, 16 bytes a step: each step is stored whole
// before it is looked at, hence the slack.
std::uint8_t* EscapeSse2(std::uint8_t* out, const std::uint8_t* bytes, std::size_t size) {
  const std::uint8_t* p = bytes;
  const std::uint8_t* const end = p + size;
  const __m128i fend = _mm_set1_epi8(static_cast<char>(FEND));
  const __m128i fesc = _mm_set1_epi8(static_cast<char>(FESC));
  // The block is stored before it is checked. When a special byte is found, the plain bytes before
  // it are already in place, so `out` moves past only those. The two-byte escape then overwrites
  // the rest of the stored block, and the next load starts just after the special byte.
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    const int special = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, fend), _mm_cmpeq_epi8(v, fesc)));
    if (special == 0) {
      p += 16;
      out += 16;
      continue;
    }
    // A mask of 0b1000 gives plain = 3: three bytes are copied as they are, and the fourth is
    // escaped.
    const int plain = std::countr_zero(static_cast<unsigned>(special));
    p += plain;
    out += plain;
    *out++ = FESC;
    *out++ = *p++ == FEND ? TFEND : TFESC;
  }
  return EscapedFrom(out, p, end);
}

constexpr ByteScans kSse2{"sse2", MapSse2, SyncPairSse2, HexRunSse2, EscapeSse2};

// Only this function is compiled for AVX2. It must run only where HasAvx2 holds, which Scans and
// UsableScans ensure.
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

// 32 digits a step, then as HexRunSse2 goes on.
__attribute__((target("avx2"))) std::size_t HexRunAvx2(const std::uint8_t* digits, std::size_t size,
                                                       std::uint8_t* out) {
  const __m256i nine = _mm256_set1_epi8(9);
  const __m256i five = _mm256_set1_epi8(5);
  const __m256i caseBit = _mm256_set1_epi8(0x20);
  const __m256i digitZero = _mm256_set1_epi8('0');
  const __m256i letterA = _mm256_set1_epi8('a');
  const __m256i ten = _mm256_set1_epi8(10);
  const __m256i lowByte = _mm256_set1_epi16(0x00FF);
  std::size_t k = 0;
  for (; k + 32 <= size; k += 32) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(digits + k));
    const __m256i d = _mm256_sub_epi8(c, digitZero);
    const __m256i l = _mm256_sub_epi8(_mm256_or_si256(c, caseBit), letterA);
    const __m256i isDigit = _mm256_cmpeq_epi8(_mm256_min_epu8(d, nine), d);
    const __m256i isLetter = _mm256_cmpeq_epi8(_mm256_min_epu8(l, five), l);
    // A movemask of -1 means all 32 bytes are hex digits.
    if (_mm256_movemask_epi8(_mm256_or_si256(isDigit, isLetter)) != -1) break;
    const __m256i v =
        _mm256_or_si256(_mm256_and_si256(isDigit, d), _mm256_andnot_si256(isDigit, _mm256_add_epi8(l, ten)));
    const __m256i pairs = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(v, lowByte), 4), _mm256_srli_epi16(v, 8));
    // Packing works within each 128-bit half: bytes 0-7 and 16-23 hold the result.
    const __m256i packed = _mm256_packus_epi16(pairs, _mm256_setzero_si256());
    // The two 8-byte halves together fill out[k/2] to out[k/2+15], one byte for each pair of the
    // 32 digits.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k / 2), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k / 2 + 8), _mm256_extracti128_si256(packed, 1));
  }
  return HexRunSse2From(digits, k, size, out);
}

// There are no AVX2 forms of the sync search and the escaping, so the SSE2 ones are reused.
constexpr ByteScans kAvx2{"avx2", MapAvx2, SyncPairSse2, HexRunAvx2, EscapeSse2};

bool HasAvx2() {
  __builtin_cpu_init();  // may run before the library's own constructors
  return __builtin_cpu_supports("avx2");
}
#endif

}  // namespace

const ByteScans& Scans() {
#if defined(__x86_64__)
  // The static local is initialized once, in a thread-safe way, so the choice holds for the whole
  // process.
  static const ByteScans& chosen = HasAvx2() ? kAvx2 : kSse2;
  return chosen;
#else
  return kPortable;
#endif
}

std::vector<const ByteScans*> UsableScans() {
  // The portable table comes first, followed by every vector table the processor can run, so
  // callers can run and compare all of them.
  std::vector<const ByteScans*> scans{&kPortable};
#if defined(__x86_64__)
  scans.push_back(&kSse2);
  if (HasAvx2()) scans.push_back(&kAvx2);
#endif
  return scans;
}

}  // namespace qb2
