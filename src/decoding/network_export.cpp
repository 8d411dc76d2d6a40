#include "decoding/network_export.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

#include "analysis/stamp_time.h"
#include "decoding/conversions.h"
#include "decoding/kiss_protocol.h"

namespace qb2 {
namespace {

constexpr std::size_t kHeadBytes = 64 * 1024;
constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr std::size_t kTimeLength = 19;  // "YYYY-MM-DD HH:MM:SS"

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(std::uint8_t c) { return HexDigitValue(static_cast<char>(c)) >= 0; }

// The value of each byte as a hex digit, 0xFF for other bytes.
const std::array<std::uint8_t, 256> kHexValue = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const int v = HexDigitValue(static_cast<char>(c));
    t[static_cast<std::size_t>(c)] = v < 0 ? 0xFF : static_cast<std::uint8_t>(v);
  }
  return t;
}();

// Where the first non-empty line of `bytes` starts, or bytes.size() when all
// lines so far are empty. An empty line holds nothing or a lone CR.
std::size_t FirstNonEmptyLine(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] == '\n') {
      ++i;
    } else if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

// The frames of the lines understood, in the order of the file: each a 4-byte
// length and the bytes, one after another in one block of memory, so that a
// line costs its frame and 20 bytes, and no object of its own.
class FrameStore {
 public:
  struct Entry {
    std::int64_t time;     // seconds since 1970, UTC
    std::uint64_t offset;  // of its length in `bytes_`: also the order of the file
  };

  void Reserve(std::int64_t fileBytes) {
    // Pages of a reservation that are never written take no memory, so the
    // most a file of this size can need is reserved and nothing moves later.
    if (fileBytes <= 0) return;
    const auto size = static_cast<std::size_t>(fileBytes);
    Make(size / 2 + size / 5);
    entries_.reserve(size / (kTimeLength + 3) + 1);
  }

  // Adds the frame of `hex`; false (nothing added) where it is not an even
  // count of hex digits, or longer than a length field holds.
  bool Add(std::int64_t time, std::string_view hex) {
    const std::size_t size = hex.size() / 2;
    if (hex.size() % 2 != 0 || size > UINT32_MAX) return false;
    const std::uint64_t offset = used_;
    const auto length = static_cast<std::uint32_t>(size);
    if (capacity_ - used_ < sizeof length + size) Make(std::max(2 * capacity_, used_ + sizeof length + size));
    std::memcpy(bytes_.get() + offset, &length, sizeof length);
    std::uint8_t* out = bytes_.get() + offset + sizeof length;
    const auto* digits = reinterpret_cast<const std::uint8_t*>(hex.data());
    std::uint8_t bad = 0;
    for (std::size_t k = 0; k < size; ++k) {
      const std::uint8_t hi = kHexValue[digits[2 * k]];
      const std::uint8_t lo = kHexValue[digits[2 * k + 1]];
      bad |= static_cast<std::uint8_t>((hi | lo) & 0xF0);
      out[k] = static_cast<std::uint8_t>(hi << 4 | (lo & 0x0F));
    }
    if (bad != 0) return false;
    used_ += sizeof length + size;
    entries_.push_back({time, offset});
    return true;
  }

  // Ascending time; lines of one time keep the order of the file.
  void Sort() {
    auto before = [](const Entry& a, const Entry& b) { return a.time != b.time ? a.time < b.time : a.offset < b.offset; };
    // The exports list the newest first: then turning the list round and each
    // run of one time back is all the sorting there is to do.
    const bool newestFirst = std::is_sorted(entries_.begin(), entries_.end(),
                                            [](const Entry& a, const Entry& b) { return a.time > b.time; });
    if (!newestFirst) {
      std::sort(entries_.begin(), entries_.end(), before);
      return;
    }
    std::reverse(entries_.begin(), entries_.end());
    for (auto run = entries_.begin(); run != entries_.end();) {
      const auto end = std::find_if(run, entries_.end(), [run](const Entry& e) { return e.time != run->time; });
      std::reverse(run, end);
      run = end;
    }
  }

  const std::vector<Entry>& Entries() const { return entries_; }

  std::span<const std::uint8_t> Frame(std::uint64_t offset) const {
    std::uint32_t length = 0;
    std::memcpy(&length, bytes_.get() + offset, sizeof length);
    return {bytes_.get() + offset + sizeof length, length};
  }

 private:
  // A block of `capacity` bytes holding what was stored; never cleared first,
  // so pages never written take no memory.
  void Make(std::size_t capacity) {
    auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    if (used_ > 0) std::memcpy(bytes.get(), bytes_.get(), used_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
  }

  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
  std::vector<Entry> entries_;
};

// Parses one line into `store`; false where it is not understood.
bool ParseLine(std::string_view line, FrameStore& store) {
  if (line.size() < kTimeLength + 1 || line[kTimeLength] != '|') return false;
  const std::optional<std::int64_t> time = StampUtcSeconds(line.substr(0, kTimeLength));
  if (!time) return false;
  std::string_view hex = line.substr(kTimeLength + 1);
  hex = hex.substr(0, hex.find('|'));
  return !hex.empty() && store.Add(*time, hex);
}

// Splits the file into lines, LF or CR LF, a line across two chunks included.
class LineSplitter {
 public:
  template <typename OnLine>
  void Feed(std::span<const std::uint8_t> bytes, OnLine&& onLine) {
    const char* p = reinterpret_cast<const char*>(bytes.data());
    std::size_t start = 0;
    for (;;) {
      const void* lf = std::memchr(p + start, '\n', bytes.size() - start);
      if (lf == nullptr) break;
      const auto end = static_cast<std::size_t>(static_cast<const char*>(lf) - p);
      if (carry_.empty()) {
        Line(std::string_view(p + start, end - start), onLine);
      } else {
        carry_.append(p + start, end - start);
        Line(carry_, onLine);
        carry_.clear();
      }
      start = end + 1;
    }
    carry_.append(p + start, bytes.size() - start);
  }

  // The last line, where the file does not end with a line end.
  template <typename OnLine>
  void Finish(OnLine&& onLine) {
    if (!carry_.empty()) Line(carry_, onLine);
    carry_.clear();
  }

 private:
  template <typename OnLine>
  static void Line(std::string_view line, OnLine& onLine) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) onLine(line);
  }

  std::string carry_;
};

// Which frames are copies: a frame equal to one taken at most
// kCopyWindowSeconds earlier. Holds the frames taken within that window, by
// hash in an open-addressed table (no allocation per frame).
class CopyFilter {
 public:
  explicit CopyFilter(const FrameStore& store) : store_(store), slots_(64) {}

  // Whether the frame at `offset`, of time `time` (never earlier than the one
  // before), is a copy; a frame that is not is taken.
  bool IsCopy(std::int64_t time, std::uint64_t offset) {
    while (!window_.empty() && window_.front().time < time - kCopyWindowSeconds) {
      Erase(window_.front());
      window_.pop_front();
    }
    const std::span<const std::uint8_t> frame = store_.Frame(offset);
    const std::uint64_t hash = Hash(frame) | 1;  // 0 marks a free slot
    for (std::size_t i = hash & Mask(); slots_[i].hash != 0; i = (i + 1) & Mask()) {
      if (slots_[i].hash != hash) continue;
      const std::span<const std::uint8_t> other = store_.Frame(slots_[i].offset);
      if (std::equal(frame.begin(), frame.end(), other.begin(), other.end())) return true;
    }
    if (2 * (window_.size() + 1) > slots_.size()) Grow();
    Insert({hash, offset});
    window_.push_back({time, hash, offset});
    return false;
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t offset = 0;
  };
  struct Taken {
    std::int64_t time;
    std::uint64_t hash;
    std::uint64_t offset;
  };

  static std::uint64_t Hash(std::span<const std::uint8_t> frame) {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
  }
  std::size_t Mask() const { return slots_.size() - 1; }

  void Insert(const Slot& slot) {
    std::size_t i = slot.hash & Mask();
    while (slots_[i].hash != 0) i = (i + 1) & Mask();
    slots_[i] = slot;
  }

  void Grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.hash != 0) Insert(slot);
    }
  }

  // Removes the slot of `t`, moving later slots of its probe run back so that
  // no run is broken.
  void Erase(const Taken& t) {
    std::size_t i = t.hash & Mask();
    while (!(slots_[i].hash == t.hash && slots_[i].offset == t.offset)) i = (i + 1) & Mask();
    for (std::size_t j = (i + 1) & Mask(); slots_[j].hash != 0; j = (j + 1) & Mask()) {
      const std::size_t home = slots_[j].hash & Mask();
      // Slot j may fill the hole at i when its home is not within (i, j].
      const bool homeBetween = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (!homeBetween) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = Slot{};
  }

  const FrameStore& store_;
  std::deque<Taken> window_;
  std::vector<Slot> slots_;  // a power of two, at most half full
};

// Hands the KISS bytes of the frames to the reader a chunk at a time.
class KissFeed {
 public:
  explicit KissFeed(KissReader& reader) : reader_(reader) { out_.reserve(kChunkBytes + 1024); }

  // A metadata record with the stamp of `time`, then the data frame.
  bool Put(std::int64_t time, std::span<const std::uint8_t> frame) {
    if (time != stampTime_) {
      const std::optional<DateTime> date = UnixTimeToDate(static_cast<double>(time));
      stamp_.assign(1, kMetadataType);
      const std::string text = FormatDateTime(date.value_or(DateTime{})) + " UTC";
      stamp_.insert(stamp_.end(), text.begin(), text.end());
      stampTime_ = time;
    }
    AppendKissFrame(out_, stamp_);
    AppendKissFrame(out_, 0x00, frame);  // a data frame: KISS type byte 0, then the bytes
    return out_.size() < kChunkBytes || Flush();
  }

  bool Flush() {
    const bool ok = out_.empty() || reader_.Feed(out_);
    out_.clear();
    return ok;
  }

 private:
  KissReader& reader_;
  std::vector<std::uint8_t> out_;
  std::vector<std::uint8_t> stamp_;
  std::int64_t stampTime_ = INT64_MIN;
};

LoadResult Cancelled(const KissReader& reader) {
  LoadResult r = reader.Result();
  r.ok = false;
  r.reason = "cancelled";
  return r;
}

}  // namespace

HeadSource::HeadSource(ByteSource& source)
    : source_(source), head_(std::make_unique_for_overwrite<std::uint8_t[]>(kHeadBytes)) {
  while (size_ < kHeadBytes) {
    const std::size_t n = source_.Read(head_.get() + size_, kHeadBytes - size_, error_);
    if (n == 0) {
      ended_ = true;
      break;
    }
    size_ += n;
    const std::span<const std::uint8_t> head(head_.get(), size_);
    const std::size_t line = FirstNonEmptyLine(head);
    if (line < size_ && (!IsDigit(head[line]) || std::memchr(head_.get() + line, '\n', size_ - line) != nullptr)) {
      break;  // the first line is complete, or cannot have the shape
    }
  }
}

std::size_t HeadSource::Read(std::uint8_t* out, std::size_t size, std::string& error) {
  if (handedOut_ < size_) {
    const std::size_t n = std::min(size, size_ - handedOut_);
    std::memcpy(out, head_.get() + handedOut_, n);
    handedOut_ += n;
    return n;
  }
  if (ended_) {
    error = error_;
    return 0;
  }
  return source_.Read(out, size, error);
}

bool LooksLikeNetworkExport(std::span<const std::uint8_t> head) {
  const std::span<const std::uint8_t> line = head.subspan(FirstNonEmptyLine(head));
  constexpr std::string_view kShape = "0000-00-00 00:00:00|";
  if (line.size() < kShape.size() + 1) return false;
  for (std::size_t k = 0; k < kShape.size(); ++k) {
    if (kShape[k] == '0' ? !IsDigit(line[k]) : line[k] != static_cast<std::uint8_t>(kShape[k])) return false;
  }
  std::size_t k = kShape.size();
  if (!IsHexDigit(line[k])) return false;
  while (k < line.size() && IsHexDigit(line[k])) ++k;
  return k == line.size() || line[k] == '|' || line[k] == '\n' || line[k] == '\r';
}

LoadResult LoadNetworkExport(KissReader& reader, ByteSource& source, const ReadProgress& progress, bool keepCopies,
                             std::int64_t sizeHint) {
  FrameStore store;
  store.Reserve(sizeHint);
  std::int64_t notUnderstood = 0;
  std::int64_t fileBytes = 0;
  std::string readError;
  {
    LineSplitter lines;
    auto onLine = [&](std::string_view line) {
      if (!ParseLine(line, store)) ++notUnderstood;
    };
    auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(kChunkBytes);
    for (;;) {
      const std::size_t n = source.Read(chunk.get(), kChunkBytes, readError);
      if (n == 0) break;
      fileBytes += static_cast<std::int64_t>(n);
      lines.Feed({chunk.get(), n}, onLine);
      if (progress && !progress(fileBytes)) return Cancelled(reader);
    }
    // A read error leaves the last line cut: it is not taken.
    if (readError.empty()) lines.Finish(onLine);
  }
  store.Sort();

  CopyFilter copies(store);
  std::int64_t copiesLeftOut = 0;
  KissFeed feed(reader);
  std::int64_t sinceProgress = 0;
  for (const FrameStore::Entry& e : store.Entries()) {
    if (!keepCopies && copies.IsCopy(e.time, e.offset)) {
      ++copiesLeftOut;
      continue;
    }
    if (!feed.Put(e.time, store.Frame(e.offset))) break;
    if (++sinceProgress == 4096) {
      sinceProgress = 0;
      if (progress && !progress(fileBytes)) return Cancelled(reader);
    }
  }
  feed.Flush();
  if (!readError.empty()) {
    reader.ReadFailed(reader.Strict() ? readError : WithReadPosition(readError, fileBytes));
  }
  LoadResult r = reader.Finish();
  r.bytesRead = fileBytes;
  r.networkExport = true;
  r.linesNotUnderstood = notUnderstood;
  r.copiesLeftOut = copiesLeftOut;
  return r;
}

std::string LinesNotUnderstoodText(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " line not understood" : " lines not understood");
}

std::string CopiesLeftOutText(std::int64_t count) {
  return std::to_string(count) +
         (count == 1 ? " copy from other stations left out" : " copies from other stations left out");
}

}  // namespace qb2
