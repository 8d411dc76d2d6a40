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

// What the status line says of a written file: "<path> has been written", or
// the path and the reason it was not.
std::string WriteStatusText(std::string_view path, const WriteStatus& status);

}  // namespace qb2
