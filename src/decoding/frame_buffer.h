// The unescaped bytes of the KISS frame being read: positions 1..512. It is
// never cleared, so a short frame leaves the bytes of earlier frames (and of
// earlier loads) behind it; the reader relies on that, as do the frame readers.
#pragma once

#include <array>
#include <cstdint>

namespace qb2 {

inline constexpr int kFrameBufferFirst = 1;
inline constexpr int kFrameBufferLast = 512;

class FrameBuffer {
 public:
  static constexpr bool Holds(int position) {
    return position >= kFrameBufferFirst && position <= kFrameBufferLast;
  }
  // Unchecked access by position; callers check Holds() first.
  std::uint8_t& operator[](int position) { return bytes_[static_cast<std::size_t>(position)]; }
  std::uint8_t operator[](int position) const { return bytes_[static_cast<std::size_t>(position)]; }
  const std::uint8_t* Data() const { return bytes_.data(); }  // Data()[p] is position p

 private:
  std::array<std::uint8_t, kFrameBufferLast + 1> bytes_{};  // index 0 unused
};

}  // namespace qb2
