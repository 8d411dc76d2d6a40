// Receiving from a KISS TNC: the link, the frame splitter and the recording in
// one place, for the window and for qb2decode alike. Every whole frame is
// appended to the recording (with a stamp record of its time of receipt unless
// the TNC sent a type-9 record right before it), and then the very bytes that
// were written go to the sink, which feeds the reader: the view and the
// recording cannot disagree. A recording that cannot be written ends the
// reception: nothing is ever received without being recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "station/frame_splitter.h"
#include "station/recording.h"
#include "station/tnc_link.h"

namespace qb2 {

struct ReceptionSettings {
  TncAddress tnc;
  // The recording; with `daily`, the folder of this path holds one file a day,
  // qb2-YYYYMMDD.kss of the UTC date each frame is received on.
  std::string recordingPath;
  bool daily = false;
  LinkTiming timing;
  // false (qb2decode): the TNC closing the connection ends the reception; a
  // broken connection is still made again.
  bool reconnectAfterClose = true;
};

enum class ReceptionPhase {
  Connecting,  // the first attempt is under way
  Receiving,
  Waiting,     // the connection dropped or could not be made; trying again
  Ended,       // stopped, or the TNC closed the connection (see reconnectAfterClose)
  Failed,      // the recording could not be opened or written
};

// What the front end is told, from within Start(), Poll() or Stop().
class ReceptionSink {
 public:
  virtual ~ReceptionSink() = default;
  // Bytes just appended to the recording, in order: whole frames, each maybe
  // led by a stamp record (those of one chunk from the TNC, written together).
  virtual void Recorded(std::span<const std::uint8_t> bytes) = 0;
  // Phase() or Problem() changed.
  virtual void ReceptionChanged() = 0;
  // The recording goes on in another file (RecordingPath()): a new day began,
  // or its path no longer named the file being written (`why`).
  virtual void RecordingMoved(const std::string& why) { (void)why; }
};

struct ReceptionCounts {
  std::int64_t frames = 0;  // whole frames from the TNC, recorded
  std::int64_t stampsAdded = 0;
  std::int64_t connections = 0;  // connections made
  std::int64_t drops = 0;        // connections that ended
};

class Reception : private LinkListener {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;
  using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

  // `steady` times the syncs of the recording.
  Reception(ReceptionSettings settings, ReceptionSink& sink, WallClock clock = std::chrono::system_clock::now,
            SteadyClock steady = std::chrono::steady_clock::now);

  // Opens the recording and makes the first attempt to connect. Fails (phase
  // Failed, Problem() its text) when the recording cannot be opened.
  Outcome Start();
  // See TncLink::Poll.
  void Poll(int timeoutMs);
  // See TncLink::Wait and TncLink::Service; the wait also ends when what was
  // recorded is due to be synced.
  const TncLink& Link() const { return link_; }
  LinkWait Wait() const;
  void Service();
  // Ends the reception: closes the connection and the recording. Once the
  // TNC closed the connection (Ended), the recording's last writes may still
  // be on their way to the disk: Stop() waits for them, and the phase turns
  // Failed when they did not reach it.
  void Stop();

  ReceptionPhase Phase() const { return phase_; }
  bool Active() const { return phase_ != ReceptionPhase::Ended && phase_ != ReceptionPhase::Failed; }
  // Why the connection is not up, or why the reception failed; empty otherwise.
  const std::string& Problem() const { return problem_; }
  // Whether the first attempt to connect failed before any connection was made.
  bool NeverConnected() const { return counts_.connections == 0; }
  // How many attempts the last connection made took, the one that succeeded
  // included (1: it came at once); 0 before any.
  std::int64_t AttemptsToConnect() const { return attemptsToConnect_; }
  const ReceptionSettings& Settings() const { return settings_; }
  // The file being recorded to now.
  const std::string& RecordingPath() const { return recordingPath_; }
  const ReceptionCounts& Counts() const { return counts_; }
  // When the frames last handed to the sink were received.
  std::chrono::system_clock::time_point ReceivedAt() const { return chunkTime_; }
  // Within ReceptionSink::Recorded(): where each whole frame of its bytes ends
  // (the offset just past its closing FEND), stamp records included, so that
  // what reads them need not look for the frames again.
  std::span<const std::uint32_t> RecordedFrameEnds() const { return outEnds_; }
  const FrameSplitter& Splitter() const { return splitter_; }
  // How many times a sync making the recording durable (fdatasync) was begun.
  std::int64_t Syncs() const { return recording_.Syncs(); }

 private:
  void LinkConnected() override;
  void LinkBytes(std::span<const std::uint8_t> bytes) override;
  void LinkLost(LinkLoss loss, const std::string& reason) override;
  bool RecordFrame(std::span<const std::uint8_t> frame);
  bool WriteBatch();
  bool KeepRecordingAtPath(std::chrono::system_clock::time_point now);
  std::string DailyPath(std::chrono::system_clock::time_point now) const;
  void SetPhase(ReceptionPhase phase, std::string problem);
  std::optional<std::chrono::steady_clock::time_point> SyncDue() const;
  void SyncWhenDue();
  bool FinishRecording();

  ReceptionSettings settings_;
  ReceptionSink& sink_;
  WallClock clock_;
  SteadyClock steady_;
  TncLink link_;
  FrameSplitter splitter_;
  Recording recording_;
  ReceptionCounts counts_;
  ReceptionPhase phase_ = ReceptionPhase::Ended;
  std::string problem_;
  std::string recordingPath_;
  bool lastWasMetadata_ = false;  // the TNC's last whole frame of this connection was a type-9 record
  std::int64_t failedAttempts_ = 0;  // since the last connection was made
  std::int64_t attemptsToConnect_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lastSync_;
  // The frames of the chunk being taken from the link, each maybe led by a
  // stamp record, written to the recording in one go: out_ holds their bytes.
  std::vector<std::uint8_t> out_;
  std::vector<std::uint32_t> outEnds_;  // where each frame of out_ ends
  std::int64_t outFrames_ = 0;
  bool pathChecked_ = false;  // for this chunk
  std::chrono::system_clock::time_point chunkTime_;  // when this chunk was received
  std::int64_t recordingDay_ = 0;  // of a daily recording: the UTC day it is for
  std::vector<std::uint8_t> stamp_;  // the last stamp record made, of the second stampSecond_
  std::chrono::system_clock::time_point stampSecond_;
};

// One status line: where it receives from, frames and records so far, the
// recording's path; or why the connection is down and that it is tried again.
// `recordsLeft`: records that left the full table, 0 for none.
std::string ReceptionStatusText(const Reception& reception, std::int64_t records, std::int64_t recordsLeft);

}  // namespace qb2
