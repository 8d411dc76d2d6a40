#include "app/receive_command.h"

#include <memory>
#include <ostream>

#include "app/csv_output.h"
#include "app/decode_command.h"
#include "station/live_reception.h"

namespace qb2 {
namespace {

// Prints each record as it is decoded, and the reception's changes.
class PrintingView : public LiveView {
 public:
  PrintingView(const DecodingState& state, std::ostream& out, std::ostream& err) : state_(state), out_(out), err_(err) {}

  void Attach(const LiveReception& live) { live_ = &live; }

  void RecordDecoded(std::int64_t number, int slot) override {
    const TelemetryRecord& record = state_.recordTable[slot];
    out_ << "record " << number << ": " << record.Stamp << ", " << satellite_ << "\n";
  }
  void RecordsArrived(std::int64_t, std::int64_t) override { out_.flush(); }
  void ReceptionChanged() override {
    if (live_ == nullptr) return;
    const Reception& r = live_->Connection();
    if (r.Phase() == ReceptionPhase::Receiving) {
      err_ << "qb2decode: receiving from " << r.Settings().tnc.Text() << "; recording " << r.Settings().recordingPath
           << "\n";
    } else if (r.Phase() == ReceptionPhase::Waiting && !r.NeverConnected()) {
      err_ << "qb2decode: " << r.Problem() << "; trying again\n";
    }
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
};

}  // namespace

int RunReceiveCommand(const ReceiveOptions& options, StopRequest* stop, std::ostream& out, std::ostream& err) {
  std::ostream& summary = CsvToStandardOutput(options.csvPath, out) ? err : out;  // standard output then holds the CSV alone
  auto state = std::make_unique<DecodingState>();
  PrintingView view(*state, summary, err);
  ReceptionSettings settings;
  settings.tnc = options.tnc;
  settings.recordingPath = options.recordingPath.empty() ? DefaultRecordingName(std::chrono::system_clock::now())
                                                         : options.recordingPath;
  settings.timing.retryInterval = options.retryInterval;
  settings.reconnectAfterClose = false;
  LiveReception live(*state, settings, view);
  view.Attach(live);
  const Reception& reception = live.Connection();

  if (stop != nullptr) stop->armed = true;
  if (live.Start()) {
    while (live.Active() && !(stop != nullptr && stop->requested)) {
      live.Poll(200);
      if (reception.Phase() == ReceptionPhase::Waiting && reception.NeverConnected()) {
        err << "qb2decode: " << reception.Problem() << "\n";
        live.Stop();
        if (stop != nullptr) stop->armed = false;
        return kExitFailed;
      }
    }
  }
  if (stop != nullptr) stop->armed = false;  // from here a signal ends the program at once
  const bool recordingFailed = reception.Phase() == ReceptionPhase::Failed;
  live.Stop();
  if (recordingFailed) err << "qb2decode: " << reception.Problem() << "; reception stopped\n";
  if (reception.Counts().connections == 0) return kExitFailed;

  summary << "frames received: " << reception.Counts().frames << "\n";
  summary << "stamps added: " << reception.Counts().stampsAdded << "\n";
  summary << "bytes outside frames: " << reception.Splitter().BytesOutsideFrames() << "\n";
  summary << "frames cut off: " << reception.Splitter().FramesCutOff() << "\n";
  summary << "frames too long (over " << kMaxFrameBytes << " bytes): " << reception.Splitter().FramesTooLong() << "\n";
  summary << "records: " << state->recordCount << "\n";
  summary << "records that left the full table: " << live.RecordsLeft() << "\n";
  summary << "recording: " << settings.recordingPath << "\n";

  int exitCode = recordingFailed ? kExitFailed : kExitOk;
  if (!WriteCsvOutput(options.csvPath, *state, options.separator, out, summary, err)) exitCode = kExitFailed;
  return exitCode;
}

}  // namespace qb2
