/*
 * Tests the KISS framing helpers. PlaceAfter steps a FramePlace one byte at a time.
 * EndsBetweenFrames predicts the same end place from the trailing FENDs alone, so the first test
 * runs both on each input and expects them to agree. IsWholeFrame checks that a byte run is
 * exactly one non-empty frame.
 */
#include "decoding/kiss_framing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qb2 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Applies the byte rule to the whole input, starting between frames, and returns the place after
// the last byte.
FramePlace PlaceAtEndOf(const Bytes& bytes) {
  FramePlace at = FramePlace::BetweenFrames;
  for (const std::uint8_t b : bytes) at = PlaceAfter(at, b);
  return at;
}

// The reader's rule, byte by byte, and the end found from the trailing FENDs
// alone agree.
TEST(KissFramingTest, EndFromTrailingFendsAgreesWithTheByteRule) {
  struct Case {
    const char* name;
    Bytes bytes;
    FramePlace end;
  } cases[] = {
      {"nothing", {}, FramePlace::BetweenFrames},
      {"a whole frame", {0xC0, 1, 0xC0}, FramePlace::BetweenFrames},
      {"inside a frame", {0xC0, 1}, FramePlace::InFrame},
      {"a lone opening FEND", {0xC0}, FramePlace::InFrame},
      {"an empty frame", {0xC0, 0xC0}, FramePlace::BetweenFrames},
      {"a frame, then an opening FEND", {0xC0, 1, 0xC0, 0xC0}, FramePlace::InFrame},
      {"stray bytes", {7, 8}, FramePlace::Dropping},
      {"stray bytes up to a FEND", {7, 0xC0}, FramePlace::BetweenFrames},
      {"frames sharing a FEND: the second is dropped", {0xC0, 1, 0xC0, 2, 0xC0}, FramePlace::BetweenFrames},
      {"frames sharing a FEND, then a FEND", {0xC0, 1, 0xC0, 2, 0xC0, 0xC0}, FramePlace::InFrame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlaceAtEndOf(c.bytes), c.end);
    std::uint64_t fends = 0;
    while (fends < c.bytes.size() && c.bytes[c.bytes.size() - 1 - fends] == FEND) ++fends;
    // Counts the trailing FENDs and tells EndsBetweenFrames whether they make up the whole input.
    // After data, one trailing FEND closes the frame and a second opens a new one, so {C0, 1, C0}
    // ends between frames and {C0, 1, C0, C0} ends inside one. With FENDs only, {C0} ends inside a
    // frame and {C0, C0} between frames.
    EXPECT_EQ(EndsBetweenFrames(fends == c.bytes.size(), fends), c.end == FramePlace::BetweenFrames);
  }
}

TEST(KissFramingTest, WholeFrames) {
  // A whole frame starts and ends with FEND, with at least one byte and no FEND between them.
  EXPECT_TRUE(IsWholeFrame(Bytes{0xC0, 0x00, 0x41, 0xC0}));
  EXPECT_TRUE(IsWholeFrame(Bytes{0xC0, 0xDB, 0xDC, 0xC0}));  // an escaped FEND is no FEND
  EXPECT_FALSE(IsWholeFrame(Bytes{0xC0, 0xC0}));             // empty
  EXPECT_FALSE(IsWholeFrame(Bytes{0xC0, 1, 0xC0, 2, 0xC0}));  // two frames
  EXPECT_FALSE(IsWholeFrame(Bytes{1, 2, 0xC0}));
  EXPECT_FALSE(IsWholeFrame(Bytes{0xC0, 1, 2}));
}

}  // namespace
}  // namespace qb2
