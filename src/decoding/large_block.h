// Memory for the large tables of the export reader, which are filled once
// and read back: blocks that are never cleared first, and a list of plain
// values kept in one.
#pragma once

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace qb2 {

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

}  // namespace qb2
