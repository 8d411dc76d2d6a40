#include "decoding/kiss_feed.h"

#include <algorithm>
#include <cstring>

#include "decoding/kiss_protocol.h"

namespace qb2 {

KissFeed::KissFeed(KissReader& reader) : reader_(reader), scans_(Scans()) {}

bool KissFeed::Put(std::int64_t time, std::span<const std::uint8_t> frame) {
  if (time != stampTime_) {
    stampSize_ = StampRecord(time, stamp_.data());
    stampTime_ = time;
  }
  if (frame.size() + 2 <= kFrameBufferLast) {
    if (!Flush()) return false;
    if (reader_.TakesWholeFrame(std::max(frame.size(), stampSize_))) {
      // The record of the time the reader holds already changes nothing
      // where the frame after it covers all of it in the reader's buffer.
      const std::span<const std::uint8_t> text(stamp_.data() + 1, stampSize_ - 1);
      const bool changesNothing = time == handedStampTime_ && !reader_.Strict() && frame.size() >= text.size();
      if (!changesNothing && !reader_.FeedFrame(kMetadataType, text)) return false;
      handedStampTime_ = time;
      return reader_.FeedFrame(0x00, frame);  // a data frame: KISS type byte 0, then the bytes
    }
  }
  // Room for both frames escaped at worst, and what the escaping writes past its end.
  const std::size_t room = 2 * (stampSize_ + 1 + frame.size()) + 4 + kEscapeSlack;
  if (out_.size() - used_ < room) out_.resize(used_ + room);
  std::uint8_t* p = out_.data() + used_;
  *p++ = FEND;
  p = scans_.putKissEscaped(p, stamp_.data(), stampSize_);
  *p++ = FEND;
  *p++ = FEND;
  *p++ = 0x00;
  p = scans_.putKissEscaped(p, frame.data(), frame.size());
  *p++ = FEND;
  used_ = static_cast<std::size_t>(p - out_.data());
  handedStampTime_ = time;
  return used_ < kChunkBytes || Flush();
}

bool KissFeed::Flush() {
  const bool ok = used_ == 0 || reader_.Feed({out_.data(), used_});
  used_ = 0;
  return ok;
}

// The metadata record of `time` (type byte, "YYYY-MM-DD HH:MM:SS UTC") at
// `out`; returns its size. Most frames share the date of the one before,
// which is then not worked out again.
std::size_t KissFeed::StampRecord(std::int64_t time, std::uint8_t* out) {
  const std::int64_t day = time >= 0 ? time / 86400 : -1;
  DateTime date = dayDate_;
  if (day >= 0 && day == day_) {
    const auto second = static_cast<int>(time % 86400);
    date.hour = second / 3600;
    date.minute = second % 3600 / 60;
    date.second = second % 60;
  } else if (const std::optional<DateTime> known = UnixTimeToDate(static_cast<double>(time))) {
    date = *known;
    dayDate_ = date;
    day_ = day;
  } else {
    date = DateTime{};
  }
  char text[kDateTimeRoom];
  const auto size = static_cast<std::size_t>(PutDateTime(date, text) - text);
  out[0] = kMetadataType;
  std::memcpy(out + 1, text, size);
  std::memcpy(out + 1 + size, " UTC", 4);
  return 1 + size + 4;
}

}  // namespace qb2
