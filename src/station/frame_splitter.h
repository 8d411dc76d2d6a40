// Cuts the byte stream of a KISS TNC into whole frames, each exactly as sent:
// from its opening FEND to its closing FEND, escapes untouched. Each frame it
// hands on is a whole frame of kiss_framing.h, which the log reader reads as
// exactly one frame: what the TNC sends is written to the recording so that
// the reader keeps every frame. Where the reader's rule would drop a frame of
// the TNC's stream (after an empty frame, or a FEND shared with stray bytes)
// the splitter, in sync again at every FEND, keeps it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace qb2 {

// A frame longer than this (escaped bytes, both FENDs included) is dropped up to
// its closing FEND: no AX.25 frame comes near it (the reader keeps 512 bytes),
// and a TNC that never closes a frame must not make memory grow.
inline constexpr std::size_t kMaxFrameBytes = 4096;

// Gets one whole frame; returns false to stop the feed (the rest of that chunk
// is not examined).
using FrameHandler = std::function<bool(std::span<const std::uint8_t> frame)>;

class FrameSplitter {
 public:
  // Splits `bytes`, continuing the frame left open by the last call. Bytes
  // outside frames are counted and left out; FENDs in a row open one frame, so
  // no empty frame is ever handed on. False when `onFrame` stopped the feed.
  bool Feed(std::span<const std::uint8_t> bytes, const FrameHandler& onFrame);

  // The connection is gone: a frame in progress is cut off, counted and left out.
  void ConnectionLost();

  // Every byte outside frames, those of FramesAfterSharedFend() included.
  std::int64_t BytesOutsideFrames() const { return bytesOutside_; }
  // Stretches outside frames that began right after a frame's closing FEND and
  // ended at a FEND, at most a frame's size: the frames of a TNC that closes
  // one frame and opens the next with a single FEND. The reader's rule drops
  // such a stretch, so the splitter leaves it out too, but counts it apart
  // from stray bytes, which a station whose TNC does this needs to see.
  std::int64_t FramesAfterSharedFend() const { return framesAfterSharedFend_; }
  std::int64_t BytesOfFramesAfterSharedFend() const { return bytesAfterSharedFend_; }
  std::int64_t FramesCutOff() const { return framesCutOff_; }
  std::int64_t FramesTooLong() const { return framesTooLong_; }

 private:
  enum class State { Outside, InFrame, Discarding };
  State state_ = State::Outside;
  std::vector<std::uint8_t> frame_;  // the frame being received, opening FEND first
  std::int64_t bytesOutside_ = 0;
  bool afterClosingFend_ = false;  // the stretch outside frames began right after a closing FEND
  std::int64_t stretch_ = 0;       // its bytes so far
  std::int64_t framesAfterSharedFend_ = 0;
  std::int64_t bytesAfterSharedFend_ = 0;
  std::int64_t framesCutOff_ = 0;
  std::int64_t framesTooLong_ = 0;
};

}  // namespace qb2
