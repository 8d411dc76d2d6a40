// Writes a file whole or not at all: the text goes to a temporary file beside
// the target, which is flushed to the disk and then replaces the target in one
// rename. On failure an earlier file of that name is left as it was.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/outcome.h"
#include "decoding/writeback.h"

namespace qb2 {

// Takes the bytes of a file one piece after another; returns 0, or the errno
// value of a failed write, after which no more pieces are to be handed in.
using PieceSink = std::function<int(std::string_view)>;
// Hands the bytes of a file to `write` in order; returns 0, or the first
// nonzero value `write` returned.
using PieceSource = std::function<int(const PieceSink& write)>;

// Writes `bytes` to `path`.
// - A symbolic link is followed to its final target, which is replaced; the
//   link stays.
// - A replaced file keeps its mode, and its owner and group where the process
//   may set them. A file the user may not write is not replaced ("read-only").
// - A target that exists and is not a regular file (a device, a FIFO, a
//   terminal) is written in place, without a temporary file.
// The temporary name fits wherever the target's name fits. On failure nothing
// of the temporary file is left.
Outcome WriteFileWhole(const std::string& path, std::string_view bytes);
// The same for bytes made while they are written, so that a large file need
// not be held whole.
Outcome WriteFileWhole(const std::string& path, const PieceSource& bytes);

// Removes the temporary files of the writes in progress, if any (writes may
// nest: a source may write another file while it hands out its bytes). Safe
// to call from a signal handler; the targets are left as they were.
void RemovePendingTemporaryFile() noexcept;

// True when `path` names an existing file that is also one of `files` (links,
// other spellings of the path and hard links count as the same file).
bool IsOneOfFiles(const std::string& path, std::span<const std::string> files);

// The same, and also true when `path` and one of `files` name the same place
// though no file is there yet (a recording about to be made).
bool WouldReplace(const std::string& path, std::span<const std::string> files);

// The one decision every command makes before it writes anything: the outputs
// among `outputs` that would replace one of the files the run reads
// (`inputs`: its logs, the recordings of a reception, the limits file), each
// as its refusal, a failed outcome whose text is "<path>: cannot be written:
// that is a loaded log file". A KISS log that is not among the inputs is
// refused too: naming one as an output is a slip (`--csv logs/*.kss`), and
// replacing it would lose it. Empty paths and "-" (standard output) are no
// files and never refused; an output named twice is refused once.
std::vector<Outcome> OutputsOverInputs(std::span<const std::string> outputs, std::span<const std::string> inputs);


}  // namespace qb2
