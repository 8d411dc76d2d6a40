// The ground-station network's frame exports: one frame a line,
// "YYYY-MM-DD HH:MM:SS|HEXFRAME|..." (the time of reception in UTC, the AX.25
// frame as hex digits without flags or CRC, then fields such as the observer,
// which are not read). An adapter in front of the KISS reader: each line
// becomes a metadata record "YYYY-MM-DD HH:MM:SS UTC" and a data frame (type
// byte 0, then the frame's bytes), taken in ascending order of time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "decoding/kiss_reader.h"

namespace qb2 {

// Copies of one frame from other stations are left out within this many
// seconds after the copy taken.
inline constexpr std::int64_t kCopyWindowSeconds = 120;

// A source whose first bytes are read ahead, so that the file's kind can be
// told before the reading proper: Read hands out those bytes first.
class HeadSource : public ByteSource {
 public:
  // Reads ahead up to 64 KiB: less where the source ends first or the first
  // non-empty line is complete.
  explicit HeadSource(ByteSource& source);
  std::span<const std::uint8_t> Head() const { return {head_.get(), size_}; }
  std::size_t Read(std::uint8_t* out, std::size_t size, std::string& error) override;

 private:
  ByteSource& source_;
  std::unique_ptr<std::uint8_t[]> head_;
  std::size_t size_ = 0;
  std::size_t handedOut_ = 0;
  std::string error_;  // a read error met while reading ahead, told after the head
  bool ended_ = false;
};

// True when the first non-empty line of `head` begins
// "YYYY-MM-DD HH:MM:SS|" and one or more hex digits that end at a "|", at the
// line's end or at the end of `head`. Only the shape counts, not the values.
bool LooksLikeNetworkExport(std::span<const std::uint8_t> head);

// Loads a network export into `reader`: lines that do not parse (no time, bad
// or odd hex digits) are counted and skipped, the rest are taken in ascending
// order of time (lines of one time in the order of the file), and unless
// `keepCopies` a frame whose bytes equal those of a frame taken at most
// kCopyWindowSeconds earlier is counted and left out. `sizeHint` is the
// file's size where known (-1 otherwise). The result's bytesRead counts the
// file's bytes.
LoadResult LoadNetworkExport(KissReader& reader, ByteSource& source, const ReadProgress& progress, bool keepCopies,
                             std::int64_t sizeHint = -1);

// "12 lines not understood", "1 line not understood".
std::string LinesNotUnderstoodText(std::int64_t count);
// "87 copies from other stations left out", "1 copy from other stations left out".
std::string CopiesLeftOutText(std::int64_t count);

}  // namespace qb2
