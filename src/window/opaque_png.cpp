#include "window/opaque_png.h"

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <QColorSpace>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace qb2 {
namespace {

constexpr int kBytesPerPixel = 3;
constexpr int kFilterCount = 5;  // none, sub, up, average, Paeth
constexpr std::size_t kIdatBytes = 8192;
// A deflate window is cut down for less data than this; such pictures are left to Qt.
constexpr std::size_t kSmallestData = 16385;

void PutU32(QByteArray& out, std::uint32_t v) {
  const char bytes[] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                        static_cast<char>(v)};
  out.append(bytes, 4);
}

void PutChunk(QByteArray& out, const char (&type)[5], const std::uint8_t* data, std::size_t size) {
  PutU32(out, static_cast<std::uint32_t>(size));
  const qsizetype start = out.size();
  out.append(type, 4);
  out.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const auto* typeAndData = reinterpret_cast<const Bytef*>(out.constData() + start);
  PutU32(out, static_cast<std::uint32_t>(crc32(0, typeAndData, static_cast<uInt>(size + 4))));
}

// How far a filtered byte is from zero, the measure each row's filter is chosen by.
inline unsigned Distance(std::uint8_t v) { return v < 128 ? v : 256U - v; }

// Filters bytes [from, to) of a row (from >= kBytesPerPixel) into the five
// outputs, adding each one's distances to its sum.
void FilterBytes(const std::uint8_t* __restrict cur, const std::uint8_t* __restrict prev, std::size_t from,
                 std::size_t to, const std::array<std::uint8_t*, kFilterCount>& out,
                 std::array<std::size_t, kFilterCount>& sums) {
  constexpr std::size_t bpp = kBytesPerPixel;
  for (std::size_t i = from; i < to; ++i) {
    const int a = cur[i - bpp];
    const int b = prev[i];
    const int c = prev[i - bpp];
    const int p = b - c;
    const int q = a - c;
    const int pa = std::abs(p);
    const int pb = std::abs(q);
    const int pc = std::abs(p + q);
    const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    const std::array<std::uint8_t, kFilterCount> bytes = {
        cur[i], static_cast<std::uint8_t>(cur[i] - a), static_cast<std::uint8_t>(cur[i] - b),
        static_cast<std::uint8_t>(cur[i] - ((a + b) >> 1)), static_cast<std::uint8_t>(cur[i] - predicted)};
    for (std::size_t f = 0; f < kFilterCount; ++f) {
      out[f][i] = bytes[f];
      sums[f] += Distance(bytes[f]);
    }
  }
}

#if defined(__SSE2__)
// Sixteen bytes at a time; the same bytes and sums as FilterBytes.
std::size_t FilterBlocks(const std::uint8_t* __restrict cur, const std::uint8_t* __restrict prev, std::size_t from,
                         std::size_t to, const std::array<std::uint8_t*, kFilterCount>& out,
                         std::array<std::size_t, kFilterCount>& sums) {
  constexpr std::size_t bpp = kBytesPerPixel;
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  __m128i totals[kFilterCount] = {zero, zero, zero, zero, zero};
  // The distance from zero of each byte, min(v, -v), summed into two 64-bit halves.
  auto add = [&zero](__m128i& total, __m128i v) {
    total = _mm_add_epi64(total, _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero));
  };
  auto abs16 = [&zero](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
  // Paeth's choice among a, b and c, for eight 16-bit lanes.
  auto paeth = [&abs16](__m128i a, __m128i b, __m128i c) {
    const __m128i p = _mm_sub_epi16(b, c);
    const __m128i q = _mm_sub_epi16(a, c);
    const __m128i pa = abs16(p);
    const __m128i pb = abs16(q);
    const __m128i pc = abs16(_mm_add_epi16(p, q));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i notB = _mm_cmpgt_epi16(pb, pc);
    const __m128i bOrC = _mm_or_si128(_mm_andnot_si128(notB, b), _mm_and_si128(notB, c));
    return _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC));
  };
  std::size_t i = from;
  for (; i + 16 <= to; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i - bpp));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i - bpp));
    // (a + b) >> 1: the rounded-up average less the bit lost to rounding.
    const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    const __m128i predicted = _mm_packus_epi16(
        paeth(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero)),
        paeth(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero)));
    const __m128i bytes[kFilterCount] = {x, _mm_sub_epi8(x, a), _mm_sub_epi8(x, b),
                                                     _mm_sub_epi8(x, mean), _mm_sub_epi8(x, predicted)};
    for (std::size_t f = 0; f < kFilterCount; ++f) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out[f] + i), bytes[f]);
      add(totals[f], bytes[f]);
    }
  }
  for (std::size_t f = 0; f < kFilterCount; ++f) {
    sums[f] += static_cast<std::size_t>(_mm_cvtsi128_si64(totals[f])) +
               static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(totals[f], totals[f])));
  }
  return i;
}
#endif

// The five filterings of one row of n bytes into out[f][1..n] (out[f][0] the
// filter's type byte) and each one's sum of distances. `prev` is the row
// above as it was before filtering (zeros above the first).
void FilterRow(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n,
               const std::array<std::uint8_t*, kFilterCount>& rows, std::array<std::size_t, kFilterCount>& sums) {
  std::array<std::uint8_t*, kFilterCount> out{};
  for (std::size_t f = 0; f < kFilterCount; ++f) {
    rows[f][0] = static_cast<std::uint8_t>(f);
    out[f] = rows[f] + 1;
  }
  sums.fill(0);
  // The first pixel has none to its left: its a and c are zero.
  for (std::size_t i = 0; i < kBytesPerPixel && i < n; ++i) {
    const std::array<std::uint8_t, kFilterCount> bytes = {
        cur[i], cur[i], static_cast<std::uint8_t>(cur[i] - prev[i]), static_cast<std::uint8_t>(cur[i] - prev[i] / 2),
        static_cast<std::uint8_t>(cur[i] - prev[i])};
    for (std::size_t f = 0; f < kFilterCount; ++f) {
      out[f][i] = bytes[f];
      sums[f] += Distance(bytes[f]);
    }
  }
  std::size_t from = kBytesPerPixel;
#if defined(__SSE2__)
  if (n > from) from = FilterBlocks(cur, prev, from, n, out, sums);
#endif
  FilterBytes(cur, prev, from, n, out, sums);
}

}  // namespace

std::optional<QByteArray> EncodeOpaquePng(const QImage& picture) {
  if (picture.format() != QImage::Format_RGB32 || !picture.textKeys().isEmpty() || picture.colorSpace().isValid() ||
      !picture.offset().isNull() || picture.dotsPerMeterX() < 0 || picture.dotsPerMeterY() < 0) {
    return std::nullopt;
  }
  const auto width = static_cast<std::size_t>(picture.width());
  const auto height = static_cast<std::size_t>(picture.height());
  const std::size_t n = width * kBytesPerPixel;
  if ((n + 1) * height < kSmallestData) return std::nullopt;

  // Room for a chart's file, rarely filled (memory reserved, not touched).
  QByteArray file;
  file.reserve(static_cast<qsizetype>(std::min<std::size_t>((n + 1) * height / 8, 64 << 20)) + 4096);
  const char signature[] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
  file.append(signature, sizeof signature);
  QByteArray chunk;
  PutU32(chunk, static_cast<std::uint32_t>(width));
  PutU32(chunk, static_cast<std::uint32_t>(height));
  chunk.append("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, adaptive filters, no interlace
  PutChunk(file, "IHDR", reinterpret_cast<const std::uint8_t*>(chunk.constData()), static_cast<std::size_t>(chunk.size()));
  if (picture.dotsPerMeterX() > 0 || picture.dotsPerMeterY() > 0) {
    chunk.clear();
    PutU32(chunk, static_cast<std::uint32_t>(picture.dotsPerMeterX()));
    PutU32(chunk, static_cast<std::uint32_t>(picture.dotsPerMeterY()));
    chunk.append('\x01');  // per metre
    PutChunk(file, "pHYs", reinterpret_cast<const std::uint8_t*>(chunk.constData()), static_cast<std::size_t>(chunk.size()));
  }

  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK) return std::nullopt;
  // Each full buffer of deflated bytes is one IDAT chunk, the rest the last one.
  std::array<std::uint8_t, kIdatBytes> idat;
  zs.next_out = idat.data();
  zs.avail_out = kIdatBytes;
  std::vector<std::uint8_t> rows(2 * n, 0);  // this row and the one above, unfiltered
  std::vector<std::uint8_t> filtered(kFilterCount * (n + 1));
  std::array<std::uint8_t*, kFilterCount> out{};
  for (std::size_t f = 0; f < kFilterCount; ++f) out[f] = filtered.data() + f * (n + 1);
  std::array<std::size_t, kFilterCount> sums{};
  bool ok = true;
  for (std::size_t y = 0; y < height && ok; ++y) {
    std::uint8_t* cur = rows.data() + (y % 2) * n;
    const std::uint8_t* prev = rows.data() + ((y + 1) % 2) * n;
    const auto* pixels = reinterpret_cast<const QRgb*>(picture.constScanLine(static_cast<int>(y)));
    for (std::size_t x = 0; x < width; ++x) {
      cur[3 * x] = static_cast<std::uint8_t>(qRed(pixels[x]));
      cur[3 * x + 1] = static_cast<std::uint8_t>(qGreen(pixels[x]));
      cur[3 * x + 2] = static_cast<std::uint8_t>(qBlue(pixels[x]));
    }
    FilterRow(cur, prev, n, out, sums);
    std::size_t best = 0;
    for (std::size_t f = 1; f < kFilterCount; ++f) {
      if (sums[f] < sums[best]) best = f;
    }
    zs.next_in = out[best];
    zs.avail_in = static_cast<uInt>(n + 1);
    const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
    for (;;) {
      const int result = deflate(&zs, flush);
      if (result != Z_STREAM_ERROR && zs.avail_out == 0) {
        PutChunk(file, "IDAT", idat.data(), kIdatBytes);
        zs.next_out = idat.data();
        zs.avail_out = kIdatBytes;
        continue;
      }
      // With room left, deflate has taken the whole row, or ended the stream.
      ok = flush == Z_FINISH ? result == Z_STREAM_END : result == Z_OK && zs.avail_in == 0;
      break;
    }
  }
  deflateEnd(&zs);
  if (!ok) return std::nullopt;
  if (zs.avail_out < kIdatBytes) PutChunk(file, "IDAT", idat.data(), kIdatBytes - zs.avail_out);
  PutChunk(file, "IEND", nullptr, 0);
  return file;
}

}  // namespace qb2
