// Loading a log file by its path: the file opened with care for what it may
// be (a folder, a device, a FIFO without a writer yet), and its kind told by
// its content: a KISS log goes to the log reader, a network frame export to
// the export reader in front of it.
#pragma once

#include <string>
#include <string_view>

#include "decoding/decoding_state.h"
#include "decoding/kiss_reader.h"

namespace qb2 {

// How the files of an Open are loaded.
struct LoadOptions {
  BlockSink* blocks = nullptr;  // every block goes here instead of the table
  bool keepCopies = false;      // network exports: keep the other stations' copies of a frame
};

// Why a character device is not loaded as a log.
inline constexpr std::string_view kDeviceReason =
    "cannot be read: it is a device, not a log file (a serial TNC is received from with --tnc DEVICE)";

// How long a FIFO may stay without a writer before the wait is told.
inline constexpr int kQuietFifoMs = 300;

// A whole log file: a KISS log, or a network frame export (recognised by its
// first line) turned into the same frames. On failure the result says why.
LoadResult LoadKissFile(DecodingState& state, const std::string& path, LoadView& view,
                        const ReadProgress& progress = {}, const LoadOptions& options = {});

}  // namespace qb2
