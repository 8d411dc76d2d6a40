// Collects the bytes of an export and hands them on a piece at a time, so a
// file of any size is written without holding it whole.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "export/file_writer.h"

namespace qb2 {

class PieceBuffer {
 public:
  static constexpr std::size_t kSize = 64 * 1024;

  explicit PieceBuffer(const PieceSink& write) : write_(write), bytes_(std::make_unique_for_overwrite<char[]>(kSize)) {}

  // Where the next `room` bytes (at most kSize) go; Commit says where they end.
  char* Room(std::size_t room) {
    if (kSize - used_ < room) Flush();
    return bytes_.get() + used_;
  }
  void Commit(const char* end) { used_ = static_cast<std::size_t>(end - bytes_.get()); }

  void Put(std::string_view s) {
    while (!s.empty()) {
      if (used_ == kSize) Flush();
      const std::size_t n = std::min(s.size(), kSize - used_);
      std::memcpy(bytes_.get() + used_, s.data(), n);
      used_ += n;
      s.remove_prefix(n);
    }
  }

  // Hands on what is held; after a refusal nothing more is handed on.
  int Flush() {
    if (error_ == 0 && used_ > 0) error_ = write_(std::string_view(bytes_.get(), used_));
    used_ = 0;
    return error_;
  }
  int Error() const { return error_; }

 private:
  const PieceSink& write_;
  std::unique_ptr<char[]> bytes_;
  std::size_t used_ = 0;
  int error_ = 0;
};

}  // namespace qb2
