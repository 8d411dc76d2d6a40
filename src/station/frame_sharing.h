// Sharing the satellites' frames with the network's telemetry servers (SiDS):
// a station component beside the recording. Frames handed to it (after they
// are in the recording, or read from a log) are appended to a spool on disk,
// one a server; a thread a server sends the spool's frames in order, one
// HTTP POST each, and marks each done after a 2xx answer. A server that is
// down, busy (5xx, 429) or slow is tried again after a growing wait; one that
// refuses a frame (any other 4xx) has it set aside in a rejects file, and the
// rest go on. Nothing here ever waits for a server: reception goes on. What a
// reception recorded is handed over as it is, and a thread of its own finds
// the satellites' frames in it and appends them to the spools, so that the
// thread that receives only copies the bytes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "station/share_spool.h"
#include "station/sids.h"
#include "station/station_settings.h"

namespace qb2 {

struct CurlLibrary;

struct ShareTiming {
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds totalTimeout{30000};  // a whole request, answer included
  std::chrono::milliseconds firstRetry{2000};     // then 2x each time
  std::chrono::milliseconds maxRetry{600000};     // also caps a server's Retry-After
};

struct ShareSettings {
  std::vector<std::string> urls;
  StationSettings station;
  // The folder of the spools and rejects files: that of the recording.
  std::string folder;
  std::string version;  // the program's, sent with each frame
  ShareTiming timing;
  // Frames the spool already knows (done or waiting) are not queued again:
  // sharing a log twice sends nothing twice.
  bool skipKnown = false;
  // Live: the recordings about to be appended to, oldest first. Start()
  // queues the satellites' frames in them that no spool knows yet, as
  // ShareLog() does: a crash or a power cut may come after a frame was
  // recorded and before it was spooled.
  std::vector<std::string> catchUp;
};

// What ShareLog() found in one log.
struct LogShared {
  std::int64_t satelliteFrames = 0;
  std::int64_t withoutStamp = 0;  // not shared: without a time of receipt
  std::int64_t queued = 0;        // new to a spool, and queued
  bool networkExport = false;     // a frame export of the network: nothing shared
  int readError = 0;              // errno, when the log could not be read (whole)
};

struct ShareCounts {
  std::int64_t shared = 0;     // delivered in this run (2xx)
  std::int64_t waiting = 0;    // in the spool now
  std::int64_t refused = 0;    // in this run, set aside in the rejects file
  std::int64_t notQueued = 0;  // could not go into the spool (full, or not writable)
  std::int64_t known = 0;      // skipped: the spool knew them already (skipKnown)
};

// "qb2-share-HOST-XXXXXXXX.spool" (and ".rejects"): the host and a hash of the
// whole URL, so two URLs of one host have spools of their own.
std::string SpoolFileName(const std::string& url);
std::string RejectsFileName(const std::string& url);

class FrameSharing {
 public:
  explicit FrameSharing(ShareSettings settings);
  // Stops at once; what waits stays in the spools.
  ~FrameSharing();
  FrameSharing(const FrameSharing&) = delete;
  FrameSharing& operator=(const FrameSharing&) = delete;

  // Opens every server's spool and starts its sender. Fails (the reason
  // naming the spool) when one cannot be opened; none is started then.
  Outcome Start();

  // Live: the bytes just appended to the recording (whole frames, each maybe
  // led by a stamp record; `frameEnds` says where each ends), all received at
  // `received`. They are spooled beside the caller within moments (Flush()
  // waits for that); a spooler far behind holds the caller back rather than
  // let memory grow. Not mixed with Offer().
  void OfferRecorded(std::span<const std::uint8_t> bytes, std::span<const std::uint32_t> frameEnds,
                     std::chrono::system_clock::time_point received);
  // One frame of satellite `satellite` received at `milliseconds` (since 1970
  // UTC). `stamp`: the time its recording gives it, when that is another (a
  // stamp of whole seconds, or the TNC's own), which makes its key, so that
  // sharing the recording later finds it shared.
  void Offer(int satellite, std::int64_t milliseconds, std::span<const std::uint8_t> ax25,
             std::optional<std::int64_t> stamp = std::nullopt);
  // Writes what Offer() and OfferRecorded() gathered to the spools and wakes
  // the senders.
  void Flush();

  // The satellites' frames of the log at `path`, in order, each offered as
  // the time its log gives it and queued unless a spool knows its key; frames
  // without a time of receipt are not. `afterChunk` runs after each chunk is
  // flushed to the spools.
  LogShared ShareLog(const std::string& path, const std::function<void()>& afterChunk = {});

  // What the user is to be told since the last call, each a line without the
  // program's name: a server's outage when it begins and when it ends, a
  // satellite without a NORAD number, a full spool, a refused frame.
  std::vector<std::string> TakeMessages();

  // The end of a reception: each sender goes on until its spool is empty, or
  // until `wait` passed (`untilIdle`: until `wait` passed without a frame done).
  void Finish(std::chrono::milliseconds wait, bool untilIdle);
  // Whether every sender has ended (after Finish()).
  bool Finished() const;
  // Waits up to `timeout` for the senders to end, or for a message.
  void WaitForChange(std::chrono::milliseconds timeout);

  std::size_t Servers() const { return servers_.size(); }
  const std::string& Url(std::size_t server) const;
  std::string Host(std::size_t server) const;
  std::string SpoolPath(std::size_t server) const;
  ShareCounts Counts(std::size_t server) const;
  // "37 frames shared with db.example.org, 2 waiting, 0 refused".
  std::string CountsText(std::size_t server) const;
  // Satellite frames not shared for want of a NORAD number.
  std::int64_t WithoutNorad() const { return withoutNorad_.load(); }

 private:
  struct Server;
  // Recorded bytes handed over and not yet spooled: chunks of `bytes` bytes
  // holding `frames` whole frames, received at `milliseconds`.
  struct PendingChunk {
    std::int64_t milliseconds = 0;
    std::size_t bytes = 0;
    std::size_t frames = 0;
  };
  void Send(Server& server);
  void Tell(std::string message);
  void Spool();
  void OfferChunks(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint32_t>& ends,
                   const std::vector<PendingChunk>& chunks);
  void WaitUntilSpooled();
  void WriteLines();
  void CatchUp();

  ShareSettings settings_;
  bool skipKnown_ = false;  // Offer() looks the keys up (see ShareSettings::skipKnown)
  std::int64_t queued_ = 0;  // frames Offer() queued while skipKnown_
  std::vector<std::unique_ptr<Server>> servers_;
  mutable std::mutex messagesMutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
  bool toldNoNorad_[kSatelliteCount] = {};
  KissFrameScanner recorded_;
  std::string lines_;  // spool lines offered since the last Flush(), for every server
  std::int64_t lineCount_ = 0;  // of the recording's bytes: what Reception writes is whole frames
  std::atomic<std::int64_t> withoutNorad_{0};
  // The spooler: what OfferRecorded() hands over waits here (guarded by
  // pendingMutex_) until the spooler takes it all at once.
  const CurlLibrary* curl_ = nullptr;  // loaded by Start(), before any sender runs
  std::thread spooler_;
  std::mutex pendingMutex_;
  std::condition_variable pendingWake_;  // the spooler waits for work
  std::condition_variable pendingDone_;  // room again, or all spooled
  std::vector<std::uint8_t> pendingBytes_;
  std::vector<std::uint32_t> pendingEnds_;  // of each chunk's frames, from the chunk's start
  std::vector<PendingChunk> pendingChunks_;
  bool spooling_ = false;  // the spooler works on what it took
  bool stopSpooler_ = false;
};

}  // namespace qb2
