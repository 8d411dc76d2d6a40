#include "decoding/frame_store.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qb2 {
namespace {

std::uint64_t Word(const std::uint8_t* p, std::size_t size = 8) {
  std::uint64_t w = 0;
  std::memcpy(&w, p, size);
  return w;
}

}  // namespace

// Two lanes of 8 bytes take each block of 16 bytes; the last bytes and the
// length are mixed in at the end.
std::uint64_t FrameHash(std::span<const std::uint8_t> frame) {
  constexpr std::uint64_t kOdd0 = 0x9E3779B97F4A7C15ULL;
  constexpr std::uint64_t kOdd1 = 0xC2B2AE3D27D4EB4FULL;
  constexpr std::uint64_t kOdd2 = 0x165667B19E3779F9ULL;
  std::uint64_t a = kOdd0;
  std::uint64_t b = kOdd1;
  const auto block = [&a, &b](std::uint64_t first, std::uint64_t second) {
    a = std::rotl((a ^ first) * kOdd0, 29);
    b = std::rotl((b ^ second) * kOdd1, 31);
  };
  const std::size_t size = frame.size();
  const std::uint8_t* rest = frame.data();
  std::size_t restSize = size;
  for (; restSize >= 16; rest += 16, restSize -= 16) block(Word(rest), Word(rest + 8));
  // The last bytes read as the word that ends the frame, the bytes before
  // them shifted out, where the frame is that long.
  const std::uint8_t* const end = rest + restSize;
  if (restSize > 8) {
    block(Word(rest), Word(end - 8) >> (8 * (16 - restSize)));
  } else if (restSize > 0) {
    block(size >= 8 ? Word(end - 8) >> (8 * (8 - restSize)) : Word(rest, restSize), 0);
  }
  std::uint64_t h = a ^ std::rotl(b, 17) ^ (size * kOdd2);
  h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDULL;
  h = (h ^ (h >> 33)) * 0xC4CEB9FE1A85EC53ULL;
  return h ^ (h >> 33);
}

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

void FrameStore::Reserve(std::int64_t fileBytes, std::size_t shortestLine) {
  // Pages of a reservation that are never written take no memory, so the
  // most a file of this size can need is reserved and nothing moves later.
  if (fileBytes <= 0) return;
  const auto size = static_cast<std::size_t>(fileBytes);
  Make(size / 2);
  entries_.Reserve(size / shortestLine + 1);
}

void FrameStore::Make(std::size_t capacity) {
  LargeBlock bytes(capacity);
  if (used_ > 0) std::memcpy(bytes.Data() + capacity - used_, bytes_.Data() + capacity_ - used_, used_);
  bytes_ = std::move(bytes);
  capacity_ = capacity;
}

}  // namespace qb2
