#include "decoding/control_byte_map.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "decoding/kiss_protocol.h"

namespace qb2 {
namespace {

// Every builder the processor running the tests has (the portable one always)
// marks exactly the FEND and FESC bytes, and NextControlByte walks them in order,
// for stretches of every length near the 64-byte words and whole spans, read
// from any alignment.
TEST(ControlByteMap, EveryBuilderMarksExactlyFendAndFesc) {
  std::mt19937 rng(19);
  std::vector<std::uint8_t> bytes(kMapSpan + 64);
  const std::uint8_t kinds[] = {FEND, FESC, TFEND, TFESC, 0x00, 0xFF, 0xC1, 0xDA};
  for (auto& b : bytes) b = rng() % 4 == 0 ? kinds[rng() % 8] : static_cast<std::uint8_t>(rng());
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (std::size_t n : {kMapSpan - 65, kMapSpan - 1, kMapSpan}) lengths.push_back(n);
  for (const MapBuilder build : UsableMapBuilders()) {
    for (const std::size_t offset : {0, 1, 7, 33}) {
      for (const std::size_t n : lengths) {
        const std::uint8_t* p = bytes.data() + offset;
        ControlByteMap map;
        map.fill(~std::uint64_t{0});
        build(p, n, map.data());
        std::vector<std::size_t> expected;
        std::vector<std::size_t> walked;
        for (std::size_t k = 0; k < n; ++k) {
          if (p[k] == FEND || p[k] == FESC) expected.push_back(k);
        }
        for (std::size_t k = NextControlByte(map.data(), 0, n); k < n; k = NextControlByte(map.data(), k + 1, n)) {
          walked.push_back(k);
        }
        ASSERT_EQ(walked, expected) << "offset " << offset << " length " << n;
        if (n % 64 != 0) {
          EXPECT_EQ(map[n / 64] >> (n % 64), 0u) << "bits past the stretch, length " << n;
        }
      }
    }
  }
}

}  // namespace
}  // namespace qb2
