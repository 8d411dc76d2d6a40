// qb2decode --submit: sharing frames with the network's telemetry servers,
// live beside a reception (--tnc) or after the fact from recordings and logs.
#pragma once

#include <chrono>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "station/frame_sharing.h"

namespace qb2 {

inline constexpr int kDefaultSubmitWaitSeconds = 10;

struct SubmitOptions {
  std::vector<std::string> urls;  // none: nothing is shared
  std::string stationPath;        // empty: DefaultStationPath()
  std::chrono::milliseconds wait{kDefaultSubmitWaitSeconds * 1000};
  ShareTiming timing;
};

// Reads the station file and opens the spools in `folder`, queuing first what
// the recordings `catchUp` hold and the spools do not know (see
// ShareSettings::catchUp). On failure tells why on `err` and returns null with
// `exitCode` 2 (the station file) or 1 (a spool).
std::unique_ptr<FrameSharing> StartSharing(const SubmitOptions& options, const std::string& folder, bool skipKnown,
                                           std::ostream& err, int& exitCode, std::vector<std::string> catchUp = {});

// Prints what the senders have to tell, each line "qb2decode: ...".
void TellSharing(FrameSharing& sharing, std::ostream& err);

// After a reception: sends what waits for up to the wait, then prints each
// server's counts to `summary` and, on `err`, how many frames stay waiting.
void FinishLiveSharing(FrameSharing& sharing, const SubmitOptions& options, std::ostream& summary, std::ostream& err);

// qb2decode --submit URL LOG...: shares the satellites' frames of the logs.
// 0 once every frame is delivered (or refused), 1 when frames still wait
// after a server stayed unreachable for the wait or a log could not be read,
// 2 for a station file that lacks what is needed.
int RunSubmitCommand(const SubmitOptions& options, const std::vector<std::string>& logs, std::ostream& out,
                     std::ostream& err);

}  // namespace qb2
