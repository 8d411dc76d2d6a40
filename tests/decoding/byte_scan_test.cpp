/*
 * Checks every scan set that UsableScans offers against plain byte-by-byte loops written in the
 * test itself: marking FEND and FESC in a control byte map and walking it with NextControlByte,
 * finding the first 0xAA 0xAA pair, decoding runs of hex digits, and KISS escaping. Each set is
 * run on every length from 0 to 200, read from the starts in kOffsets, and the map test also uses
 * lengths at the edge of kMapSpan. The portable set must come first and serves as the reference
 * for the long hex runs.
 */
#include "decoding/byte_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decoding/kiss_protocol.h"

namespace qb2 {
namespace {

// Bytes where the values each scan looks for are frequent.
std::vector<std::uint8_t> MixedBytes(std::size_t size, std::initializer_list<std::uint8_t> kinds, unsigned seed) {
  std::mt19937 rng(seed);
  const std::vector<std::uint8_t> k(kinds);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = rng() % 3 == 0 ? static_cast<std::uint8_t>(rng()) : k[rng() % k.size()];
  return bytes;
}

// Lengths around the vector widths, and from several alignments.
std::vector<std::size_t> Lengths(std::size_t most) {
  std::vector<std::size_t> lengths;
  // Every length from 0 up to `most`, capped at 200.
  for (std::size_t n = 0; n <= std::min<std::size_t>(most, 200); ++n) lengths.push_back(n);
  return lengths;
}

// Start points into each buffer so the scans see unaligned data; each buffer is longer than its
// longest stretch plus 33 (300 against 233, 260 against 233, kMapSpan + 64 against kMapSpan + 33).
constexpr std::size_t kOffsets[] = {0, 1, 7, 33};

TEST(ByteScans, ThePortableSetComesFirstAndTheChosenOneIsUsable) {
  const std::vector<const ByteScans*> scans = UsableScans();
  ASSERT_FALSE(scans.empty());
  EXPECT_EQ(scans.front()->name, "portable");
  // Scans() is compared by address, so the set in use must be one of the listed objects, not a
  // copy of one.
  EXPECT_NE(std::find(scans.begin(), scans.end(), &Scans()), scans.end()) << Scans().name;
}

// Every set the processor running the tests has (the portable one always)
// marks exactly the FEND and FESC bytes, and NextControlByte walks them in
// order, for stretches of every length near the 64-byte words and whole spans.
TEST(ByteScans, ControlByteMapMarksExactlyFendAndFesc) {
  const std::vector<std::uint8_t> bytes =
      MixedBytes(kMapSpan + 64, {FEND, FESC, TFEND, TFESC, 0x00, 0xFF, 0xC1, 0xDA}, 19);
  std::vector<std::size_t> lengths = Lengths(200);
  // Lengths of a whole span and just under it, next to the short ones.
  for (std::size_t n : {kMapSpan - 65, kMapSpan - 1, kMapSpan}) lengths.push_back(n);
  for (const ByteScans* scans : UsableScans()) {
    for (const std::size_t offset : kOffsets) {
      for (const std::size_t n : lengths) {
        const std::uint8_t* p = bytes.data() + offset;
        ControlByteMap map;
        // The map starts with every bit set, so a bit the builder leaves alone shows up as a false
        // control byte.
        map.fill(~std::uint64_t{0});
        scans->mapControlBytes(p, n, map.data());
        std::vector<std::size_t> expected;
        std::vector<std::size_t> walked;
        for (std::size_t k = 0; k < n; ++k) {
          if (p[k] == FEND || p[k] == FESC) expected.push_back(k);
        }
        // The walk stops once NextControlByte gives back n or more; each found index restarts the
        // search one past it.
        for (std::size_t k = NextControlByte(map.data(), 0, n); k < n; k = NextControlByte(map.data(), k + 1, n)) {
          walked.push_back(k);
        }
        ASSERT_EQ(walked, expected) << scans->name << " offset " << offset << " length " << n;
        if (n % 64 != 0) {
          // Bits past the stretch in its last word must be clear; for n = 70 that is word 1
          // shifted right by 6.
          EXPECT_EQ(map[n / 64] >> (n % 64), 0u) << scans->name << " bits past the stretch, length " << n;
        }
      }
    }
  }
}

TEST(ByteScans, SyncPairsAreFoundFromTheLeft) {
  const std::vector<std::uint8_t> bytes = MixedBytes(300, {0xAA, 0xAA, 0xAB, 0x55}, 23);
  for (const ByteScans* scans : UsableScans()) {
    for (const std::size_t offset : kOffsets) {
      for (const std::size_t n : Lengths(200)) {
        const std::uint8_t* p = bytes.data() + offset;
        // The step grows with `from`: 0 to 8 go by one, then 10, 12, 14, 16, 19 and so on, which
        // keeps the loop short on long stretches.
        for (std::size_t from = 0; from <= n; from += 1 + from / 8) {
          // A pair only counts when both bytes lie before n, so an 0xAA at n - 1 is not a match
          // even when the byte after it is 0xAA; with no pair the answer is n.
          std::size_t expected = n;
          for (std::size_t j = from; j + 1 < n; ++j) {
            if (p[j] == 0xAA && p[j + 1] == 0xAA) {
              expected = j;
              break;
            }
          }
          ASSERT_EQ(scans->nextSyncPair(p, from, n), expected)
              << scans->name << " offset " << offset << " length " << n << " from " << from;
        }
      }
    }
  }
  // A pair at the very end, and a lone AA there.
  const std::uint8_t tail[] = {1, 2, 3, 0xAA, 0xAA};
  const std::uint8_t lone[] = {1, 2, 3, 4, 0xAA};
  for (const ByteScans* scans : UsableScans()) {
    // A pair ending exactly at the last byte is found at 3, while a single 0xAA at the end gives
    // 5, the length.
    EXPECT_EQ(scans->nextSyncPair(tail, 0, 5), 3u) << scans->name;
    EXPECT_EQ(scans->nextSyncPair(lone, 0, 5), 5u) << scans->name;
  }
}

TEST(ByteScans, HexRunsDecodeUpToTheFirstOtherCharacter) {
  // `digits` is how many hex characters were consumed and `bytes` what was written; an odd count
  // such as "0fA|" consumes 3 digits but writes only the one full byte 0x0F.
  struct Case {
    std::string text;
    std::size_t digits;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"", 0, {}},
      {"|", 0, {}},
      {"a", 1, {}},
      {"0fA|", 3, {0x0F}},
      {"C0db\r\n", 4, {0xC0, 0xDB}},
      {"0123456789abcdefABCDEF0123456789x", 32, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF,
                                                 0x01, 0x23, 0x45, 0x67, 0x89}},
      {"0123456789abcdefg", 16, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
      {"00112233445566778899aabbccddeeff:00112233", 32, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                                                         0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
      {"0123456789abcdef0123456789abcdeG", 31, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45,
                                                0x67, 0x89, 0xAB, 0xCD}},
  };
  for (const ByteScans* scans : UsableScans()) {
    for (const Case& c : cases) {
      // The buffer is filled with 0x5A, and only the first bytes.size() of it are compared after
      // the call.
      std::vector<std::uint8_t> out(c.text.size() / 2 + 1, 0x5A);
      const std::size_t digits =
          scans->decodeHexRun(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size(), out.data());
      EXPECT_EQ(digits, c.digits) << scans->name << " \"" << c.text << "\"";
      out.resize(c.bytes.size());
      EXPECT_EQ(out, c.bytes) << scans->name << " \"" << c.text << "\"";
    }
  }
  // Long runs with one character that ends them at every place: all sets agree.
  std::mt19937 rng(29);
  const std::string hex = "0123456789abcdefABCDEF";
  std::string text(130, '0');
  for (auto& ch : text) ch = hex[rng() % hex.size()];
  for (std::size_t stop = 0; stop <= text.size(); ++stop) {
    std::string cut = text;
    // At each stop a '|' or a 'g' (chosen by even or odd stop) ends the run; at stop 130 the text
    // is left whole, so the decoded digit count must equal min(stop, 130).
    if (stop < cut.size()) cut[stop] = stop % 2 == 0 ? '|' : 'g';
    std::vector<std::uint8_t> expected(cut.size());
    const std::size_t expectedDigits =
        UsableScans().front()->decodeHexRun(reinterpret_cast<const std::uint8_t*>(cut.data()), cut.size(),
                                            expected.data());
    ASSERT_EQ(expectedDigits, std::min(stop, cut.size()));
    // Only whole bytes are compared, so a run of 7 digits yields 3 bytes.
    expected.resize(expectedDigits / 2);
    for (const ByteScans* scans : UsableScans()) {
      std::vector<std::uint8_t> out(cut.size());
      ASSERT_EQ(scans->decodeHexRun(reinterpret_cast<const std::uint8_t*>(cut.data()), cut.size(), out.data()),
                expectedDigits)
          << scans->name << " stop " << stop;
      out.resize(expectedDigits / 2);
      ASSERT_EQ(out, expected) << scans->name << " stop " << stop;
    }
  }
}

TEST(ByteScans, KissEscapingReplacesFendAndFescOnly) {
  const std::vector<std::uint8_t> bytes = MixedBytes(260, {FEND, FESC, TFEND, TFESC, 0x00, 0x41}, 31);
  for (const ByteScans* scans : UsableScans()) {
    for (const std::size_t offset : kOffsets) {
      for (const std::size_t n : Lengths(200)) {
        const std::uint8_t* p = bytes.data() + offset;
        std::vector<std::uint8_t> expected;
        for (std::size_t k = 0; k < n; ++k) {
          if (p[k] == FEND || p[k] == FESC) {
            expected.push_back(FESC);
            expected.push_back(p[k] == FEND ? TFEND : TFESC);
          } else {
            expected.push_back(p[k]);
          }
        }
        // Twice n covers the case where every byte is FEND or FESC, and kEscapeSlack is added on
        // top.
        std::vector<std::uint8_t> out(2 * n + kEscapeSlack);
        const std::uint8_t* end = scans->putKissEscaped(out.data(), p, n);
        // putKissEscaped returns the end of what it wrote, and the length of the output follows
        // from that pointer.
        out.resize(static_cast<std::size_t>(end - out.data()));
        ASSERT_EQ(out, expected) << scans->name << " offset " << offset << " length " << n;
      }
    }
  }
  std::vector<std::uint8_t> frame;
  // The frame is FEND, the command byte, the escaped payload and FEND again; the TFEND in the
  // payload has no FESC before it and stays as it is.
  AppendKissFrame(frame, 0x00, std::vector<std::uint8_t>{0x01, FEND, FESC, TFEND});
  EXPECT_EQ(frame, (std::vector<std::uint8_t>{FEND, 0x00, 0x01, FESC, TFEND, FESC, TFESC, TFEND, FEND}));
}

}  // namespace
}  // namespace qb2
