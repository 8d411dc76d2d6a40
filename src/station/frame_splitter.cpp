#include "station/frame_splitter.h"

#include <algorithm>

#include "decoding/byte_scan.h"
#include "decoding/kiss_framing.h"

namespace qb2 {
namespace {

// The FENDs of a chunk, found in order from a bit map of its FEND and FESC
// bytes, made a span at a time: a busy TNC's chunk holds thousands of short
// frames, and a search call for each would cost more than the map.
class FendFinder {
 public:
  FendFinder(const std::uint8_t* begin, const std::uint8_t* end) : begin_(begin), end_(end) {}

  // The first FEND at or after p (never before the last one found), or null.
  const std::uint8_t* Next(const std::uint8_t* p) {
    while (p < end_) {
      if (p >= spanBegin_ + spanSize_) {
        spanBegin_ = begin_ + (static_cast<std::size_t>(p - begin_) / kMapSpan) * kMapSpan;
        spanSize_ = std::min(kMapSpan, static_cast<std::size_t>(end_ - spanBegin_));
        build_(spanBegin_, spanSize_, map_.data());
      }
      std::size_t s = NextControlByte(map_.data(), static_cast<std::size_t>(p - spanBegin_), spanSize_);
      while (s < spanSize_ && spanBegin_[s] != FEND) s = NextControlByte(map_.data(), s + 1, spanSize_);
      if (s < spanSize_) return spanBegin_ + s;
      p = spanBegin_ + spanSize_;
    }
    return nullptr;
  }

 private:
  const std::uint8_t* const begin_;
  const std::uint8_t* const end_;
  const std::uint8_t* spanBegin_ = begin_;  // the span mapped, none yet
  std::size_t spanSize_ = 0;
  const MapBuilder build_ = Scans().mapControlBytes;
  ControlByteMap map_;
};

}  // namespace

bool FrameSplitter::Feed(std::span<const std::uint8_t> bytes, const FrameHandler& onFrame) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  FendFinder fends(p, end);
  while (p < end) {
    // Frames sent back to back: the next frame's opening FEND follows at once.
    const std::uint8_t* const fend = *p == FEND ? p : fends.Next(p);
    const std::uint8_t* const runEnd = fend != nullptr ? fend : end;
    const auto run = static_cast<std::size_t>(runEnd - p);
    switch (state_) {
      case State::Outside:
        bytesOutside_ += static_cast<std::int64_t>(run);
        stretch_ += static_cast<std::int64_t>(run);
        if (fend != nullptr) {
          if (afterClosingFend_ && stretch_ > 0 && stretch_ <= static_cast<std::int64_t>(kMaxFrameBytes) - 2) {
            ++framesAfterSharedFend_;
            bytesAfterSharedFend_ += stretch_;
          }
          afterClosingFend_ = false;
          stretch_ = 0;
          frame_.assign(1, FEND);
          state_ = State::InFrame;
        }
        break;
      case State::InFrame:
        // A frame that opened and closes within this chunk is handed on from
        // where it stands, uncopied (a busy TNC sends thousands a chunk).
        if (fend != nullptr && run > 0 && frame_.size() == 1 && p > bytes.data() && p[-1] == FEND &&
            run + 2 <= kMaxFrameBytes) {
          state_ = State::Outside;
          afterClosingFend_ = true;
          if (!onFrame({p - 1, run + 2})) return false;
          break;
        }
        if (frame_.size() + run + 1 > kMaxFrameBytes) {
          ++framesTooLong_;
          frame_.clear();
          state_ = fend != nullptr ? State::Outside : State::Discarding;
          afterClosingFend_ = fend != nullptr;
          break;
        }
        frame_.insert(frame_.end(), p, runEnd);
        if (fend != nullptr) {
          frame_.push_back(FEND);
          if (!IsWholeFrame(frame_)) {  // a FEND right after the opening one opens the frame again
            frame_.resize(1);
            break;
          }
          state_ = State::Outside;
          afterClosingFend_ = true;
          if (!onFrame(frame_)) return false;
        }
        break;
      case State::Discarding:
        if (fend != nullptr) {  // the too-long frame's closing FEND
          state_ = State::Outside;
          afterClosingFend_ = true;
        }
        break;
    }
    p = fend != nullptr ? fend + 1 : end;
  }
  return true;
}

void FrameSplitter::ConnectionLost() {
  if (state_ == State::InFrame && frame_.size() > 1) ++framesCutOff_;  // a lone opening FEND cuts nothing
  state_ = State::Outside;
  frame_.clear();
  afterClosingFend_ = false;  // a new connection begins between frames
  stretch_ = 0;
}

}  // namespace qb2
