// Where the log reader stands between KISS frames, as one named rule set: the
// reader follows it byte by byte, the recording uses it to tell from a file's
// last bytes where its end stands, and the station's frame splitter hands on
// only frames that it reads as exactly one frame. A FEND is never escaped, so
// escapes play no part at this level.
#pragma once

#include <cstdint>
#include <span>

#include "decoding/kiss_protocol.h"

namespace qb2 {

enum class FramePlace : std::uint8_t {
  BetweenFrames,  // before the first byte, and after a FEND that closed a frame or a dropped stretch
  Dropping,       // a byte other than FEND came between frames: dropped up to and including the next FEND
  InFrame,        // a FEND between frames opened a frame; the next FEND closes it
};

// The reader's rule for one byte. Frames that share one FEND therefore lose
// all but the first, and a FEND right after an opening one closes an empty frame.
constexpr FramePlace PlaceAfter(FramePlace at, std::uint8_t byte) {
  if (at == FramePlace::BetweenFrames) return byte == FEND ? FramePlace::InFrame : FramePlace::Dropping;
  return byte == FEND ? FramePlace::BetweenFrames : at;
}

// Whether the reader stands between frames at the end of a stream, from its
// last bytes alone: the stream ends in `trailingFends` FENDs, before which
// stands a byte other than FEND (`fromStart` false) or nothing at all. So a
// file's end is found in time independent of its size.
constexpr bool EndsBetweenFrames(bool fromStart, std::uint64_t trailingFends) {
  // After a byte other than FEND the reader is never between frames, and two
  // FENDs in a row bring it back to where it was on that count.
  FramePlace at = fromStart ? FramePlace::BetweenFrames : FramePlace::Dropping;
  if (trailingFends % 2 == 1) at = PlaceAfter(at, FEND);
  return at == FramePlace::BetweenFrames;
}

// A frame the reader reads as exactly one frame when it comes between frames:
// an opening FEND, at least one byte and no FEND among them, a closing FEND.
// After it the reader is between frames again.
constexpr bool IsWholeFrame(std::span<const std::uint8_t> frame) {
  if (frame.size() < 3 || frame.front() != FEND || frame.back() != FEND) return false;
  for (std::size_t i = 1; i + 1 < frame.size(); ++i) {
    if (frame[i] == FEND) return false;
  }
  return true;
}

}  // namespace qb2
