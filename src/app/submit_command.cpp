/*
 * Starts sharing frames with the servers from a station file and a folder of spools, then drives
 * that sharing either beside a live reception or over finished logs. StartSharing fills the
 * ShareSettings, loads the station settings and starts the FrameSharing, reporting any failure
 * through `exitCode`. TellSharing empties the senders' queued messages onto a stream.
 * FinishLiveSharing and RunSubmitCommand both call Finish and then AwaitSenders, so messages keep
 * being printed while frames go out; the per-server counts are read only after the senders have
 * ended.
 */
#include "app/submit_command.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "version.h"

namespace qb2 {

// `exitCode` is set on every path: 2 when the station file fails, 1 when Start fails, and 0 with a
// running sharing.
std::unique_ptr<FrameSharing> StartSharing(const SubmitOptions& options, const std::string& folder, bool skipKnown,
                                           std::ostream& err, int& exitCode, std::vector<std::string> catchUp) {
  ShareSettings settings;
  settings.urls = options.urls;
  settings.folder = folder;
  settings.version = std::string("qb2decode ") + kVersion;
  settings.timing = options.timing;
  settings.skipKnown = skipKnown;
  settings.catchUp = std::move(catchUp);
  // An empty station path falls back to DefaultStationPath(), so the command works without that
  // option.
  const std::string stationPath = options.stationPath.empty() ? DefaultStationPath() : options.stationPath;
  Result<StationSettings> station = LoadStationSettings(stationPath);
  if (!station) {
    err << "qb2decode: " << OutcomeText(station) << "; no frame is shared\n";
    exitCode = 2;
    return nullptr;
  }
  settings.station = std::move(station.value);
  auto sharing = std::make_unique<FrameSharing>(std::move(settings));
  // The settings were moved into the FrameSharing, so a failed start leaves nothing to release but
  // the returned pointer, which is dropped here.
  if (const Outcome started = sharing->Start(); !started) {
    err << "qb2decode: " << OutcomeText(started) << "\n";
    exitCode = 1;
    return nullptr;
  }
  exitCode = 0;
  return sharing;
}

void TellSharing(FrameSharing& sharing, std::ostream& err) {
  for (const std::string& message : sharing.TakeMessages()) err << "qb2decode: " << message << "\n";
}

namespace {

// Waits for the senders to end, telling what they say meanwhile.
void AwaitSenders(FrameSharing& sharing, std::ostream& err) {
  // Each round waits at most 200 ms, so messages appear while frames are still being sent. The
  // final TellSharing after the loop catches what was posted between the last wait and Finished
  // turning true.
  while (!sharing.Finished()) {
    sharing.WaitForChange(std::chrono::milliseconds(200));
    TellSharing(sharing, err);
  }
  TellSharing(sharing, err);
}

}  // namespace

void FinishLiveSharing(FrameSharing& sharing, const SubmitOptions& options, std::ostream& summary, std::ostream& err) {
  sharing.Finish(options.wait, false);
  AwaitSenders(sharing, err);
  for (std::size_t i = 0; i < sharing.Servers(); ++i) {
    summary << sharing.CountsText(i) << "\n";
    // Frames still waiting are only reported here; the reception's exit code does not depend on
    // them, because they stay in the spool for the next run.
    const std::int64_t waiting = sharing.Counts(i).waiting;
    if (waiting > 0) {
      err << "qb2decode: " << waiting << (waiting == 1 ? " frame" : " frames") << " still waiting for "
          << sharing.Url(i) << " stay in " << sharing.SpoolPath(i) << " for the next run\n";
    }
  }
}

int RunSubmitCommand(const SubmitOptions& options, const std::vector<std::string>& logs, std::ostream& out,
                     std::ostream& err) {
  // The spools stand beside the logs: those of a station's recordings are
  // the very spools its receptions use.
  const std::string folder = std::filesystem::path(logs.front()).parent_path().string();
  int exitCode = 0;
  // `logs.front()` needs at least one log. skipKnown is true here, whereas the live path passes
  // false.
  std::unique_ptr<FrameSharing> sharing = StartSharing(options, folder, true, err, exitCode);
  if (!sharing) return exitCode;

  std::int64_t satelliteFrames = 0;
  std::int64_t withoutStamp = 0;
  // A log that cannot be read sets exit code 1, but the loop goes on sharing the remaining logs.
  for (const std::string& path : logs) {
    const LogShared shared = sharing->ShareLog(path, [&] { TellSharing(*sharing, err); });
    satelliteFrames += shared.satelliteFrames;
    withoutStamp += shared.withoutStamp;
    if (shared.networkExport) {
      err << "qb2decode: " << path << " is a frame export of the network; its frames came from the network and "
          << "are not shared\n";
    }
    if (shared.readError != 0) {
      err << "qb2decode: " << path << " cannot be read: " << std::strerror(shared.readError) << "\n";
      exitCode = 1;
    }
  }
  // Flush comes before Finish, so frames still buffered from the logs are handed to the senders
  // before the wait starts.
  sharing->Flush();
  // Each server gets the wait anew whenever it takes a frame: only a server
  // that stays unreachable that long is given up on.
  sharing->Finish(options.wait, true);
  AwaitSenders(*sharing, err);

  out << "frames of the satellites: " << satelliteFrames << "\n";
  if (withoutStamp > 0) {
    out << withoutStamp << (withoutStamp == 1 ? " frame" : " frames")
        << " without a time of receipt are not shared\n";
  }
  if (sharing->WithoutNorad() > 0) out << "frames without a NORAD number: " << sharing->WithoutNorad() << "\n";
  for (std::size_t i = 0; i < sharing->Servers(); ++i) {
    const ShareCounts counts = sharing->Counts(i);
    if (counts.known > 0) {
      out << counts.known << (counts.known == 1 ? " frame was" : " frames were") << " shared with "
          << sharing->Host(i) << " or queued before\n";
    }
    out << sharing->CountsText(i) << "\n";
    // Either a read error or frames still waiting give exit code 1; only StartSharing produces 2.
    if (counts.waiting > 0) {
      err << "qb2decode: " << counts.waiting << (counts.waiting == 1 ? " frame" : " frames") << " still waiting for "
          << sharing->Url(i) << "; run again to send them\n";
      exitCode = 1;
    }
  }
  return exitCode;
}

}  // namespace qb2
