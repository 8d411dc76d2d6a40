// Writes a file whole or not at all: the text goes to a temporary file beside
// the target, which then replaces the target in one rename. On failure an
// earlier file of that name is left as it was.
#pragma once

#include <string>
#include <string_view>

namespace qb2 {

struct WriteStatus {
  bool ok = true;
  std::string reason;  // e.g. "cannot be written: Permission denied"
};

WriteStatus WriteFileWhole(const std::string& path, std::string_view bytes);

}  // namespace qb2
