// Reading the lines of a network export: line ends, the time at a line's
// start, and each line's frame decoded from its hex digits into a FrameStore.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/byte_scan.h"
#include "decoding/frame_store.h"
#include "decoding/kiss_reader.h"
#include "decoding/stamp_time.h"

namespace qb2 {

// Where the first non-empty line of `bytes` starts, or bytes.size() when all
// lines so far are empty. Lines end in LF, CR LF or CR alone.
std::size_t FirstNonEmptyLine(std::span<const std::uint8_t> bytes);

// The first line end (LF or CR) in p[from, end), or `end`.
std::size_t FindLineEndByte(const std::uint8_t* p, std::size_t from, std::size_t end);

// The time at the start of each line: StampUtcSeconds, of the text of the
// line before where it is the same (the lines of one second), and of its
// date where that is the same (the lines of one day).
class LineTimes {
 public:
  std::optional<std::int64_t> Time(std::string_view text);

 private:
  char time_[kStampTimeLength] = {};  // the last time read, valid with date_
  std::int64_t seconds_ = 0;
  bool dateValid_ = false;
  std::int64_t dayStart_ = 0;  // the seconds of 00:00:00 on the date of time_
};

// Reads the lines of the file into a FrameStore, a chunk at a time: LF,
// CR LF or CR alone, empty lines skipped, a line across two chunks included.
// A line of the usual shape is read in one pass over its digits, which
// decodes them where they stand. A line without a time and "|" at its start
// is one not understood.
class LineReader {
 public:
  explicit LineReader(FrameStore& store);

  // Fills the room after the bytes kept from the chunk before; 0 at the end.
  std::size_t Read(ByteSource& source, std::string& error);

  // The lines left: the last where the file does not end with a line end,
  // and all of a file whose lines the chunks never ended (CR alone).
  void Finish();

  std::int64_t NotUnderstood() const { return notUnderstood_; }

  // The shortest line that holds a frame: time, "|", two digits, line end.
  static constexpr std::size_t kShortestLine = kStampTimeLength + 4;

 private:
  static constexpr std::size_t kIncomplete = SIZE_MAX;

  std::size_t Line(std::size_t at, std::size_t end, bool last);
  static std::size_t FindLineEnd(const std::uint8_t* p, std::size_t from, std::size_t end, bool last);

  FrameStore& store_;
  const ByteScans& scans_;
  LineTimes times_;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> decoded_;  // a line's frame, before the store takes it
  std::size_t kept_ = 0;  // bytes of a line not yet complete, at the buffer's start
  std::int64_t notUnderstood_ = 0;
};

}  // namespace qb2
