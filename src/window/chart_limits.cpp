/*
 * Finds and reads the limits file behind the chart's bands and the grid's limit colours.
 * LimitsFileBeside gives its path in the settings file's folder. ReadLimitsFile parses it against
 * the catalogue's captions and returns the table, together with any read or parse problem as text.
 */
#include "window/chart_limits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "window/local_text.h"

namespace qb2 {

QString LimitsFileBeside(const QString& settingsFile) {
  return QFileInfo(settingsFile).dir().filePath(QStringLiteral("limits.ini"));
}

// An optional file that is missing gives a null table and no problem. A table with malformed lines
// is still returned, beside the problem text that lists its errors.
LoadedLimits ReadLimitsFile(const QString& path, bool required) {
  LoadedLimits loaded;
  QFile file(path);
  if (!file.exists() && !required) return loaded;
  if (!file.open(QIODevice::ReadOnly)) {
    loaded.problem = path + QStringLiteral(": cannot be read: ") + file.errorString();
    return loaded;
  }
  const QByteArray text = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    loaded.problem = path + QStringLiteral(": cannot be read: ") + file.errorString();
    return loaded;
  }
  static const CatalogueTexts catalogue;
  auto table = std::make_shared<LimitsTable>(ParseLimits(std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                                                         catalogue.captions));
  if (!table->errors.empty()) {
    loaded.problem = QString::fromUtf8(LimitsErrorsText(LocalPath(path), table->errors, table->errorCount));
  }
  loaded.table = std::move(table);
  return loaded;
}

}  // namespace qb2
