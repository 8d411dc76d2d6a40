/*
 * Loads the Open command's files one after another into the shared state, adding each LoadResult
 * into one OpenOutcome. The observer is told before each entry and after each loaded file, and it
 * is asked through the progress callback whether to go on.
 */
#include "decoding/open_loop.h"

#include <algorithm>
#include <filesystem>

#include "decoding/log_file.h"
#include "decoding/path_list.h"

namespace qb2 {

OpenOutcome RunOpen(DecodingState& state, std::vector<std::string>& paths, OpenObserver& observer,
                    const LoadOptions& options) {
  SortPathList(paths);
  OpenOutcome outcome;
  // Counting only non-empty entries lets progress read "2 of 3" with the empty ones ignored.
  outcome.fileCount =
      static_cast<int>(std::count_if(paths.begin(), paths.end(), [](const std::string& p) { return !p.empty(); }));
  int fileNumber = 0;
  for (const std::string& path : paths) {
    outcome.lastFile = path;
    observer.StartFile(path);
    // An empty entry still becomes lastFile and is announced, but is not loaded.
    if (path.empty()) continue;
    OpenProgress progress{++fileNumber, outcome.fileCount, 0, -1};
    std::error_code ec;
    // The size is known only for regular files; a pipe, a device or an error leaves -1.
    if (std::filesystem::is_regular_file(path, ec)) {
      const auto size = std::filesystem::file_size(path, ec);
      if (!ec) progress.fileSize = static_cast<std::int64_t>(size);
    }
    const LoadResult r = LoadKissFile(state, path, observer.View(), [&](std::int64_t bytesRead) {
      progress.bytesRead = bytesRead;
      return observer.KeepLoading(progress);
    }, options);
    // A failed file's frames and satellites are still added before the loop stops.
    outcome.framesExamined += r.framesExamined;
    outcome.satellitesSeen |= r.satellitesSeen;
    if (!r.ok) {
      outcome.ok = false;
      outcome.subject = path;
      outcome.reason = r.reason;
      break;
    }
    ++outcome.filesRead;
    outcome.blocksNotLoaded += r.linesDroppedAtCap;
    if (r.networkExport) {
      ++outcome.networkExportsRead;
      outcome.linesNotUnderstood += r.linesNotUnderstood;
      outcome.copiesLeftOut += r.copiesLeftOut;
    }
    if (!r.readError.empty()) outcome.readErrors.push_back(path + ": " + r.readError);
    // recordCount is that of the whole table, all files so far.
    observer.FileLoaded(RecordShownAfterLoad(state.recordCount));
  }
  return outcome;
}

}  // namespace qb2
