#include "station/reception.h"

#include <algorithm>
#include <filesystem>

#include "decoding/kiss_protocol.h"
#include "decoding/telemetry.h"

namespace qb2 {
namespace {

// Days since 1970-01-01 UTC: the daily recording's file changes with it.
std::int64_t UtcDay(std::chrono::system_clock::time_point time) {
  return std::chrono::floor<std::chrono::days>(time.time_since_epoch()).count();
}

// A power cut loses at most this much of what was received.
constexpr std::chrono::seconds kSyncInterval{1};

}  // namespace

Reception::Reception(ReceptionSettings settings, ReceptionSink& sink, WallClock clock, SteadyClock steady)
    : settings_(std::move(settings)),
      sink_(sink),
      clock_(std::move(clock)),
      steady_(std::move(steady)),
      link_(settings_.tnc, *this, settings_.timing) {}

std::string Reception::DailyPath(std::chrono::system_clock::time_point now) const {
  return (std::filesystem::path(settings_.recordingPath).parent_path() / DefaultRecordingName(now)).string();
}

Outcome Reception::Start() {
  recordingPath_ = settings_.recordingPath;
  if (settings_.daily) {
    const auto now = clock_();
    recordingDay_ = UtcDay(now);
    recordingPath_ = DailyPath(now);
  }
  const Outcome opened = recording_.Open(recordingPath_);
  if (!opened) {
    SetPhase(ReceptionPhase::Failed, OutcomeText(opened));
    return opened;
  }
  SetPhase(ReceptionPhase::Connecting, {});
  link_.Start();
  return opened;
}

void Reception::Poll(int timeoutMs) {
  if (const auto due = SyncDue()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - steady_()).count();
    timeoutMs = static_cast<int>(std::clamp<long long>(left, 0, std::max(timeoutMs, 0)));
  }
  link_.Poll(timeoutMs);
  SyncWhenDue();
}

LinkWait Reception::Wait() const {
  LinkWait wait = link_.Wait();
  if (const auto due = SyncDue(); due && (!wait.deadline || *due < *wait.deadline)) wait.deadline = due;
  return wait;
}

void Reception::Service() {
  link_.Service();
  SyncWhenDue();
}

// What was recorded is made durable at most once a second while frames come,
// and within a second of the last frame. The sync waits for the disk: it is
// made beside the reception, which only learns, at its next step, that one
// failed.
std::optional<std::chrono::steady_clock::time_point> Reception::SyncDue() const {
  if (!recording_.IsOpen() || !recording_.Unsynced()) return std::nullopt;
  return lastSync_ ? *lastSync_ + kSyncInterval : steady_();
}

void Reception::SyncWhenDue() {
  if (!recording_.IsOpen()) return;
  if (const Outcome synced = recording_.BackgroundFailure(); !synced) {
    link_.Stop();
    recording_.Close();
    SetPhase(ReceptionPhase::Failed, OutcomeText(synced));
    return;
  }
  const auto due = SyncDue();
  const auto now = steady_();
  if (!due || now < *due) return;
  lastSync_ = now;
  recording_.SyncInBackground();
}

// Closes the recording, what it holds made durable first. False (and Failed)
// when that failed: what was received may not be on the disk.
bool Reception::FinishRecording() {
  const Outcome synced = recording_.Sync();
  recording_.Close();
  if (!synced) SetPhase(ReceptionPhase::Failed, OutcomeText(synced));
  return synced.ok;
}

void Reception::Stop() {
  link_.Stop();
  splitter_.ConnectionLost();
  if (FinishRecording() && Active()) SetPhase(ReceptionPhase::Ended, {});
}

void Reception::SetPhase(ReceptionPhase phase, std::string problem) {
  phase_ = phase;
  problem_ = std::move(problem);
  sink_.ReceptionChanged();
}

void Reception::LinkConnected() {
  ++counts_.connections;
  attemptsToConnect_ = failedAttempts_ + 1;
  failedAttempts_ = 0;
  lastWasMetadata_ = false;
  SetPhase(ReceptionPhase::Receiving, {});
}

// The whole frames of one chunk from the link are written with one write
// (a TNC sending back to back would otherwise cost a write per frame), and
// only then handed to the sink, together, in order.
void Reception::LinkBytes(std::span<const std::uint8_t> bytes) {
  out_.clear();
  outEnds_.clear();
  outFrames_ = 0;
  pathChecked_ = false;
  if (splitter_.Feed(bytes, [this](std::span<const std::uint8_t> frame) { return RecordFrame(frame); }) && Active()) {
    WriteBatch();
  }
}

// Before the frames of a chunk are written: a new UTC day begins a new daily
// file, and a recording whose path no longer names it (deleted, moved,
// replaced) is made again at its path, so that nothing is written only to a
// file no one can find. Each new file begins with a stamp record, so it is
// read alone.
bool Reception::KeepRecordingAtPath(std::chrono::system_clock::time_point now) {
  std::string why;
  std::string path = recordingPath_;
  if (settings_.daily && UtcDay(now) != recordingDay_) {
    path = DailyPath(now);
    recordingDay_ = UtcDay(now);
    why = "a new UTC day began";
  } else if (!recording_.StillAtPath()) {
    why = recordingPath_ + " no longer named the recording (deleted, moved or replaced)";
  } else {
    return true;
  }
  recordingPath_ = path;
  if (const Outcome opened = recording_.Open(recordingPath_); !opened) {
    link_.Stop();
    SetPhase(ReceptionPhase::Failed, OutcomeText(opened));
    return false;
  }
  lastWasMetadata_ = false;
  sink_.RecordingMoved(why);
  return true;
}

// Adds one whole frame to the chunk's batch. The frames of one chunk were
// received together: the clock is read, and the recording's path checked,
// once for them all.
bool Reception::RecordFrame(std::span<const std::uint8_t> frame) {
  if (!Active()) return false;  // stopped from within the sink
  const bool metadata = frame.size() > 2 && frame[1] == kMetadataType;
  if (!pathChecked_) {
    chunkTime_ = clock_();
    if (!KeepRecordingAtPath(chunkTime_)) return false;
    pathChecked_ = true;
  }
  const auto now = chunkTime_;
  if (!metadata && !lastWasMetadata_) {
    // A busy TNC sends many frames a second: the stamp of a second is made once.
    const auto second = std::chrono::floor<std::chrono::seconds>(now);
    if (stamp_.empty() || second != stampSecond_) {
      stamp_ = StampRecord(now);
      stampSecond_ = second;
    }
    out_.insert(out_.end(), stamp_.begin(), stamp_.end());
    outEnds_.push_back(static_cast<std::uint32_t>(out_.size()));
    ++counts_.stampsAdded;
  }
  out_.insert(out_.end(), frame.begin(), frame.end());
  outEnds_.push_back(static_cast<std::uint32_t>(out_.size()));
  ++outFrames_;
  lastWasMetadata_ = metadata;
  return true;
}

// Writes the batch, then hands its bytes to the sink. False (and Failed) when
// the recording cannot be written: none of it is handed on.
bool Reception::WriteBatch() {
  if (outFrames_ == 0) return true;
  if (const Outcome appended = recording_.Append(out_); !appended) {
    link_.Stop();
    recording_.Close();
    SetPhase(ReceptionPhase::Failed, OutcomeText(appended));
    outFrames_ = 0;
    return false;
  }
  counts_.frames += outFrames_;
  outFrames_ = 0;
  sink_.Recorded(out_);
  out_.clear();
  outEnds_.clear();
  return true;
}

void Reception::LinkLost(LinkLoss loss, const std::string& reason) {
  if (loss != LinkLoss::ConnectFailed) ++counts_.drops;
  if (loss == LinkLoss::ConnectFailed) ++failedAttempts_;
  splitter_.ConnectionLost();
  lastWasMetadata_ = false;
  if (loss == LinkLoss::Closed && !settings_.reconnectAfterClose) {
    link_.Stop();
    if (recording_.Unsynced()) {
      // The last writes reach the disk while the caller goes on; Stop() waits
      // for them, and fails when they did not.
      recording_.SyncInBackground();
      SetPhase(ReceptionPhase::Ended, reason);
      return;
    }
    if (FinishRecording()) SetPhase(ReceptionPhase::Ended, reason);
    return;
  }
  SetPhase(ReceptionPhase::Waiting, reason);
}

std::string ReceptionStatusText(const Reception& reception, std::int64_t records, std::int64_t recordsLeft) {
  const ReceptionSettings& s = reception.Settings();
  const std::string counts = std::to_string(reception.Counts().frames) + " frames, " + std::to_string(records) +
                             " records" +
                             (recordsLeft > 0 ? " (" + std::to_string(recordsLeft) + " older records left the table of " +
                                                    std::to_string(kRecordTableSize) + ")"
                                              : std::string());
  const std::string recording = "recording " + reception.RecordingPath();
  switch (reception.Phase()) {
    case ReceptionPhase::Connecting:
      return "Connecting to " + s.tnc.Text() + "; " + recording;
    case ReceptionPhase::Receiving:
      return "Receiving from " + s.tnc.Text() + ": " + counts + "; " + recording;
    case ReceptionPhase::Waiting:
      return reception.Problem() + "; trying again every " + SecondsText(s.timing.retryInterval) + "; " + counts +
             "; " + recording;
    case ReceptionPhase::Ended:
      return "Reception from " + s.tnc.Text() + " ended" +
             (reception.Problem().empty() ? std::string() : " (" + reception.Problem() + ")") + ": " + counts + "; " +
             recording;
    case ReceptionPhase::Failed:
      return "Reception stopped: " + reception.Problem() + "; " + counts;
  }
  return {};
}

}  // namespace qb2
