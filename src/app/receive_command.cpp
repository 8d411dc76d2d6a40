#include "app/receive_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <vector>

#include "analysis/limit_alarms.h"
#include "app/bounded_printer.h"
#include "app/csv_output.h"
#include "app/descriptor_output.h"
#include "app/command_ending.h"
#include "app/passes_command.h"
#include "export/file_writer.h"
#include "export/json_lines.h"
#include "export/pass_lines.h"
#include "station/frame_sharing.h"
#include "station/live_reception.h"

namespace qb2 {
namespace {

// What may wait for a reader: some thousands of record lines, or hundreds of
// JSON lines; past that, lines are dropped.
constexpr std::size_t kPrinterRoom = 4 << 20;
// At the end, printing that makes no progress for this long is given up, so
// that a stop is done within a second.
constexpr std::chrono::milliseconds kEndDrainQuiet{300};

// A printer over a stream: straight to its descriptor where it has one, so
// that a thread held by a stalled reader touches no stream the program uses.
std::unique_ptr<BoundedPrinter> PrinterFor(std::ostream& stream) {
  if (auto* descriptor = dynamic_cast<DescriptorOutput*>(stream.rdbuf())) {
    stream.flush();
    return std::make_unique<BoundedPrinter>(BoundedPrinter::DescriptorWriter(descriptor->Descriptor()), kPrinterRoom);
  }
  if (stream.rdbuf() == std::cerr.rdbuf()) {
    return std::make_unique<BoundedPrinter>(BoundedPrinter::DescriptorWriter(STDERR_FILENO), kPrinterRoom);
  }
  return std::make_unique<BoundedPrinter>(
      [&stream](std::string_view piece) {
        stream.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        return stream.flush() ? 0 : EIO;
      },
      kPrinterRoom);
}

// Prints each record as it is decoded, and the reception's changes, through
// bounded printers. When what it prints to is gone (the reader of a pipe
// ended), it stops printing, says so once, and the reception goes on; when
// the reader stalls, lines are dropped, told once a stall.
class PrintingView : public LiveView {
 public:
  struct Outputs {
    BoundedPrinter* records = nullptr;  // record lines and the summary
    std::string recordsName;            // "standard output" or "standard error"
    BoundedPrinter* messages = nullptr;  // standard error
    BoundedPrinter* json = nullptr;      // null: no JSON
    std::string jsonName;
  };

  PrintingView(const DecodingState& state, const Outputs& outputs, const ReceiveOptions& options,
               PassCollector& passes)
      : state_(state), outputs_(outputs), options_(options), passes_(passes) {
    if (options.limits && !options.limits->Empty()) alarms_.emplace(*options.limits);
  }

  void Attach(const LiveReception& live) { live_ = &live; }
  // Where the summary goes: the records' printer, or standard error once that is gone.
  BoundedPrinter& Summary() { return recordsGone_ ? *outputs_.messages : *outputs_.records; }
  void Tell(const std::string& line) { outputs_.messages->Put(line); }
  // At the end: waits a little for the printers; says what a stalled one lost.
  void DrainRecords() {
    if (!recordsGone_ && !outputs_.records->Drain(kEndDrainQuiet)) {
      Check(*outputs_.records, BoundedPrinter::Delivery::FirstDropped, recordsStallTold_, recordsGone_,
            outputs_.recordsName, kRecordLines);
    }
    if (outputs_.json != nullptr && !jsonGone_ && !outputs_.json->Drain(kEndDrainQuiet)) {
      Check(*outputs_.json, BoundedPrinter::Delivery::FirstDropped, jsonStallTold_, jsonGone_, outputs_.jsonName,
            kJsonLines);
    }
  }

  void ShowSatellite(std::string_view caption) override {  // the frame's, before its records
    satellite_ = caption;
    passes_.ShowSatellite(caption);
  }

  void RecordDecoded(std::int64_t number, int slot) override {
    std::string_view pendingStamp;
    const std::uint8_t* payload = nullptr;
    if (!alarms_ && outputs_.json == nullptr && state_.recordTable.PendingBlock(slot, pendingStamp, payload)) {
      // The passes need two channels: the record is left to be decoded when it is read.
      passes_.Record(pendingStamp, payload);
    } else {
      // Alarms and JSON need the values: the record is decoded here.
      const TelemetryRecord& record = state_.recordTable[slot];
      passes_.Record(record);
      if (alarms_) {
        changes_.clear();
        alarms_->Check(record, changes_);
        for (const LimitChange& change : changes_) {
          alarmLines_ += options_.journal ? "<" + std::to_string(LimitChangePriority(change)) + ">" : std::string();
          alarmLines_ += LimitChangeText(change, texts_) + "\n";
        }
      }
      if (outputs_.json != nullptr && !jsonGone_) AppendJsonLine(jsonLines_, record, options_.limits.get());
    }
    if (recordsGone_) return;
    // The lines are made in place and written together once the step that
    // decoded them ends (RecordsArrived): a busy TNC brings thousands of
    // records a second.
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
    if (!recordsGone_ && !lines_.empty()) {
      Check(*outputs_.records, outputs_.records->Take(lines_), recordsStallTold_, recordsGone_, outputs_.recordsName,
            kRecordLines);
    }
    lines_.clear();
    if (outputs_.json != nullptr && !jsonGone_ && !jsonLines_.empty()) {
      Check(*outputs_.json, outputs_.json->Take(jsonLines_), jsonStallTold_, jsonGone_, outputs_.jsonName, kJsonLines);
    }
    jsonLines_.clear();
    if (!alarmLines_.empty()) outputs_.messages->Put(alarmLines_);
    alarmLines_.clear();
  }
  void ReceptionChanged() override {
    if (live_ == nullptr) return;
    const Reception& r = live_->Connection();
    // A long outage is told twice, when the link goes down and when it is
    // back, not once for each attempt in between.
    if (r.Phase() == ReceptionPhase::Receiving) {
      std::string line = "qb2decode: receiving from " + r.Settings().tnc.Text();
      if (down_ && r.AttemptsToConnect() > 1) line += " again after " + std::to_string(r.AttemptsToConnect()) + " attempts";
      line += "; recording " + r.RecordingPath() + "\n";
      Tell(line);
      down_ = false;
    } else if (r.Phase() == ReceptionPhase::Waiting && !r.NeverConnected() && !down_) {
      Tell("qb2decode: " + r.Problem() + "; trying again\n");
      down_ = true;
    }
  }
  void RecordingMoved(const std::string& why) override {
    if (live_ == nullptr) return;
    Tell("qb2decode: " + why + "; recording " + live_->Connection().RecordingPath() + "\n");
    recordings_.push_back(live_->Connection().RecordingPath());
  }
  // The files recorded to besides the first (each day's, one made again).
  const std::vector<std::string>& LaterRecordings() const { return recordings_; }

 private:
  void ClearValueBoxes() override {}
  void ShowBusyPointer() override {}
  void ShowCandidateLineCount(std::int64_t) override {}

  struct Lines {
    const char* plural;  // "records are"
    const char* done;    // "printed"
  };
  static constexpr Lines kRecordLines{"records are", "printed"};
  static constexpr Lines kJsonLines{"JSON lines are", "written"};

  // Tells once that an output is gone, and once a stall that it drops lines.
  void Check(BoundedPrinter& printer, BoundedPrinter::Delivery outcome, bool& stallTold, bool& gone,
             const std::string& name, Lines what) {
    if (outcome == BoundedPrinter::Delivery::Gone || printer.Error() != 0) {
      gone = true;
      if (&printer != outputs_.messages) {
        Tell("qb2decode: " + OutcomeText(WriteFailed(name, printer.Error())) + "; " + what.plural +
             " no longer " + what.done + ", the reception goes on\n");
      }
      return;
    }
    if (outcome == BoundedPrinter::Delivery::Queued) {
      stallTold = false;
      return;
    }
    if (outcome == BoundedPrinter::Delivery::FirstDropped && !stallTold && &printer != outputs_.messages) {
      Tell("qb2decode: " + name + ": not taken for now; " + what.plural + " dropped until it takes them again" +
           ", the reception goes on\n");
    }
    stallTold = true;
  }

  const DecodingState& state_;
  Outputs outputs_;
  const ReceiveOptions& options_;
  PassCollector& passes_;
  const CatalogueTexts texts_;
  std::optional<LimitAlarms> alarms_;
  std::vector<LimitChange> changes_;
  const LiveReception* live_ = nullptr;
  std::string satellite_;
  std::string lines_;       // the record lines of the step under way, not written yet
  std::vector<std::string> recordings_;
  std::string jsonLines_;   // the same for the JSON
  std::string alarmLines_;  // the same for the alarms
  bool recordsGone_ = false;
  bool jsonGone_ = false;
  bool recordsStallTold_ = false;
  bool jsonStallTold_ = false;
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

// The live JSON file, appended to: a station started again keeps what it wrote before.
class AppendedFile {
 public:
  explicit AppendedFile(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666)),
        error_(fd_ < 0 ? errno : 0) {}
  ~AppendedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  AppendedFile(const AppendedFile&) = delete;
  AppendedFile& operator=(const AppendedFile&) = delete;
  int Descriptor() const { return fd_; }
  int Error() const { return error_; }

 private:
  int fd_;
  int error_;
};

}  // namespace

int RunReceiveCommand(const ReceiveOptions& options, StopRequest* stop, std::ostream& out, std::ostream& err) {
  const bool csvToStandardOutput = !options.csvPath.empty() && CsvToStandardOutput(options.csvPath, out);
  const bool jsonToStandardOutput = !options.jsonPath.empty() && CsvToStandardOutput(options.jsonPath, out);
  // standard output then holds the CSV or the JSON alone
  const bool recordsToError = csvToStandardOutput || jsonToStandardOutput;
  auto state = std::make_unique<DecodingState>();
  ReceptionSettings settings;
  settings.tnc = options.tnc;
  // Without --record, one file a day, also across midnight (UTC).
  settings.daily = options.recordingPath.empty();
  settings.recordingPath = settings.daily ? DefaultRecordingName(options.clock()) : options.recordingPath;
  settings.timing.retryInterval = options.retryInterval;
  settings.timing.idleTimeout = options.idleTimeout;
  settings.reconnectAfterClose = options.keepGoing;
  // A CSV or JSON over the recording would lose all it received: refused
  // before receiving, as the report over a loaded log is.
  std::vector<std::string> recordings{settings.recordingPath};
  auto refused = [&](const std::string& path, bool standardOutput, std::ostream& to) {
    if (path.empty() || standardOutput) return false;
    const std::vector<Outcome> refusals = OutputsOverInputs(std::vector<std::string>{path}, recordings);
    for (const Outcome& refusal : refusals) to << "qb2decode: " << OutcomeText(refusal) << "\n";
    return !refusals.empty();
  };
  if (refused(options.csvPath, csvToStandardOutput, err)) return kExitFailed;
  if (refused(options.jsonPath, jsonToStandardOutput, err)) return kExitFailed;
  std::optional<AppendedFile> jsonFile;
  if (!options.jsonPath.empty() && !jsonToStandardOutput) {
    jsonFile.emplace(options.jsonPath);
    if (jsonFile->Error() != 0) {
      err << "qb2decode: " << OutcomeText(WriteFailed(options.jsonPath, jsonFile->Error())) << "\n";
      return kExitFailed;
    }
  }

  // The spools stand beside the recording.
  std::unique_ptr<FrameSharing> sharing;
  if (!options.submit.urls.empty()) {
    int sharingRefused = 0;
    // What the recordings to be appended to hold and no spool knows goes
    // first: yesterday's and today's of a daily recording.
    const std::filesystem::path folder = std::filesystem::path(settings.recordingPath).parent_path();
    std::vector<std::string> catchUp{settings.recordingPath};
    if (settings.daily) {
      const auto now = options.clock();
      catchUp = {(folder / DefaultRecordingName(now - std::chrono::hours(24))).string(),
                 (folder / DefaultRecordingName(now)).string()};
    }
    sharing = StartSharing(options.submit, folder.string(), false, err, sharingRefused, std::move(catchUp));
    if (!sharing) return sharingRefused;
  }
  const PipeSignalIgnored pipeSignal;
  std::unique_ptr<BoundedPrinter> errorPrinter = PrinterFor(err);
  std::unique_ptr<BoundedPrinter> outputPrinter;
  if (!recordsToError || jsonToStandardOutput) outputPrinter = PrinterFor(out);
  std::unique_ptr<BoundedPrinter> jsonFilePrinter;
  if (jsonFile) {
    jsonFilePrinter = std::make_unique<BoundedPrinter>(BoundedPrinter::DescriptorWriter(jsonFile->Descriptor()),
                                                       kPrinterRoom);
  }
  PrintingView::Outputs outputs;
  outputs.records = recordsToError ? errorPrinter.get() : outputPrinter.get();
  outputs.recordsName = recordsToError ? "standard error" : "standard output";
  outputs.messages = errorPrinter.get();
  outputs.json = jsonToStandardOutput ? outputPrinter.get() : jsonFilePrinter.get();
  outputs.jsonName = jsonToStandardOutput ? "standard output" : options.jsonPath;
  PassFinder passFinder;
  PassCollector passes(passFinder, options.passesChannel);
  PrintingView view(*state, outputs, options, passes);

  LiveReception live(*state, settings, view, options.clock);
  view.Attach(live);
  live.ShareWith(sharing.get());
  const Reception& reception = live.Connection();
  // Ends the printing: what waits is written, unless its reader stalls.
  auto finishPrinting = [&] {
    view.DrainRecords();
    errorPrinter->Drain(kEndDrainQuiet);
  };

  if (stop != nullptr) stop->armed = true;
  if (live.Start()) {
    while (live.Active() && !(stop != nullptr && stop->requested)) {
      live.Poll(200);
      if (sharing) {
        // Through the printer, so a stalled standard error never holds the reception.
        std::ostringstream told;
        TellSharing(*sharing, told);
        if (!told.str().empty()) view.Tell(told.str());
      }
      if (reception.Phase() == ReceptionPhase::Waiting && reception.NeverConnected()) {
        view.Tell("qb2decode: " + reception.Problem() + "\n");
        live.Stop();
        if (stop != nullptr) stop->armed = false;
        finishPrinting();
        return kExitFailed;
      }
    }
  }
  if (stop != nullptr) stop->armed = false;  // from here a signal ends the program at once
  std::ostringstream errors;
  std::ostringstream csvSummary;
  bool csvFailed = false;
  bool csvWritten = false;
  auto writeCsv = [&] {
    // The same file under another name (a link made meanwhile), or the file of any day received.
    recordings.push_back(reception.RecordingPath());
    recordings.insert(recordings.end(), view.LaterRecordings().begin(), view.LaterRecordings().end());
    if (refused(options.csvPath, csvToStandardOutput, errors)) {
      csvFailed = true;
    } else if (!options.csvPath.empty() &&
               !WriteCsvOutput(options.csvPath, *state, options.separator, out, csvSummary, errors)) {
      csvFailed = true;
    }
    csvWritten = true;
  };
  // The records are all in: a CSV file is written, and the passes found,
  // while the recording's last writes reach the disk (standard output waits
  // for the printers).
  if (reception.Counts().connections > 0 && !csvToStandardOutput) writeCsv();
  const std::string passesText =
      PassesSummaryText(passFinder, options.passesChannel, CatalogueTexts(), options.separator);
  live.Stop();  // also fails when the recording's last writes do not reach the disk
  const bool recordingFailed = reception.Phase() == ReceptionPhase::Failed;
  if (recordingFailed) view.Tell("qb2decode: " + reception.Problem() + "; reception stopped\n");
  if (reception.Counts().connections == 0) {
    finishPrinting();
    return kExitFailed;
  }
  view.DrainRecords();  // a printer found gone meanwhile sends the summary to standard error

  std::ostringstream summary;
  summary << "frames received: " << reception.Counts().frames << "\n";
  summary << "stamps added: " << reception.Counts().stampsAdded << "\n";
  // Frames lost to a FEND shared with the frame before are told apart from stray bytes.
  const FrameSplitter& splitter = reception.Splitter();
  summary << "bytes outside frames: " << splitter.BytesOutsideFrames() - splitter.BytesOfFramesAfterSharedFend() << "\n";
  summary << "frames after a shared FEND: " << splitter.FramesAfterSharedFend() << "\n";
  summary << "frames cut off: " << reception.Splitter().FramesCutOff() << "\n";
  summary << "frames too long (over " << kMaxFrameBytes << " bytes): " << reception.Splitter().FramesTooLong() << "\n";
  summary << "records: " << state->recordCount << "\n";
  summary << "records that left the full table: " << live.RecordsLeft() << "\n";
  // A file made for this run stays only when something came.
  std::error_code error;
  const bool recorded = reception.Counts().frames > 0 || std::filesystem::exists(reception.RecordingPath(), error);
  summary << "recording: " << (recorded ? reception.RecordingPath() : "none (nothing was received)") << "\n";
  if (sharing) {
    std::ostringstream told;
    FinishLiveSharing(*sharing, options.submit, summary, told);
    if (!told.str().empty()) view.Tell(told.str());
  }

  if (!csvWritten) writeCsv();
  summary << csvSummary.str();
  const int exitCode = recordingFailed || csvFailed ? kExitFailed : kExitOk;
  summary << passesText;
  if (!errors.str().empty()) view.Tell(errors.str());
  view.Summary().Put(summary.str());
  finishPrinting();
  return exitCode;
}

}  // namespace qb2
