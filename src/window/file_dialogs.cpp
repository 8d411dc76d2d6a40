/*
 * Makes the platform's Qt file dialogs as closures of each command's dialog type. Each closure
 * captures `parent` and opens its dialog only when called, so a test can pass a closure of its own
 * instead. Only the Open dialog keeps state between calls: its last folder, held in user-scope INI
 * settings.
 */
#include "window/file_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>

#include "window/channel_chart.h"

namespace qb2 {

OpenDialog PlatformOpenDialog(QWidget* parent) {
  return [parent]() -> std::optional<QStringList> {
    // The settings are opened on every call, so a folder stored by an earlier run is read here,
    // and the one written below is kept for the next run.
    QSettings remembered(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qb2view"), QStringLiteral("qb2view"));
    const QString folder = remembered.value(QStringLiteral("Open/folder")).toString();
    const QStringList files = QFileDialog::getOpenFileNames(parent, QString(), folder, kOpenDialogFilters);
    // A cancel leaves the remembered folder unchanged.
    if (files.isEmpty()) return std::nullopt;
    // The folder of the first chosen file is remembered, even when several are picked.
    remembered.setValue(QStringLiteral("Open/folder"), QFileInfo(files.front()).absolutePath());
    return files;
  };
}

FollowDialog PlatformFollowDialog(QWidget* parent) {
  return [parent]() -> std::optional<QString> {
    const QString folder = QFileDialog::getExistingDirectory(parent, QStringLiteral("Follow Station Folder"));
    if (folder.isEmpty()) return std::nullopt;
    return folder;
  };
}

SaveChartDialog PlatformSaveChartDialog(QWidget* parent) {
  return [parent](const QString& proposed) {
    QString filter;
    QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Save Chart As"), proposed, kChartFileFilters, &filter);
    // The chosen filter's text gives the extension only when none was typed. For example, "report"
    // with an SVG filter becomes "report.svg", while "report.jpg" is kept as typed and an unknown
    // filter gives ".png".
    if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty()) {
      path += filter.startsWith(QStringLiteral("PDF"))   ? QStringLiteral(".pdf")
              : filter.startsWith(QStringLiteral("SVG")) ? QStringLiteral(".svg")
                                                         : QStringLiteral(".png");
    }
    return path;
  };
}

}  // namespace qb2
