#include "decoding/network_export.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>
#include <vector>

#include "decoding/stamp_time.h"
#include "decoding/conversions.h"
#include "decoding/kiss_protocol.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qb2 {
namespace {

constexpr std::size_t kHeadBytes = 64 * 1024;
constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr std::size_t kTimeLength = 19;  // "YYYY-MM-DD HH:MM:SS"

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(std::uint8_t c) { return HexDigitValue(static_cast<char>(c)) >= 0; }

// Where the first non-empty line of `bytes` starts, or bytes.size() when all
// lines so far are empty. Lines end in LF, CR LF or CR alone.
std::size_t FirstNonEmptyLine(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && (bytes[i] == '\n' || bytes[i] == '\r')) ++i;
  return i;
}

// The first line end (LF or CR) in p[from, end), or `end`.
std::size_t FindLineEndByte(const std::uint8_t* p, std::size_t from, std::size_t end) {
  const void* lf = std::memchr(p + from, '\n', end - from);
  const std::size_t lfAt = lf == nullptr ? end : static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - p);
  const void* cr = std::memchr(p + from, '\r', lfAt - from);
  return cr == nullptr ? lfAt : static_cast<std::size_t>(static_cast<const std::uint8_t*>(cr) - p);
}

// Memory for a block that is never cleared: the system gives its pages as
// they are first written, in huge pages where it offers them, so that
// filling 50 MiB takes some 25 page faults instead of some 13,000 (a fault
// costs microseconds).
class LargeBlock {
 public:
  LargeBlock() = default;
  explicit LargeBlock(std::size_t size) {
    if (size == 0) return;
#if defined(__linux__)
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    const std::size_t length = size + kHugePage;
    void* map = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    map_ = map;
    length_ = length;
    const auto at = (reinterpret_cast<std::uintptr_t>(map) + kHugePage - 1) & ~(kHugePage - 1);
    data_ = reinterpret_cast<std::uint8_t*>(at);
    ::madvise(data_, size, MADV_HUGEPAGE);  // a hint: without it the block works the same
#else
    owned_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    data_ = owned_.get();
#endif
  }
  ~LargeBlock() {
#if defined(__linux__)
    if (map_ != nullptr) ::munmap(map_, length_);
#endif
  }
  LargeBlock(LargeBlock&& other) noexcept { *this = std::move(other); }
  LargeBlock& operator=(LargeBlock&& other) noexcept {
    std::swap(map_, other.map_);
    std::swap(length_, other.length_);
    std::swap(owned_, other.owned_);
    std::swap(data_, other.data_);
    return *this;
  }

  std::uint8_t* Data() const { return data_; }

 private:
  void* map_ = nullptr;
  std::size_t length_ = 0;
  std::unique_ptr<std::uint8_t[]> owned_;
  std::uint8_t* data_ = nullptr;
};

// Equal frames hash alike, which is all that counts (a collision costs a
// compare). Two lanes of 8 bytes take each block of 16 bytes, the last
// bytes and the length are mixed in at the end: so the blocks can be taken
// as the digits are decoded (DecodeHexRun), and the rest later.
class FrameHasher {
 public:
  void Block(std::uint64_t first, std::uint64_t second) {
    a_ = std::rotl((a_ ^ first) * kOdd0, 29);
    b_ = std::rotl((b_ ^ second) * kOdd1, 31);
  }

  // The hash of a frame of `size` bytes whose blocks before `rest` were
  // taken; `rest` holds the others, fewer than 16 or more.
  std::uint64_t Finish(const std::uint8_t* rest, std::size_t restSize, std::size_t size) {
    for (; restSize >= 16; rest += 16, restSize -= 16) Block(Word(rest), Word(rest + 8));
    // The last bytes read as the word that ends the frame, the bytes before
    // them shifted out, where the frame is that long.
    const std::uint8_t* const end = rest + restSize;
    if (restSize > 8) {
      Block(Word(rest), Word(end - 8) >> (8 * (16 - restSize)));
    } else if (restSize > 0) {
      Block(size >= 8 ? Word(end - 8) >> (8 * (8 - restSize)) : Word(rest, restSize), 0);
    }
    std::uint64_t h = a_ ^ std::rotl(b_, 17) ^ (size * kOdd2);
    h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDULL;
    h = (h ^ (h >> 33)) * 0xC4CEB9FE1A85EC53ULL;
    return h ^ (h >> 33);
  }

 private:
  static constexpr std::uint64_t kOdd0 = 0x9E3779B97F4A7C15ULL;
  static constexpr std::uint64_t kOdd1 = 0xC2B2AE3D27D4EB4FULL;
  static constexpr std::uint64_t kOdd2 = 0x165667B19E3779F9ULL;

  static std::uint64_t Word(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  }
  static std::uint64_t Word(const std::uint8_t* p, std::size_t size) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, size);
    return w;
  }

  std::uint64_t a_ = kOdd0;
  std::uint64_t b_ = kOdd1;
};

#if defined(__x86_64__)
// DecodeHexRun's first steps where the processor has AVX2: 32 digits a step.
__attribute__((target("avx2"))) std::size_t DecodeHexRunAvx2(const std::uint8_t* digits, std::size_t size,
                                                             std::uint8_t* out, FrameHasher& hasher) {
  const __m256i nine = _mm256_set1_epi8(9);
  const __m256i five = _mm256_set1_epi8(5);
  const __m256i caseBit = _mm256_set1_epi8(0x20);
  const __m256i digitZero = _mm256_set1_epi8('0');
  const __m256i letterA = _mm256_set1_epi8('a');
  const __m256i ten = _mm256_set1_epi8(10);
  const __m256i lowByte = _mm256_set1_epi16(0x00FF);
  std::size_t k = 0;
  for (; k + 32 <= size; k += 32) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(digits + k));
    const __m256i d = _mm256_sub_epi8(c, digitZero);
    const __m256i l = _mm256_sub_epi8(_mm256_or_si256(c, caseBit), letterA);
    const __m256i isDigit = _mm256_cmpeq_epi8(_mm256_min_epu8(d, nine), d);
    const __m256i isLetter = _mm256_cmpeq_epi8(_mm256_min_epu8(l, five), l);
    if (_mm256_movemask_epi8(_mm256_or_si256(isDigit, isLetter)) != -1) break;
    const __m256i v =
        _mm256_or_si256(_mm256_and_si256(isDigit, d), _mm256_andnot_si256(isDigit, _mm256_add_epi8(l, ten)));
    const __m256i pairs = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(v, lowByte), 4), _mm256_srli_epi16(v, 8));
    // Packing works within each 128-bit half: bytes 0-7 and 16-23 hold the result.
    const __m256i packed = _mm256_packus_epi16(pairs, _mm256_setzero_si256());
    const __m128i first = _mm256_castsi256_si128(packed);
    const __m128i second = _mm256_extracti128_si256(packed, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k / 2), first);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k / 2 + 8), second);
    hasher.Block(static_cast<std::uint64_t>(_mm_cvtsi128_si64(first)),
                 static_cast<std::uint64_t>(_mm_cvtsi128_si64(second)));
  }
  return k;
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

// Decodes the hex digits at the start of digits[0..size) to `out`, a pair
// to a byte, up to the first character that is no hex digit or the end;
// returns how many digits there were (the last of an odd count not decoded).
// The first `hashed` bytes are handed to `hasher` in blocks of 16.
std::size_t DecodeHexRun(const std::uint8_t* digits, std::size_t size, std::uint8_t* out, FrameHasher& hasher,
                         std::size_t& hashed) {
  std::size_t k = 0;
#if defined(__x86_64__)
  if (kHasAvx2) k = DecodeHexRunAvx2(digits, size, out, hasher);
#endif
  hashed = k / 2;
#if defined(__x86_64__)
  // 16 digits a step, up to the step that holds another character.
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i five = _mm_set1_epi8(5);
  const __m128i caseBit = _mm_set1_epi8(0x20);
  const __m128i digitZero = _mm_set1_epi8('0');
  const __m128i letterA = _mm_set1_epi8('a');
  const __m128i ten = _mm_set1_epi8(10);
  const __m128i lowByte = _mm_set1_epi16(0x00FF);
  for (; k + 16 <= size; k += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + k));
    const __m128i d = _mm_sub_epi8(c, digitZero);
    const __m128i l = _mm_sub_epi8(_mm_or_si128(c, caseBit), letterA);
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d);
    const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(l, five), l);
    if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xFFFF) break;
    const __m128i v = _mm_or_si128(_mm_and_si128(isDigit, d), _mm_andnot_si128(isDigit, _mm_add_epi8(l, ten)));
    const __m128i pairs = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, lowByte), 4), _mm_srli_epi16(v, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k / 2), _mm_packus_epi16(pairs, _mm_setzero_si128()));
  }
#endif
  for (; k + 1 < size; k += 2) {
    const std::uint8_t hi = kHexDigitValues[digits[k]];
    const std::uint8_t lo = kHexDigitValues[digits[k + 1]];
    if (((hi | lo) & 0xF0) != 0) break;
    out[k / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  if (k < size && kHexDigitValues[digits[k]] <= 0x0F) ++k;
  return k;
}

// A list of plain values in a LargeBlock, grown by doubling where no size
// was reserved.
template <typename T>
class LargeList {
 public:
  void Reserve(std::size_t count) {
    if (count <= capacity_) return;
    LargeBlock block(count * sizeof(T));
    if (size_ > 0) std::memcpy(block.Data(), block_.Data(), size_ * sizeof(T));
    block_ = std::move(block);
    capacity_ = count;
  }
  void PushBack(const T& value) {
    if (size_ == capacity_) Reserve(std::max<std::size_t>(1024, 2 * capacity_));
    std::memcpy(block_.Data() + size_ * sizeof(T), &value, sizeof(T));
    ++size_;
  }
  T* begin() const { return reinterpret_cast<T*>(block_.Data()); }
  T* end() const { return begin() + size_; }
  std::size_t size() const { return size_; }

 private:
  static_assert(std::is_trivially_copyable_v<T>);
  LargeBlock block_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A frame's place in the sorted order: its time, and where its bytes are in
// the FrameStore, which also tells the order of the file.
struct Entry {
  std::int64_t time;     // seconds since 1970, UTC
  std::uint64_t offset;
  std::uint32_t size;    // of the frame, in bytes
  std::uint32_t hash;    // the low half of the frame's FrameHasher hash, taken while the frame is at hand; 0 where copies stay
};

// Ascending time; lines of one time keep the order of the file.
void SortEntries(LargeList<Entry>& entries) {
  auto before = [](const Entry& a, const Entry& b) { return a.time != b.time ? a.time < b.time : a.offset < b.offset; };
  // The exports list the newest first: then turning the list round and each
  // run of one time back is all the sorting there is to do.
  const bool newestFirst = std::is_sorted(entries.begin(), entries.end(),
                                          [](const Entry& a, const Entry& b) { return a.time > b.time; });
  if (!newestFirst) {
    std::sort(entries.begin(), entries.end(), before);
    return;
  }
  std::reverse(entries.begin(), entries.end());
  for (auto run = entries.begin(); run != entries.end();) {
    const auto end = std::find_if(run, entries.end(), [run](const Entry& e) { return e.time != run->time; });
    std::reverse(run, end);
    run = end;
  }
}

// The frames of the lines understood, decoded as they are read, in the order
// of the file, one after another in one block of memory, so that a line costs
// its frame and an entry, and no object of its own.
class FrameStore {
 public:
  // `hashed`: each frame's hash is wanted (copies are looked for).
  explicit FrameStore(bool hashed) : hashed_(hashed) {}

  void Reserve(std::int64_t fileBytes) {
    // Pages of a reservation that are never written take no memory, so the
    // most a file of this size can need is reserved and nothing moves later.
    if (fileBytes <= 0) return;
    const auto size = static_cast<std::size_t>(fileBytes);
    Make(size / 2);
    entries_.Reserve(size / (kTimeLength + 4) + 1);  // time, "|", two digits, line end
  }

  // Adds `frame`, of at most UINT32_MAX bytes, whose first `hashed` bytes
  // `hasher` has taken.
  void Add(std::int64_t time, std::span<const std::uint8_t> frame, FrameHasher& hasher, std::size_t hashed) {
    std::memcpy(Room(frame.size()), frame.data(), frame.size());
    const auto hash =
        hashed_ ? static_cast<std::uint32_t>(hasher.Finish(frame.data() + hashed, frame.size() - hashed, frame.size()))
                : 0;
    Commit(time, frame.size(), hash);
  }

  LargeList<Entry>& Entries() { return entries_; }

  std::span<const std::uint8_t> Frame(const Entry& e) const {
    return {bytes_.Data() + capacity_ - e.offset, e.size};
  }

  void Prefetch(const Entry& e) const {
    // A frame of telemetry spans three or four lines of the cache.
    const std::uint8_t* frame = bytes_.Data() + capacity_ - e.offset;
    for (std::size_t at = 0; at < e.size + 64; at += 64) __builtin_prefetch(frame + std::min<std::size_t>(at, e.size));
  }

 private:
  // The frames are held from the block's end down, each below the one
  // before, so that the newest-first exports, taken the other way round,
  // are read upwards through memory, as the processor reads ahead best. An
  // entry's offset counts from the block's end, and stays when it grows.

  // Where the next frame's `size` bytes go.
  std::uint8_t* Room(std::size_t size) {
    if (capacity_ - used_ < size) Make(std::max(2 * capacity_, used_ + size));
    return bytes_.Data() + capacity_ - used_ - size;
  }

  // Keeps the `size` bytes written at Room() as the next frame.
  void Commit(std::int64_t time, std::size_t size, std::uint32_t hash) {
    used_ += size;
    entries_.PushBack({time, used_, static_cast<std::uint32_t>(size), hash});
  }

  // A block of `capacity` bytes holding what was stored at its end; never
  // cleared first, so pages never written take no memory.
  void Make(std::size_t capacity) {
    LargeBlock bytes(capacity);
    if (used_ > 0) std::memcpy(bytes.Data() + capacity - used_, bytes_.Data() + capacity_ - used_, used_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
  }

  bool hashed_;
  LargeBlock bytes_;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
  LargeList<Entry> entries_;
};

// The time at the start of each line.
class LineTimes {
 public:
  // StampUtcSeconds(text), of the text of the line before where it is the
  // same (the lines of one second).
  std::optional<std::int64_t> Time(std::string_view text) {
    if (dateValid_ && std::memcmp(text.data(), time_, kTimeLength) == 0) return seconds_;
    const std::optional<std::int64_t> seconds = DayTime(text);
    if (seconds) {
      std::memcpy(time_, text.data(), kTimeLength);
      seconds_ = *seconds;
    }
    return seconds;
  }

 private:
  // The lines of one day share their date, whose day is then taken from the
  // line before, and only the time of day is read.
  std::optional<std::int64_t> DayTime(std::string_view text) {
    if (dateValid_ && text.substr(0, kDateLength) == std::string_view(date_, kDateLength)) {
      const int hour = TwoDigits(text, 11);
      const int minute = TwoDigits(text, 14);
      const int second = TwoDigits(text, 17);
      if (text[13] == ':' && text[16] == ':' && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 &&
          second >= 0 && second <= 59) {
        return dayStart_ + hour * 3600 + minute * 60 + second;
      }
      return std::nullopt;
    }
    const std::optional<std::int64_t> time = StampUtcSeconds(text);
    if (time) {
      std::memcpy(date_, text.data(), kDateLength);
      dayStart_ = *time - (TwoDigits(text, 11) * 3600 + TwoDigits(text, 14) * 60 + TwoDigits(text, 17));
      dateValid_ = true;
    }
    return time;
  }

  static constexpr std::size_t kDateLength = 11;  // "YYYY-MM-DD "

  // The value of the two decimal digits at text[at], or -1.
  static int TwoDigits(std::string_view text, std::size_t at) {
    const auto a = static_cast<unsigned>(text[at] - '0');
    const auto b = static_cast<unsigned>(text[at + 1] - '0');
    return a <= 9 && b <= 9 ? static_cast<int>(a * 10 + b) : -1;
  }

  char time_[kTimeLength] = {};  // the last time read, valid with date_
  std::int64_t seconds_ = 0;
  char date_[kDateLength] = {};
  bool dateValid_ = false;
  std::int64_t dayStart_ = 0;  // the seconds of 00:00:00 on date_
};

// Reads the lines of the file into a FrameStore, a chunk at a time: LF,
// CR LF or CR alone, empty lines skipped, a line across two chunks included. A line of
// the usual shape is read in one pass over its digits, which decodes them
// where they stand. A line without a time and "|" at its start is one not
// understood.
class LineReader {
 public:
  explicit LineReader(FrameStore& store) : store_(store), buffer_(kChunkBytes), decoded_(kChunkBytes / 2) {}

  // Fills the room after the bytes kept from the chunk before; 0 at the end.
  std::size_t Read(ByteSource& source, std::string& error) {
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

  // The lines left: the last where the file does not end with a line end,
  // and all of a file whose lines the chunks never ended (CR alone).
  void Finish() {
    for (std::size_t at = 0; at < kept_;) at = Line(at, kept_, true);
    kept_ = 0;
  }

  std::int64_t NotUnderstood() const { return notUnderstood_; }

 private:
  static constexpr std::size_t kIncomplete = SIZE_MAX;

  // Reads the line at buffer_[at], the bytes up to `end` being there (and
  // no more where `last`); returns where the next line starts, or
  // kIncomplete where the line's end is not among them.
  std::size_t Line(std::size_t at, std::size_t end, bool last) {
    const std::uint8_t* const p = buffer_.data();
    // A time that parses holds no line end.
    std::optional<std::int64_t> time;
    if (end - at > kTimeLength + 1 && p[at + kTimeLength] == '|' &&
        (time = times_.Time({reinterpret_cast<const char*>(p + at), kTimeLength}))) {
      // The digits up to the first other character: "|", or the line's end
      // (LF, CR LF, the end of the file) close them; any other makes the line
      // one not understood.
      const std::size_t hexStart = at + kTimeLength + 1;
      FrameHasher hasher;
      std::size_t hashed = 0;
      const std::size_t digits = DecodeHexRun(p + hexStart, end - hexStart, decoded_.data(), hasher, hashed);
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
        store_.Add(*time, {decoded_.data(), digits / 2}, hasher, hashed);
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
  static std::size_t FindLineEnd(const std::uint8_t* p, std::size_t from, std::size_t end, bool last) {
    const std::size_t near = std::min(end, from + 32);
    std::size_t k = from;
    while (k < near && p[k] != '\n' && p[k] != '\r') ++k;
    if (k == near) k = FindLineEndByte(p, near, end);
    if (k == end) return last ? end : kIncomplete;
    if (p[k] == '\n') return k;
    if (k + 1 == end) return last ? k : kIncomplete;  // a CR: an LF may follow
    return p[k + 1] == '\n' ? k + 1 : k;
  }

  FrameStore& store_;
  LineTimes times_;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> decoded_;  // a line's frame, before the store takes it
  std::size_t kept_ = 0;  // bytes of a line not yet complete, at the buffer's start
  std::int64_t notUnderstood_ = 0;
};

// Which frames are copies: a frame equal to one taken at most
// kCopyWindowSeconds earlier. The frames taken are found by hash in two
// open-addressed tables (no allocation per frame): those of the present span
// of kCopyWindowSeconds and those of the span before. Once the present span
// is over, the older table, whose frames have all left the window, is cleared
// and becomes the present one.
class CopyFilter {
 public:
  explicit CopyFilter(const FrameStore& store) : store_(store) {}

  // Whether the frame of `e` (never earlier than the one before) is a copy;
  // a frame that is not is taken.
  bool IsCopy(const Entry& e) {
    const std::int64_t oldest = e.time - kCopyWindowSeconds;  // frames taken before have left the window
    if (!presentEmpty_ && presentStart_ < oldest) {
      // Every frame of the span before is older than the present span.
      std::swap(before_, present_);
      present_.Clear();
      presentEmpty_ = true;
    }
    const std::uint32_t tag = e.hash | 1;  // 0 marks a free slot
    if (Holds(before_, tag, e, oldest) || Holds(present_, tag, e, oldest)) return true;
    if (presentEmpty_) {
      presentStart_ = e.time;
      presentEmpty_ = false;
    }
    present_.Insert(tag, &e);
    return false;
  }

 private:
  // The hashes in one array and the entries in another, so that looking
  // through the hashes touches little memory.
  struct Table {
    // A power of two, at most an eighth used: a look mostly meets a free
    // slot first, which the processor comes to expect.
    std::vector<std::uint32_t> tags = std::vector<std::uint32_t>(256);
    std::vector<const Entry*> entries = std::vector<const Entry*>(256);
    std::size_t used = 0;

    std::size_t Mask() const { return tags.size() - 1; }

    void Insert(std::uint32_t tag, const Entry* entry) {
      if (8 * (used + 1) > tags.size()) Grow();
      std::size_t i = tag & Mask();
      while (tags[i] != 0) i = (i + 1) & Mask();
      tags[i] = tag;
      entries[i] = entry;
      ++used;
    }

    void Grow() {
      Table bigger;
      bigger.tags.assign(2 * tags.size(), 0);
      bigger.entries.assign(2 * tags.size(), nullptr);
      for (std::size_t i = 0; i < tags.size(); ++i) {
        if (tags[i] != 0) bigger.Insert(tags[i], entries[i]);
      }
      *this = std::move(bigger);
    }

    void Clear() {
      std::fill(tags.begin(), tags.end(), 0);
      used = 0;
    }
  };

  // Whether `table` holds a frame equal to that of `e`, taken at `oldest` or later.
  bool Holds(const Table& table, std::uint32_t tag, const Entry& e, std::int64_t oldest) const {
    const std::size_t mask = table.Mask();
    for (std::size_t i = tag & mask; table.tags[i] != 0; i = (i + 1) & mask) {
      if (table.tags[i] != tag) continue;
      const Entry& other = *table.entries[i];
      if (other.time < oldest) continue;
      const std::span<const std::uint8_t> a = store_.Frame(e);
      const std::span<const std::uint8_t> b = store_.Frame(other);
      if (std::equal(a.begin(), a.end(), b.begin(), b.end())) return true;
    }
    return false;
  }

  const FrameStore& store_;
  Table present_;
  Table before_;
  std::int64_t presentStart_ = 0;  // the time of the present span's first frame
  bool presentEmpty_ = true;
};


// Writes `bytes` KISS-escaped at `out`, which has room for twice as many and
// 16 more; returns the end.
std::uint8_t* PutEscaped(std::uint8_t* out, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
#if defined(__x86_64__)
  // Runs without FEND and FESC, 16 bytes a step.
  const __m128i fend = _mm_set1_epi8(static_cast<char>(FEND));
  const __m128i fesc = _mm_set1_epi8(static_cast<char>(FESC));
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    const int special = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, fend), _mm_cmpeq_epi8(v, fesc)));
    if (special == 0) {
      p += 16;
      out += 16;
      continue;
    }
    const int plain = std::countr_zero(static_cast<unsigned>(special));
    p += plain;
    out += plain;
    *out++ = FESC;
    *out++ = *p++ == FEND ? TFEND : TFESC;
  }
#endif
  for (; p < end; ++p) {
    if (*p == FEND || *p == FESC) {
      *out++ = FESC;
      *out++ = *p == FEND ? TFEND : TFESC;
    } else {
      *out++ = *p;
    }
  }
  return out;
}

// Hands each frame, after the metadata record of its time, to the reader:
// whole where it fits the reader's buffer, otherwise as KISS bytes, a chunk at
// a time, which the reader reads by the full rules.
class KissFeed {
 public:
  explicit KissFeed(KissReader& reader) : reader_(reader) {}

  // A metadata record with the stamp of `time`, then the data frame.
  bool Put(std::int64_t time, std::span<const std::uint8_t> frame) {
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
    // Room for both frames escaped at worst, and what PutEscaped writes past its end.
    const std::size_t room = 2 * (stampSize_ + 1 + frame.size()) + 4 + 16;
    if (out_.size() - used_ < room) out_.resize(used_ + room);
    std::uint8_t* p = out_.data() + used_;
    *p++ = FEND;
    p = PutEscaped(p, {stamp_.data(), stampSize_});
    *p++ = FEND;
    *p++ = FEND;
    *p++ = 0x00;
    p = PutEscaped(p, frame);
    *p++ = FEND;
    used_ = static_cast<std::size_t>(p - out_.data());
    handedStampTime_ = time;
    return used_ < kChunkBytes || Flush();
  }

  bool Flush() {
    const bool ok = used_ == 0 || reader_.Feed({out_.data(), used_});
    used_ = 0;
    return ok;
  }

 private:
  // The metadata record of `time` (type byte, "YYYY-MM-DD HH:MM:SS UTC") at
  // `out`; returns its size.
  std::size_t StampRecord(std::int64_t time, std::uint8_t* out) {
    char text[32];
    std::size_t size = 0;
    const std::int64_t day = time >= 0 ? time / 86400 : -1;
    if (day >= 0 && day == day_) {
      // The date of the frame before, and the time of day.
      const auto second = static_cast<int>(time % 86400);
      std::memcpy(text, dayText_, kDayTextLength);
      size = kDayTextLength;
      auto two = [&text, &size](int v) {
        text[size++] = static_cast<char>('0' + v / 10);
        text[size++] = static_cast<char>('0' + v % 10);
      };
      two(second / 3600);
      text[size++] = ':';
      two(second % 3600 / 60);
      text[size++] = ':';
      two(second % 60);
      out[0] = kMetadataType;
      std::memcpy(out + 1, text, size);
      std::memcpy(out + 1 + size, " UTC", 4);
      return 1 + size + 4;
    }
    const DateTime date = UnixTimeToDate(static_cast<double>(time)).value_or(DateTime{});
    if (date.year >= 1 && date.year <= 9999) {
      // As FormatDateTime writes it, without printf's cost on every line.
      auto two = [&text, &size](int v) {
        text[size++] = static_cast<char>('0' + v / 10);
        text[size++] = static_cast<char>('0' + v % 10);
      };
      two(date.year / 100);
      two(date.year % 100);
      text[size++] = '-';
      two(date.month);
      text[size++] = '-';
      two(date.day);
      text[size++] = ' ';
      two(date.hour);
      text[size++] = ':';
      two(date.minute);
      text[size++] = ':';
      two(date.second);
      std::memcpy(dayText_, text, kDayTextLength);
      day_ = day;
    } else {
      const std::string formatted = FormatDateTime(date);
      size = std::min(formatted.size(), sizeof text);
      std::memcpy(text, formatted.data(), size);
    }
    out[0] = kMetadataType;
    std::memcpy(out + 1, text, size);
    std::memcpy(out + 1 + size, " UTC", 4);
    return 1 + size + 4;
  }

  static constexpr std::size_t kDayTextLength = 11;  // "YYYY-MM-DD "

  KissReader& reader_;
  char dayText_[kDayTextLength] = {};
  std::int64_t day_ = -1;  // the day of dayText_, days since 1970; -1: none
  std::vector<std::uint8_t> out_ = std::vector<std::uint8_t>(kChunkBytes + 4096);
  std::size_t used_ = 0;
  std::array<std::uint8_t, 48> stamp_{};
  std::size_t stampSize_ = 0;
  std::int64_t stampTime_ = INT64_MIN;
  std::int64_t handedStampTime_ = INT64_MIN;  // of the last stamp record handed to the reader
};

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
      : store_(store), copies_(store), feed_(reader), progress_(progress), keepCopies_(keepCopies),
        fileBytes_(fileBytes) {}

  // False where the load ends here: it failed, or was cancelled.
  bool Take(const Entry& e) {
    if (!keepCopies_ && copies_.IsCopy(e)) {
      ++copiesLeftOut_;
      return true;
    }
    if (!feed_.Put(e.time, store_.Frame(e))) return false;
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
    if (line < size_ && (!IsDigit(head[line]) || FindLineEndByte(head_.get(), line, size_) < size_)) {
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
  FrameStore store(!keepCopies);
  store.Reserve(sizeHint);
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
  sorted.Flush();
  if (!readError.empty()) {
    reader.ReadFailed(reader.Strict() ? readError : WithReadPosition(readError, fileBytes));
  }
  LoadResult r = reader.Finish();
  r.bytesRead = fileBytes;
  r.networkExport = true;
  r.linesNotUnderstood = notUnderstood;
  r.copiesLeftOut = sorted.CopiesLeftOut();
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
