#include "app/receive_command.h"

#include <algorithm>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <memory>
#include <ostream>
#include <vector>

#include "app/csv_output.h"
#include "app/descriptor_output.h"
#include "app/decode_command.h"
#include "export/file_writer.h"
#include "station/frame_sharing.h"
#include "station/live_reception.h"

namespace qb2 {
namespace {

// Prints each record as it is decoded, and the reception's changes. When
// what it prints to is gone (the reader of a pipe ended), it stops printing,
// says so once, and the reception goes on.
class PrintingView : public LiveView {
 public:
  PrintingView(const DecodingState& state, std::ostream& out, std::ostream& err) : state_(state), out_(out), err_(err) {}

  void Attach(const LiveReception& live) { live_ = &live; }
  // Where the summary goes: the records' stream, or standard error once that is gone.
  std::ostream& Summary() { return gone_ ? err_ : out_; }

  void RecordDecoded(std::int64_t number, int slot) override {
    if (gone_) return;
    // The lines are made in place and written together once the step that
    // decoded them ends (RecordsArrived): a busy TNC brings thousands of
    // records a second. Only the stamp is read: the record is not decoded for it.
    const std::string_view stamp = state_.recordTable.StampOf(slot);
    constexpr std::string_view kRecord = "record ";
    constexpr std::size_t kNumberRoom = 24;
    const std::size_t start = lines_.size();
    lines_.resize(start + kRecord.size() + kNumberRoom + 2 + stamp.size() + 2 + satellite_.size() + 1);
    char* p = lines_.data() + start;
    p = std::copy(kRecord.begin(), kRecord.end(), p);
    p = std::to_chars(p, p + kNumberRoom, number).ptr;
    *p++ = ':';
    *p++ = ' ';
    p = std::copy(stamp.begin(), stamp.end(), p);
    *p++ = ',';
    *p++ = ' ';
    p = std::copy(satellite_.begin(), satellite_.end(), p);
    *p++ = '\n';
    lines_.resize(static_cast<std::size_t>(p - lines_.data()));
  }
  void RecordsArrived(std::int64_t, std::int64_t) override {
    if (gone_) return;
    out_.write(lines_.data(), static_cast<std::streamsize>(lines_.size()));
    lines_.clear();
    if (out_.flush()) return;
    gone_ = true;
    std::string reason;
    if (const auto* descriptor = dynamic_cast<const DescriptorOutput*>(out_.rdbuf())) reason = descriptor->ErrorText();
    err_ << "qb2decode: standard output: " << (reason.empty() ? "cannot be written" : CannotBeWritten(reason))
         << "; records are no longer printed, the reception goes on\n";
    out_.clear();  // nothing more is written there; the failure is told
  }
  void ReceptionChanged() override {
    if (live_ == nullptr) return;
    const Reception& r = live_->Connection();
    // A long outage is told twice, when the link goes down and when it is
    // back, not once for each attempt in between.
    if (r.Phase() == ReceptionPhase::Receiving) {
      err_ << "qb2decode: receiving from " << r.Settings().tnc.Text();
      if (down_ && r.AttemptsToConnect() > 1) err_ << " again after " << r.AttemptsToConnect() << " attempts";
      err_ << "; recording " << r.RecordingPath() << "\n";
      down_ = false;
    } else if (r.Phase() == ReceptionPhase::Waiting && !r.NeverConnected() && !down_) {
      err_ << "qb2decode: " << r.Problem() << "; trying again\n";
      down_ = true;
    }
  }
  void RecordingMoved(const std::string& why) override {
    if (live_ != nullptr) err_ << "qb2decode: " << why << "; recording " << live_->Connection().RecordingPath() << "\n";
  }

 private:
  void ClearValueBoxes() override {}
  void ShowBusyPointer() override {}
  void ShowSatellite(std::string_view caption) override { satellite_ = caption; }  // the frame's, before its records
  void ShowCandidateLineCount(std::int64_t) override {}

  const DecodingState& state_;
  std::ostream& out_;
  std::ostream& err_;
  const LiveReception* live_ = nullptr;
  std::string satellite_;
  std::string lines_;  // the record lines of the step under way, not written yet
  bool gone_ = false;
  bool down_ = false;  // the connection dropped and is not back yet
};

// While receiving, a closed pipe on standard output fails the write (EPIPE)
// instead of ending the program with SIGPIPE; the disposition is given back after.
class PipeSignalIgnored {
 public:
  PipeSignalIgnored() { previous_ = std::signal(SIGPIPE, SIG_IGN); }
  ~PipeSignalIgnored() { std::signal(SIGPIPE, previous_); }
  PipeSignalIgnored(const PipeSignalIgnored&) = delete;
  PipeSignalIgnored& operator=(const PipeSignalIgnored&) = delete;

 private:
  void (*previous_)(int) = SIG_DFL;
};

}  // namespace

int RunReceiveCommand(const ReceiveOptions& options, StopRequest* stop, std::ostream& out, std::ostream& err) {
  const bool csvToStandardOutput = CsvToStandardOutput(options.csvPath, out);
  std::ostream& summary = csvToStandardOutput ? err : out;  // standard output then holds the CSV alone
  auto state = std::make_unique<DecodingState>();
  PrintingView view(*state, summary, err);
  ReceptionSettings settings;
  settings.tnc = options.tnc;
  // Without --record, one file a day, also across midnight (UTC).
  settings.daily = options.recordingPath.empty();
  settings.recordingPath = settings.daily ? DefaultRecordingName(std::chrono::system_clock::now()) : options.recordingPath;
  settings.timing.retryInterval = options.retryInterval;
  settings.timing.idleTimeout = options.idleTimeout;
  settings.reconnectAfterClose = options.keepGoing;
  // A CSV over the recording would lose all it received: refused before
  // receiving, as the report over a loaded log is.
  auto csvRefused = [&](const std::string& recording) {
    if (csvToStandardOutput || !WouldReplace(options.csvPath, std::vector<std::string>{recording})) return false;
    err << "qb2decode: " << WriteStatusText(options.csvPath, LoadedLogRefusal()) << "\n";
    return true;
  };
  if (csvRefused(settings.recordingPath)) return kExitFailed;
  // The spools stand beside the recording.
  std::unique_ptr<FrameSharing> sharing;
  if (!options.submit.urls.empty()) {
    int sharingRefused = 0;
    sharing = StartSharing(options.submit, std::filesystem::path(settings.recordingPath).parent_path().string(), false,
                           err, sharingRefused);
    if (!sharing) return sharingRefused;
  }
  const PipeSignalIgnored pipeSignal;
  LiveReception live(*state, settings, view);
  view.Attach(live);
  live.ShareWith(sharing.get());
  const Reception& reception = live.Connection();

  if (stop != nullptr) stop->armed = true;
  if (live.Start()) {
    while (live.Active() && !(stop != nullptr && stop->requested)) {
      live.Poll(200);
      if (sharing) TellSharing(*sharing, err);
      if (reception.Phase() == ReceptionPhase::Waiting && reception.NeverConnected()) {
        err << "qb2decode: " << reception.Problem() << "\n";
        live.Stop();
        if (stop != nullptr) stop->armed = false;
        return kExitFailed;
      }
    }
  }
  if (stop != nullptr) stop->armed = false;  // from here a signal ends the program at once
  live.Stop();  // also fails when the recording's last writes do not reach the disk
  const bool recordingFailed = reception.Phase() == ReceptionPhase::Failed;
  if (recordingFailed) err << "qb2decode: " << reception.Problem() << "; reception stopped\n";
  if (reception.Counts().connections == 0) return kExitFailed;

  view.Summary() << "frames received: " << reception.Counts().frames << "\n";
  view.Summary() << "stamps added: " << reception.Counts().stampsAdded << "\n";
  // Frames lost to a FEND shared with the frame before are told apart from stray bytes.
  const FrameSplitter& splitter = reception.Splitter();
  view.Summary() << "bytes outside frames: " << splitter.BytesOutsideFrames() - splitter.BytesOfFramesAfterSharedFend()
                 << "\n";
  view.Summary() << "frames after a shared FEND: " << splitter.FramesAfterSharedFend() << "\n";
  view.Summary() << "frames cut off: " << reception.Splitter().FramesCutOff() << "\n";
  view.Summary() << "frames too long (over " << kMaxFrameBytes << " bytes): " << reception.Splitter().FramesTooLong() << "\n";
  view.Summary() << "records: " << state->recordCount << "\n";
  view.Summary() << "records that left the full table: " << live.RecordsLeft() << "\n";
  view.Summary() << "recording: " << reception.RecordingPath() << "\n";
  if (sharing) FinishLiveSharing(*sharing, options.submit, view.Summary(), err);

  int exitCode = recordingFailed ? kExitFailed : kExitOk;
  // The same file under another name (a link made meanwhile), or the day's file.
  if (csvRefused(reception.RecordingPath())) return kExitFailed;
  if (!WriteCsvOutput(options.csvPath, *state, options.separator, out, view.Summary(), err)) exitCode = kExitFailed;
  return exitCode;
}

}  // namespace qb2
