/*
 * Runs Save Chart As. It proposes a path, shows the dialog, refuses an output that would replace
 * an input, writes the chart, and remembers its folder for the next time.
 */
#include "window/save_chart_command.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "export/file_writer.h"
#include "window/channel_chart.h"
#include "window/chart_command.h"
#include "window/local_text.h"
#include "window/remembered_answers.h"

namespace qb2 {

std::optional<Outcome> SaveChartAs(ChannelChart& chart, const SaveChartDialog& dialog, const QString& settingsFile,
                                   const QString& lastFile, const QStringList& inputs) {
  const std::unique_ptr<QSettings> remembered = RememberedAnswers(settingsFile);
  QString proposed = ProposedChartPath(lastFile, chart.PaneChannels());
  const QString folder = remembered->value(QStringLiteral("Chart/folder")).toString();
  // A remembered folder replaces only the folder of the proposal and keeps its file name; it is
  // ignored once it no longer exists.
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) proposed = QDir(folder).filePath(QFileInfo(proposed).fileName());
  const QString path = dialog(proposed);
  if (path.isEmpty()) return std::nullopt;
  if (const auto refused = OutputsOverInputs(std::vector<std::string>{LocalPath(path)}, LocalPaths(inputs));
      !refused.empty()) {
    // Only one output path is checked, so the first refusal is the whole answer.
    return refused.front();
  }
  // 2.0 writes the chart at twice its on-screen size.
  Outcome written = chart.WriteTo(path, 2.0);
  // The folder is remembered only after a successful write, so a failed save keeps the earlier
  // folder.
  if (written.ok) remembered->setValue(QStringLiteral("Chart/folder"), QFileInfo(path).absolutePath());
  return written;
}

}  // namespace qb2
