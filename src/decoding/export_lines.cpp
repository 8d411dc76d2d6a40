#include "decoding/export_lines.h"

#include <algorithm>
#include <cstring>

namespace qb2 {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

}  // namespace

std::size_t FirstNonEmptyLine(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && (bytes[i] == '\n' || bytes[i] == '\r')) ++i;
  return i;
}

std::size_t FindLineEndByte(const std::uint8_t* p, std::size_t from, std::size_t end) {
  const void* lf = std::memchr(p + from, '\n', end - from);
  const std::size_t lfAt = lf == nullptr ? end : static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - p);
  const void* cr = std::memchr(p + from, '\r', lfAt - from);
  return cr == nullptr ? lfAt : static_cast<std::size_t>(static_cast<const std::uint8_t*>(cr) - p);
}

std::optional<std::int64_t> LineTimes::Time(std::string_view text) {
  if (dateValid_ && std::memcmp(text.data(), time_, kStampTimeLength) == 0) return seconds_;
  std::optional<std::int64_t> seconds;
  if (dateValid_ && std::memcmp(text.data(), time_, kStampDateLength) == 0) {
    const int second = StampSecondOfDay(text);
    if (second < 0) return std::nullopt;
    seconds = dayStart_ + second;
  } else {
    seconds = StampUtcSeconds(text);
    if (!seconds) return std::nullopt;
    dayStart_ = *seconds - StampSecondOfDay(text);
    dateValid_ = true;
  }
  std::memcpy(time_, text.data(), kStampTimeLength);
  seconds_ = *seconds;
  return seconds;
}

LineReader::LineReader(FrameStore& store)
    : store_(store), scans_(Scans()), buffer_(kChunkBytes), decoded_(kChunkBytes / 2) {}

std::size_t LineReader::Read(ByteSource& source, std::string& error) {
  if (kept_ == buffer_.size()) {  // a line longer than the buffer
    buffer_.resize(2 * buffer_.size());
    decoded_.resize(buffer_.size() / 2);
  }
  const std::size_t n = source.Read(buffer_.data() + kept_, buffer_.size() - kept_, error);
  // The line kept holds no LF: it ends with the first among the new bytes
  // at the soonest, so a source that hands out a long line in small
  // pieces does not have it read anew each time.
  if (kept_ > 0 && std::memchr(buffer_.data() + kept_, '\n', n) == nullptr &&
      std::memchr(buffer_.data() + kept_, '\r', n) == nullptr) {
    kept_ += n;
    return n;
  }
  const std::size_t end = kept_ + n;
  std::size_t at = 0;
  for (std::size_t next; at < end && (next = Line(at, end, false)) != kIncomplete;) at = next;
  kept_ = end - at;
  std::memmove(buffer_.data(), buffer_.data() + at, kept_);
  return n;
}

void LineReader::Finish() {
  for (std::size_t at = 0; at < kept_;) at = Line(at, kept_, true);
  kept_ = 0;
}

// Reads the line at buffer_[at], the bytes up to `end` being there (and
// no more where `last`); returns where the next line starts, or
// kIncomplete where the line's end is not among them.
std::size_t LineReader::Line(std::size_t at, std::size_t end, bool last) {
  const std::uint8_t* const p = buffer_.data();
  // A time that parses holds no line end.
  std::optional<std::int64_t> time;
  if (end - at > kStampTimeLength + 1 && p[at + kStampTimeLength] == '|' &&
      (time = times_.Time({reinterpret_cast<const char*>(p + at), kStampTimeLength}))) {
    // The digits up to the first other character: "|", or the line's end
    // (LF, CR LF, the end of the file) close them; any other makes the line
    // one not understood.
    const std::size_t hexStart = at + kStampTimeLength + 1;
    const std::size_t digits = scans_.decodeHexRun(p + hexStart, end - hexStart, decoded_.data());
    const std::size_t stop = hexStart + digits;
    std::size_t lineEnd = 0;
    bool closed = true;
    if (stop == end) {
      if (!last) return kIncomplete;
      lineEnd = end;
    } else if (p[stop] == '\n') {
      lineEnd = stop;
    } else if (p[stop] == '\r') {
      if (stop + 1 == end && !last) return kIncomplete;  // an LF may follow
      lineEnd = stop + 1 < end && p[stop + 1] == '\n' ? stop + 1 : stop;
    } else {
      closed = p[stop] == '|';
      lineEnd = FindLineEnd(p, stop, end, last);
      if (lineEnd == kIncomplete) return kIncomplete;
    }
    if (closed && digits > 0 && digits % 2 == 0 && digits / 2 <= UINT32_MAX) {
      store_.Add(*time, {decoded_.data(), digits / 2});
    } else {
      ++notUnderstood_;
    }
    return lineEnd < end ? lineEnd + 1 : end;
  }
  const std::size_t lineEnd = FindLineEnd(p, at, end, last);
  if (lineEnd == kIncomplete) return kIncomplete;
  std::string_view text(reinterpret_cast<const char*>(p + at), lineEnd - at);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);  // of a CR LF
  if (!text.empty()) ++notUnderstood_;
  return lineEnd < end ? lineEnd + 1 : end;
}

// The last byte of the line end (LF, CR LF or CR) at or after `from`, or
// `end` for the last line of the file; kIncomplete where the line may go
// on past `end`. The fields after the frame are short, so a plain look at
// their first bytes comes first.
std::size_t LineReader::FindLineEnd(const std::uint8_t* p, std::size_t from, std::size_t end, bool last) {
  const std::size_t near = std::min(end, from + 32);
  std::size_t k = from;
  while (k < near && p[k] != '\n' && p[k] != '\r') ++k;
  if (k == near) k = FindLineEndByte(p, near, end);
  if (k == end) return last ? end : kIncomplete;
  if (p[k] == '\n') return k;
  if (k + 1 == end) return last ? k : kIncomplete;  // a CR: an LF may follow
  return p[k + 1] == '\n' ? k + 1 : k;
}

}  // namespace qb2
