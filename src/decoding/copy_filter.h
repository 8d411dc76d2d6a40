// Finding the copies of one frame that other stations sent to the network:
// frames met in ascending order of time, each compared with those taken
// shortly before.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "decoding/frame_store.h"

namespace qb2 {

// Which frames are copies: a frame equal to one taken at most `window`
// seconds earlier. The frames taken are found by hash in two open-addressed
// tables (no allocation per frame): those of the present span of `window`
// seconds and those of the span before. Once the present span
// is over, the older table, whose frames have all left the window, is cleared
// and becomes the present one.
class CopyFilter {
 public:
  CopyFilter(const FrameStore& store, std::int64_t window) : store_(store), window_(window) {}

  // Whether the frame of `e` (never earlier than the one before) is a copy;
  // a frame that is not is taken.
  bool IsCopy(const Entry& e) {
    const std::int64_t oldest = e.time - window_;  // frames taken before have left the window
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
  const std::int64_t window_;
  Table present_;
  Table before_;
  std::int64_t presentStart_ = 0;  // the time of the present span's first frame
  bool presentEmpty_ = true;
};

}  // namespace qb2
