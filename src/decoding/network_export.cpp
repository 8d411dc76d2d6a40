/*
 * Reads a network frame export in two passes. First the LineReader parses every line into a
 * FrameStore, with progress reported per chunk read. Then the entries are sorted and walked
 * through SortedFeed, which leaves copies out with CopyFilter and hands the rest through KissFeed
 * to the KissReader. HeadSource stands in front of both: it reads the first bytes ahead so that
 * LooksLikeNetworkExport can judge the first line, then replays them before the rest of the
 * source. A read error is handed to the reader only after the feed, so frames parsed before it
 * still reach the reader.
 */
#include "decoding/network_export.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "decoding/conversions.h"
#include "decoding/copy_filter.h"
#include "decoding/export_lines.h"
#include "decoding/frame_store.h"
#include "decoding/kiss_feed.h"

namespace qb2 {
namespace {

// The most read ahead; a first line longer than this is judged on its first 64 KiB, which
// LooksLikeNetworkExport accepts when the hex digits run to the end of the head.
constexpr std::size_t kHeadBytes = 64 * 1024;

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(std::uint8_t c) { return HexDigitValue(static_cast<char>(c)) >= 0; }

// Keeps the reader's counts so far but marks the load failed; Finish() is not called on this path.
LoadResult Cancelled(const KissReader& reader) {
  LoadResult r = reader.Result();
  r.ok = false;
  r.reason = "cancelled";
  return r;
}

// The frames in sorted order, each left out where it is a copy, the rest
// handed to the reader.
class SortedFeed {
 public:
  SortedFeed(KissReader& reader, const FrameStore& store, const ReadProgress& progress, bool keepCopies,
             std::int64_t fileBytes)
      : store_(store), copies_(store, kCopyWindowSeconds), feed_(reader), progress_(progress), keepCopies_(keepCopies),
        fileBytes_(fileBytes) {}

  // False where the load ends here: it failed, or was cancelled.
  bool Take(const Entry& e) {
    // Copies are counted but never fed; with keepCopies the filter is not asked at all.
    if (!keepCopies_ && copies_.IsCopy(e)) {
      ++copiesLeftOut_;
      return true;
    }
    // False from Put means the reader's load has failed.
    if (!feed_.Put(e.time, store_.Frame(e))) return false;
    // Progress is asked only every 4096 frames fed, copies not counted, always with the whole
    // file's byte count, since the file was fully read in the first pass.
    if (++sinceProgress_ == 4096) {
      sinceProgress_ = 0;
      if (progress_ && !progress_(fileBytes_)) {
        cancelled_ = true;
        return false;
      }
    }
    return true;
  }

  void Flush() { feed_.Flush(); }
  bool Cancelled() const { return cancelled_; }
  std::int64_t CopiesLeftOut() const { return copiesLeftOut_; }

 private:
  const FrameStore& store_;
  CopyFilter copies_;
  KissFeed feed_;
  const ReadProgress& progress_;
  bool keepCopies_;
  std::int64_t fileBytes_;
  std::int64_t copiesLeftOut_ = 0;
  std::int64_t sinceProgress_ = 0;
  bool cancelled_ = false;
};

}  // namespace

// Keeps reading while the chunks so far hold only empty lines, or a first line that starts with a
// digit and has no end yet; a first line starting with FEND stops it after one chunk.
HeadSource::HeadSource(ByteSource& source)
    : source_(source), head_(std::make_unique_for_overwrite<std::uint8_t[]>(kHeadBytes)) {
  while (size_ < kHeadBytes) {
    // A failing read leaves its reason in error_, to be told once the head is handed out.
    const std::size_t n = source_.Read(head_.get() + size_, kHeadBytes - size_, error_);
    if (n == 0) {
      ended_ = true;
      break;
    }
    size_ += n;
    const std::span<const std::uint8_t> head(head_.get(), size_);
    const std::size_t line = FirstNonEmptyLine(head);
    if (line < size_ && (!IsDigit(head[line]) || FindLineEndByte(head_.get(), line, size_) < size_)) {
      break;  // the first line is complete, or cannot have the shape
    }
  }
}

std::size_t HeadSource::Read(std::uint8_t* out, std::size_t size, std::string& error) {
  // The head bytes are replayed first, in pieces of at most `size`.
  if (handedOut_ < size_) {
    const std::size_t n = std::min(size, size_ - handedOut_);
    std::memcpy(out, head_.get() + handedOut_, n);
    handedOut_ += n;
    return n;
  }
  // A source that ended while reading ahead is not read again; error_ is empty after a clean end.
  if (ended_) {
    error = error_;
    return 0;
  }
  return source_.Read(out, size, error);
}

bool LooksLikeNetworkExport(std::span<const std::uint8_t> head) {
  const std::span<const std::uint8_t> line = head.subspan(FirstNonEmptyLine(head));
  constexpr std::string_view kShape = "0000-00-00 00:00:00|";
  // The shape is 20 characters, and a hex digit must follow it.
  if (line.size() < kShape.size() + 1) return false;
  for (std::size_t k = 0; k < kShape.size(); ++k) {
    // A '0' in the shape matches any digit and every other character must match exactly, so
    // "9999-99-99 99:99:99|" passes.
    if (kShape[k] == '0' ? !IsDigit(line[k]) : line[k] != static_cast<std::uint8_t>(kShape[k])) return false;
  }
  std::size_t k = kShape.size();
  if (!IsHexDigit(line[k])) return false;
  while (k < line.size() && IsHexDigit(line[k])) ++k;
  // For example "…|C0A1 x" fails: the hex run ends at a space.
  return k == line.size() || line[k] == '|' || line[k] == '\n' || line[k] == '\r';
}

LoadResult LoadNetworkExport(KissReader& reader, ByteSource& source, const ReadProgress& progress, bool keepCopies,
                             std::int64_t sizeHint) {
  FrameStore store(!keepCopies);
  store.Reserve(sizeHint, LineReader::kShortestLine);
  std::int64_t fileBytes = 0;
  std::string readError;
  LineReader lines(store);
  for (;;) {
    const std::size_t n = lines.Read(source, readError);
    if (n == 0) break;
    fileBytes += static_cast<std::int64_t>(n);
    if (progress && !progress(fileBytes)) return Cancelled(reader);
  }
  // A read error leaves the last line cut: it is not taken.
  if (readError.empty()) lines.Finish();
  const std::int64_t notUnderstood = lines.NotUnderstood();
  SortEntries(store.Entries());

  SortedFeed sorted(reader, store, progress, keepCopies, fileBytes);
  const Entry* const entries = store.Entries().begin();
  const std::size_t count = store.Entries().size();
  for (std::size_t i = 0; i < count; ++i) {
    // Sorted, the frames are met out of the order they are held in: their
    // memory is asked for some frames ahead.
    constexpr std::size_t kAhead = 8;
    if (i + kAhead < count) store.Prefetch(entries[i + kAhead]);
    if (!sorted.Take(entries[i])) break;
  }
  if (sorted.Cancelled()) return Cancelled(reader);
  // Flushed before ReadFailed and Finish, so frames still held by KissFeed reach the reader first.
  sorted.Flush();
  if (!readError.empty()) {
    // Only in skip mode is the position added, counted over the whole file's bytes.
    reader.ReadFailed(reader.Strict() ? readError : WithReadPosition(readError, fileBytes));
  }
  LoadResult r = reader.Finish();
  // The file's byte count replaces the reader's, which saw only the frames made from the lines.
  r.bytesRead = fileBytes;
  r.networkExport = true;
  r.linesNotUnderstood = notUnderstood;
  r.copiesLeftOut = sorted.CopiesLeftOut();
  return r;
}

std::string LinesNotUnderstoodText(std::int64_t count) {
  // Only exactly 1 takes the singular; 0 gives "0 lines not understood".
  return std::to_string(count) + (count == 1 ? " line not understood" : " lines not understood");
}

std::string CopiesLeftOutText(std::int64_t count) {
  return std::to_string(count) +
         (count == 1 ? " copy from other stations left out" : " copies from other stations left out");
}

}  // namespace qb2
