#include "window/open_command.h"

#include <QObject>
#include <chrono>

#include "decoding/network_export.h"
#include "decoding/open_loop.h"
#include "window/local_text.h"

namespace qb2 {

// Runs the Open's loop on the worker thread and tells the window what it did,
// in order, through the command's inbox. What a load shows for every frame
// (satellite, candidate-line count) is kept here and handed over with the
// progress and with each loaded file.
class OpenCommand::Loader : public OpenObserver, public LoadView {
 public:
  Loader(OpenCommand& command, std::unique_ptr<DecodingState> state)
      : command_(command), target_(command.target_), state_(std::move(state)) {}

  void Run(std::vector<std::string> paths, LoadOptions options) {
    const OpenOutcome outcome = RunOpen(*state_, paths, *this, options);
    TellShown();
    Post([command = &command_, outcome, paths, loaded = std::shared_ptr<DecodingState>(std::move(state_))]() mutable {
      command->Finish(outcome, paths, std::make_unique<DecodingState>(std::move(*loaded)));
    });
  }

  // OpenObserver
  LoadView& View() override { return *this; }
  void StartFile(const std::string& path) override {
    Post([target = &target_, entry = FromLocal(path)] {
      target->SetLastFile(entry);
      target->SetStatus(entry);
    });
  }
  void FileLoaded(int) override {
    TellShown();
    Post([target = &target_, records = std::make_shared<DecodingState>(*state_)] {
      target->Decoding() = std::move(*records);
      target->ViewRefresh();
    });
  }
  bool KeepLoading(const OpenProgress& progress) override {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastProgress_ >= kProgressSpacing) {
      lastProgress_ = now;
      TellShown();
      Post([target = &target_, progress] { target->ShowProgress(progress); });
    }
    return !command_.cancel_;
  }

  // LoadView
  void ClearValueBoxes() override {
    Post([target = &target_] { target->LoadDisplay().ClearValueBoxes(); });
  }
  void ShowBusyPointer() override {
    Post([target = &target_] { target->LoadDisplay().ShowBusyPointer(); });
  }
  void ShowSatellite(std::string_view caption) override {
    if (caption != satellite_) satellite_.assign(caption);
  }
  void ShowCandidateLineCount(std::int64_t count) override { lineCount_ = count; }
  void WaitingForWriter(const std::string& path) override {
    Post([target = &target_, path] { target->LoadDisplay().WaitingForWriter(path); });
  }

 private:
  static constexpr auto kProgressSpacing = std::chrono::milliseconds(50);

  template <class F>
  void Post(F&& call) {
    QMetaObject::invokeMethod(command_.inbox_.get(), std::forward<F>(call), Qt::QueuedConnection);
  }
  // The latest satellite and line count, where they changed since last told.
  void TellShown() {
    if (satellite_ != toldSatellite_) {
      toldSatellite_ = satellite_;
      Post([target = &target_, caption = satellite_] { target->LoadDisplay().ShowSatellite(caption); });
    }
    if (lineCount_ != toldLineCount_) {
      toldLineCount_ = lineCount_;
      Post([target = &target_, count = lineCount_] { target->LoadDisplay().ShowCandidateLineCount(count); });
    }
  }

  OpenCommand& command_;
  OpenTarget& target_;
  std::unique_ptr<DecodingState> state_;
  std::string satellite_, toldSatellite_;
  std::int64_t lineCount_ = -1, toldLineCount_ = -1;
  std::chrono::steady_clock::time_point lastProgress_ = std::chrono::steady_clock::now();
};

OpenCommand::OpenCommand(OpenTarget& target, OpenDialog dialog)
    : target_(target), dialog_(std::move(dialog)), inbox_(std::make_unique<QObject>()) {}

OpenCommand::~OpenCommand() {
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
}

void OpenCommand::Run() {
  StartOpen(target_.Decoding());  // before the dialog, so it holds after a cancel too
  LoadChoice(dialog_ ? dialog_() : std::nullopt);
}

void OpenCommand::RunWith(const QStringList& chosen) {
  StartOpen(target_.Decoding());
  LoadChoice(chosen);
}

void OpenCommand::LoadChoice(const std::optional<QStringList>& chosen) {
  if (chosen) pathList_ = LocalPaths(*chosen);
  target_.BeginLoading();
  cancel_ = false;
  // The loader works on its own copy; the window keeps showing what it has.
  auto loader = std::make_shared<Loader>(*this, std::make_unique<DecodingState>(target_.Decoding()));
  worker_ = std::thread([loader, paths = pathList_, options = LoadOptions{nullptr, keepCopies_}]() mutable {
    loader->Run(std::move(paths), options);
  });
}

void OpenCommand::Finish(const OpenOutcome& outcome, const std::vector<std::string>& sortedPaths,
                         std::unique_ptr<DecodingState> loaded) {
  worker_.join();
  target_.Decoding() = std::move(*loaded);
  pathList_ = sortedPaths;  // as the loop sorted them
  target_.EndLoading();
  // The view shows what this Open loaded, never an earlier Open's records.
  if (!outcome.ok) target_.ViewRefresh();
  target_.RestoreNormalPointer();

  QStringList notes;
  if (outcome.linesNotUnderstood > 0) notes << FromLocal(LinesNotUnderstoodText(outcome.linesNotUnderstood));
  if (outcome.copiesLeftOut > 0) notes << FromLocal(CopiesLeftOutText(outcome.copiesLeftOut));
  if (outcome.blocksNotLoaded > 0) {
    notes << QStringLiteral("%1 telemetry blocks not loaded: the table holds %2 records")
                 .arg(outcome.blocksNotLoaded)
                 .arg(kRecordTableSize);
  }
  auto withNote = [&notes](const QString& text) {
    if (notes.isEmpty()) return text;
    return text + QStringLiteral(" (") + notes.join(QStringLiteral("; ")) + QStringLiteral(")");
  };
  if (!outcome.ok) {
    target_.SetStatus(withNote(FromLocal(outcome.subject) + QStringLiteral(": ") + FromLocal(outcome.reason)));
  } else if (!outcome.readErrors.empty()) {
    target_.SetStatus(withNote(FromLocal(outcome.readErrors.back())));
  } else if (!notes.isEmpty()) {
    target_.SetStatus(withNote(FromLocal(outcome.lastFile)));
  } else if (target_.Decoding().recordCount == 0 && !pathList_.empty()) {
    // Read whole, yet nothing of the satellites in it: say so rather than leave a bare path.
    target_.SetStatus(FromLocal(outcome.lastFile) +
                      (pathList_.size() == 1 ? QStringLiteral(": no telemetry found")
                                             : QStringLiteral(": no telemetry found in any of the %1 files").arg(pathList_.size())));
  }
  target_.OpenEnded();
}

QStringList OpenCommand::PathList() const {
  QStringList out;
  for (const std::string& p : pathList_) out.push_back(FromLocal(p));
  return out;
}

}  // namespace qb2
