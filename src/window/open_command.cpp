#include "window/open_command.h"

#include <QFile>

#include "decoding/network_export.h"
#include "decoding/open_loop.h"

namespace qb2 {
namespace {

// Hands the loop's calls to the window.
class WindowOpenObserver : public OpenObserver {
 public:
  explicit WindowOpenObserver(OpenTarget& target) : target_(target) {}
  LoadView& View() override { return target_.LoadDisplay(); }
  void StartFile(const std::string& path) override {
    const QString entry = QFile::decodeName(QByteArray::fromStdString(path));
    target_.SetLastFile(entry);
    target_.SetStatus(entry);
  }
  void FileLoaded(int) override { target_.ViewRefresh(); }
  bool KeepLoading(const OpenProgress& progress) override { return target_.KeepLoading(progress); }

 private:
  OpenTarget& target_;
};

QString FromLocal(const std::string& text) { return QFile::decodeName(QByteArray::fromStdString(text)); }

}  // namespace

void OpenCommand::Run() {
  StartOpen(target_.Decoding());  // before the dialog, so it holds after a cancel too
  LoadChoice(dialog_ ? dialog_() : std::nullopt);
}

void OpenCommand::RunWith(const QStringList& chosen) {
  StartOpen(target_.Decoding());
  LoadChoice(chosen);
}

void OpenCommand::LoadChoice(const std::optional<QStringList>& chosen) {
  if (chosen) {
    pathList_.clear();
    for (const QString& p : *chosen) pathList_.push_back(QFile::encodeName(p).toStdString());
  }

  WindowOpenObserver observer(target_);
  target_.BeginLoading();
  const OpenOutcome outcome = RunOpen(target_.Decoding(), pathList_, observer, LoadOptions{nullptr, keepCopies_});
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
}

QStringList OpenCommand::PathList() const {
  QStringList out;
  for (const std::string& p : pathList_) out.push_back(FromLocal(p));
  return out;
}

}  // namespace qb2
