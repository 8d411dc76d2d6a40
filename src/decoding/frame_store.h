// The frames of a network export's lines, decoded as they are read, and
// their order: each frame's time, its place in one block of memory, and its
// hash for finding copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "decoding/large_block.h"

namespace qb2 {

// A frame's place in the sorted order: its time, and where its bytes are in
// the FrameStore, which also tells the order of the file.
struct Entry {
  std::int64_t time;     // seconds since 1970, UTC
  std::uint64_t offset;
  std::uint32_t size;    // of the frame, in bytes
  std::uint32_t hash;    // the low half of the frame's FrameHash, taken while the frame is at hand; 0 where copies stay
};

// The hash of a frame, equal for equal frames (a collision costs a compare).
std::uint64_t FrameHash(std::span<const std::uint8_t> frame);

// Ascending time; lines of one time keep the order of the file.
void SortEntries(LargeList<Entry>& entries);

// The frames of the lines understood, decoded as they are read, in the order
// of the file, one after another in one block of memory, so that a line costs
// its frame and an entry, and no object of its own.
class FrameStore {
 public:
  // `hashed`: each frame's hash is wanted (copies are looked for).
  explicit FrameStore(bool hashed) : hashed_(hashed) {}

  // Room for the frames of a file of `fileBytes` whose lines are at least
  // `shortestLine` bytes long.
  void Reserve(std::int64_t fileBytes, std::size_t shortestLine);

  // Adds `frame`, of at most UINT32_MAX bytes, taken at `time`.
  void Add(std::int64_t time, std::span<const std::uint8_t> frame) {
    std::memcpy(Room(frame.size()), frame.data(), frame.size());
    Commit(time, frame.size(), hashed_ ? static_cast<std::uint32_t>(FrameHash(frame)) : 0);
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
  void Make(std::size_t capacity);

  bool hashed_;
  LargeBlock bytes_;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
  LargeList<Entry> entries_;
};

}  // namespace qb2
