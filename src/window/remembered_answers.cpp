/*
 * Opens the INI settings at an explicit path when one is given, otherwise the per-user qb2view INI
 * that QSettings locates; the caller owns the returned object.
 */
#include "window/remembered_answers.h"

namespace qb2 {

std::unique_ptr<QSettings> RememberedAnswers(const QString& file) {
  if (!file.isEmpty()) return std::make_unique<QSettings>(file, QSettings::IniFormat);
  return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qb2view"),
                                     QStringLiteral("qb2view"));
}

}  // namespace qb2
