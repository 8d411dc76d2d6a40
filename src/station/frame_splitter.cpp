#include "station/frame_splitter.h"

#include <algorithm>
#include <cstring>

#include "decoding/kiss_framing.h"

namespace qb2 {

bool FrameSplitter::Feed(std::span<const std::uint8_t> bytes, const FrameHandler& onFrame) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  while (p < end) {
    const auto* fend = static_cast<const std::uint8_t*>(std::memchr(p, FEND, static_cast<std::size_t>(end - p)));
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
