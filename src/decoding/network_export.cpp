#include "decoding/network_export.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

#include "analysis/stamp_time.h"
#include "decoding/conversions.h"
#include "decoding/kiss_protocol.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace qb2 {
namespace {

constexpr std::size_t kHeadBytes = 64 * 1024;
constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr std::size_t kTimeLength = 19;  // "YYYY-MM-DD HH:MM:SS"

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(std::uint8_t c) { return HexDigitValue(static_cast<char>(c)) >= 0; }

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

// Memory for a block that is filled from the front and never cleared: the
// system gives its pages as they are first written, in huge pages where it
// offers them, so that filling 50 MiB takes some 25 page faults instead of
// some 13,000 (a fault costs microseconds).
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

// Writes the bytes of the 2 * size hex digits at `digits` to `out`; false
// where one is not a hex digit (`out` then holds part of the bytes).
bool DecodeHex(const std::uint8_t* digits, std::size_t size, std::uint8_t* out) {
  std::size_t k = 0;
#if defined(__x86_64__)
  // 16 digits a step: the value of each as a decimal digit and as a letter
  // (either case), then the pairs joined and packed to bytes.
  const __m128i zero = _mm_setzero_si128();
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i five = _mm_set1_epi8(5);
  const __m128i caseBit = _mm_set1_epi8(0x20);
  const __m128i digitZero = _mm_set1_epi8('0');
  const __m128i letterA = _mm_set1_epi8('a');
  const __m128i ten = _mm_set1_epi8(10);
  const __m128i lowByte = _mm_set1_epi16(0x00FF);
  __m128i bad = zero;
  for (; k + 8 <= size; k += 8) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + 2 * k));
    const __m128i d = _mm_sub_epi8(c, digitZero);
    const __m128i l = _mm_sub_epi8(_mm_or_si128(c, caseBit), letterA);
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d);
    const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(l, five), l);
    bad = _mm_or_si128(bad, _mm_andnot_si128(_mm_or_si128(isDigit, isLetter), _mm_cmpeq_epi8(zero, zero)));
    const __m128i v = _mm_or_si128(_mm_and_si128(isDigit, d), _mm_andnot_si128(isDigit, _mm_add_epi8(l, ten)));
    // Each 16-bit lane holds a pair: the high digit in its low byte.
    const __m128i pairs = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, lowByte), 4), _mm_srli_epi16(v, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(pairs, zero));
  }
  if (_mm_movemask_epi8(bad) != 0) return false;
#endif
  std::uint8_t badBits = 0;
  for (; k < size; ++k) {
    const std::uint8_t hi = kHexDigitValues[digits[2 * k]];
    const std::uint8_t lo = kHexDigitValues[digits[2 * k + 1]];
    badBits |= static_cast<std::uint8_t>((hi | lo) & 0xF0);
    out[k] = static_cast<std::uint8_t>(hi << 4 | (lo & 0x0F));
  }
  return badBits == 0;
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
    entries_.Reserve(size / (kTimeLength + 3) + 1);
  }

  // Adds the frame of `hex`; false (nothing added) where it is not an even
  // count of hex digits, or longer than a length field holds.
  bool Add(std::int64_t time, std::string_view hex) {
    const std::size_t size = hex.size() / 2;
    if (hex.size() % 2 != 0 || size > UINT32_MAX) return false;
    const std::uint64_t offset = used_;
    const auto length = static_cast<std::uint32_t>(size);
    if (capacity_ - used_ < sizeof length + size) Make(std::max(2 * capacity_, used_ + sizeof length + size));
    std::memcpy(bytes_.Data() + offset, &length, sizeof length);
    if (!DecodeHex(reinterpret_cast<const std::uint8_t*>(hex.data()), size, bytes_.Data() + offset + sizeof length)) {
      return false;
    }
    used_ += sizeof length + size;
    entries_.PushBack({time, offset});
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

  const LargeList<Entry>& Entries() const { return entries_; }

  void Prefetch(std::uint64_t offset) const {
    __builtin_prefetch(bytes_.Data() + offset);
    __builtin_prefetch(bytes_.Data() + offset + 64);
  }

  std::span<const std::uint8_t> Frame(std::uint64_t offset) const {
    std::uint32_t length = 0;
    std::memcpy(&length, bytes_.Data() + offset, sizeof length);
    return {bytes_.Data() + offset + sizeof length, length};
  }

 private:
  // A block of `capacity` bytes holding what was stored; never cleared first,
  // so pages never written take no memory.
  void Make(std::size_t capacity) {
    LargeBlock bytes(capacity);
    if (used_ > 0) std::memcpy(bytes.Data(), bytes_.Data(), used_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
  }

  LargeBlock bytes_;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
  LargeList<Entry> entries_;
};

// Parses lines into a FrameStore.
class LineParser {
 public:
  explicit LineParser(FrameStore& store) : store_(store) {}

  // Parses one line; false where it is not understood.
  bool Parse(std::string_view line) {
    if (line.size() < kTimeLength + 1 || line[kTimeLength] != '|') return false;
    const std::optional<std::int64_t> time = Time(line.substr(0, kTimeLength));
    if (!time) return false;
    std::string_view hex = line.substr(kTimeLength + 1);
    hex = hex.substr(0, hex.find('|'));
    return !hex.empty() && store_.Add(*time, hex);
  }

 private:
  static constexpr std::size_t kDateLength = 11;  // "YYYY-MM-DD "

  // StampUtcSeconds(text): the lines of one day share their date, whose day
  // is then taken from the line before, and only the time of day is read.
  std::optional<std::int64_t> Time(std::string_view text) {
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

  // The value of the two decimal digits at text[at], or -1.
  static int TwoDigits(std::string_view text, std::size_t at) {
    const auto a = static_cast<unsigned>(text[at] - '0');
    const auto b = static_cast<unsigned>(text[at + 1] - '0');
    return a <= 9 && b <= 9 ? static_cast<int>(a * 10 + b) : -1;
  }

  FrameStore& store_;
  char date_[kDateLength] = {};
  bool dateValid_ = false;
  std::int64_t dayStart_ = 0;  // the seconds of 00:00:00 on date_
};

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

  // Equal frames hash alike, which is all that counts (a collision costs a
  // compare): two lanes of 8 bytes a step, mixed at the end.
  static std::uint64_t Hash(std::span<const std::uint8_t> frame) {
    constexpr std::uint64_t kOdd1 = 0x9E3779B97F4A7C15ULL;
    constexpr std::uint64_t kOdd2 = 0xC2B2AE3D27D4EB4FULL;
    const std::uint8_t* p = frame.data();
    std::size_t n = frame.size();
    std::uint64_t a = n * kOdd1;
    std::uint64_t b = kOdd2;
    auto word = [](const std::uint8_t* q, std::size_t size) {
      std::uint64_t w = 0;
      std::memcpy(&w, q, size);
      return w;
    };
    for (; n >= 16; p += 16, n -= 16) {
      a = std::rotl((a ^ word(p, 8)) * kOdd1, 29);
      b = std::rotl((b ^ word(p + 8, 8)) * kOdd2, 31);
    }
    if (n > 8) {
      a = std::rotl((a ^ word(p, 8)) * kOdd1, 29);
      b = std::rotl((b ^ word(p + 8, n - 8)) * kOdd2, 31);
    } else if (n > 0) {
      a = std::rotl((a ^ word(p, n)) * kOdd1, 29);
    }
    std::uint64_t h = a ^ std::rotl(b, 17);
    h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDULL;
    h = (h ^ (h >> 33)) * 0xC4CEB9FE1A85EC53ULL;
    return h ^ (h >> 33);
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

// Hands the KISS bytes of the frames to the reader a chunk at a time.
class KissFeed {
 public:
  explicit KissFeed(KissReader& reader) : reader_(reader) {}

  // A metadata record with the stamp of `time`, then the data frame.
  bool Put(std::int64_t time, std::span<const std::uint8_t> frame) {
    if (time != stampTime_) {
      stampSize_ = StampRecord(time, stamp_.data());
      stampTime_ = time;
    }
    // Room for both frames escaped at worst, and what PutEscaped writes past its end.
    const std::size_t room = 2 * (stampSize_ + 1 + frame.size()) + 4 + 16;
    if (out_.size() - used_ < room) out_.resize(used_ + room);
    std::uint8_t* p = out_.data() + used_;
    *p++ = FEND;
    p = PutEscaped(p, {stamp_.data(), stampSize_});
    *p++ = FEND;
    *p++ = FEND;
    *p++ = 0x00;  // a data frame: KISS type byte 0, then the bytes
    p = PutEscaped(p, frame);
    *p++ = FEND;
    used_ = static_cast<std::size_t>(p - out_.data());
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
    LineParser parser(store);
    auto onLine = [&](std::string_view line) {
      if (!parser.Parse(line)) ++notUnderstood;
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
  const FrameStore::Entry* const entries = store.Entries().begin();
  const std::size_t count = store.Entries().size();
  for (std::size_t i = 0; i < count; ++i) {
    // Sorted, the frames are met out of the order they are held in: their
    // memory is asked for some frames ahead.
    constexpr std::size_t kAhead = 8;
    if (i + kAhead < count) store.Prefetch(entries[i + kAhead].offset);
    const FrameStore::Entry& e = entries[i];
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
