#include "window/open_command.h"

#include <QFile>

#include "decoding/path_list.h"

namespace qb2 {
namespace {

QStringList Sorted(const QStringList& paths) {
  std::vector<std::string> list;
  list.reserve(static_cast<std::size_t>(paths.size()));
  for (const QString& p : paths) list.push_back(p.toStdString());
  SortPathList(list);
  QStringList out;
  for (const std::string& p : list) out.push_back(QString::fromStdString(p));
  return out;
}

}  // namespace

void OpenCommand::Run() {
  DecodingState& state = target_.Decoding();
  StartOpen(state);  // before the dialog, so it holds after a cancel too

  if (std::optional<QStringList> chosen = dialog_ ? dialog_() : std::nullopt) pathList_ = Sorted(*chosen);

  std::int64_t notLoaded = 0;
  auto withNote = [&notLoaded](const QString& text) {
    if (notLoaded == 0) return text;
    return text + QStringLiteral(" (%1 telemetry blocks not loaded: the table holds %2 records)")
                      .arg(notLoaded)
                      .arg(kRecordTableSize);
  };
  const QStringList entries = pathList_;
  for (const QString& entry : entries) {
    target_.SetLastFile(entry);
    target_.SetStatus(entry);
    if (entry.isEmpty()) continue;
    const LoadResult result = LoadKissFile(state, QFile::encodeName(entry).toStdString(), target_.LoadDisplay());
    if (!result.ok) {
      target_.RestoreNormalPointer();
      target_.SetStatus(withNote(entry + QStringLiteral(": ") + QString::fromLocal8Bit(result.reason)));
      return;
    }
    notLoaded += result.linesDroppedAtCap;
    target_.ViewRefresh();
  }
  target_.RestoreNormalPointer();
  if (notLoaded > 0) target_.SetStatus(withNote(entries.back()));
}

}  // namespace qb2
