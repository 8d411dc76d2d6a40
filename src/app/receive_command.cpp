#include "app/receive_command.h"

#include <memory>
#include <ostream>

#include "app/decode_command.h"
#include "decoding/kiss_reader.h"
#include "export/csv_export.h"
#include "export/file_writer.h"
#include "station/reception.h"

namespace qb2 {
namespace {

// Feeds what is recorded to the reader and prints each new record.
class PrintingReceiver : public ReceptionSink, private LoadView {
 public:
  PrintingReceiver(DecodingState& state, std::ostream& out, std::ostream& err)
      : state_(state), reader_(state, *this, DecodeTiming::AtOnce), out_(out), err_(err) {}

  void Attach(const Reception& reception) { reception_ = &reception; }
  const LoadResult& Result() const { return reader_.Result(); }
  const LoadResult& Finish() { return reader_.Finish(); }

  void Recorded(std::span<const std::uint8_t> bytes) override {
    const std::int64_t before = reader_.Result().recordsAdded;
    reader_.Feed(bytes);
    const std::int64_t added = reader_.Result().recordsAdded - before;
    // New records stand at the end of the table, also when it is full.
    for (std::int64_t i = added; i > 0; --i) {
      const int slot = state_.recordCount - static_cast<int>(i) + 1;
      if (slot < 1) continue;
      out_ << "record " << reader_.Result().recordsAdded - i + 1 << ": " << state_.recordTable[slot].Stamp << ", "
           << satellite_ << "\n";
    }
    out_.flush();
  }
  void ReceptionChanged() override {
    if (reception_ == nullptr) return;
    const Reception& r = *reception_;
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
  void ShowSatellite(std::string_view caption) override { satellite_ = caption; }
  void ShowCandidateLineCount(std::int64_t) override {}

  DecodingState& state_;
  KissReader reader_;
  std::ostream& out_;
  std::ostream& err_;
  const Reception* reception_ = nullptr;
  std::string satellite_;
};

}  // namespace

int RunReceiveCommand(const ReceiveOptions& options, StopRequest* stop, std::ostream& out, std::ostream& err) {
  const bool csvToStandardOutput = options.csvPath == "-";
  std::ostream& summary = csvToStandardOutput ? err : out;  // standard output then holds the CSV alone
  auto state = std::make_unique<DecodingState>();
  StartOpen(*state);
  PrintingReceiver receiver(*state, summary, err);
  ReceptionSettings settings;
  settings.tnc = options.tnc;
  settings.recordingPath = options.recordingPath.empty() ? DefaultRecordingName(std::chrono::system_clock::now())
                                                         : options.recordingPath;
  settings.timing.retryInterval = options.retryInterval;
  settings.reconnectAfterClose = false;
  Reception reception(settings, receiver);
  receiver.Attach(reception);

  if (stop != nullptr) stop->armed = true;
  if (reception.Start()) {
    while (reception.Active() && !(stop != nullptr && stop->requested)) {
      reception.Poll(200);
      if (reception.Phase() == ReceptionPhase::Waiting && reception.NeverConnected()) {
        err << "qb2decode: " << reception.Problem() << "\n";
        reception.Stop();
        if (stop != nullptr) stop->armed = false;
        return kExitFailed;
      }
    }
  }
  if (stop != nullptr) stop->armed = false;  // from here a signal ends the program at once
  const bool recordingFailed = reception.Phase() == ReceptionPhase::Failed;
  reception.Stop();
  const LoadResult& result = receiver.Finish();
  if (recordingFailed) err << "qb2decode: " << reception.Problem() << "; reception stopped\n";
  if (reception.Counts().connections == 0) return kExitFailed;

  summary << "frames received: " << reception.Counts().frames << "\n";
  summary << "stamps added: " << reception.Counts().stampsAdded << "\n";
  summary << "bytes outside frames: " << reception.Splitter().BytesOutsideFrames() << "\n";
  summary << "frames cut off: " << reception.Splitter().FramesCutOff() << "\n";
  summary << "frames too long (over " << kMaxFrameBytes << " bytes): " << reception.Splitter().FramesTooLong() << "\n";
  summary << "records: " << state->recordCount << "\n";
  summary << "records that left the full table: " << result.recordsLeft << "\n";
  summary << "recording: " << settings.recordingPath << "\n";

  int exitCode = recordingFailed ? kExitFailed : kExitOk;
  const CatalogueTexts texts;
  const WriteStatus csv = WriteFileWhole(options.csvPath, [&](const PieceSink& write) {
    return WriteCsv(texts.captions, state->recordTable, state->recordCount, options.separator, write);
  });
  if (csv.ok) {
    summary << WriteStatusText(options.csvPath, csv) << "\n";
  } else {
    err << "qb2decode: " << WriteStatusText(options.csvPath, csv) << "\n";
    exitCode = kExitFailed;
  }
  return exitCode;
}

}  // namespace qb2
