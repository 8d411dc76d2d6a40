// The bridge between the window's strings and the core's: file names and the
// texts made of them are the system's bytes in the core (QFile's encoding,
// which keeps any name the system can spell) and QString in the window.
#pragma once

#include <QFile>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/outcome.h"
#include "decoding/display_text.h"

namespace qb2 {

// A path or text of the window as the system spells it.
inline std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

inline std::vector<std::string> LocalPaths(const QStringList& paths) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(paths.size()));
  for (const QString& p : paths) out.push_back(LocalPath(p));
  return out;
}

// A path or text of the core (a message naming a file) as the window shows it.
inline QString FromLocal(std::string_view text) {
  return QFile::decodeName(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

// What the user reads of an outcome, in the window's strings.
inline QString OutcomeWords(const Outcome& outcome) { return FromLocal(OutcomeText(outcome)); }
inline QString OutcomeWords(const QString& subject, const Outcome& outcome) {
  return FromLocal(OutcomeText(LocalPath(subject), outcome));
}

// The decimal separator the window shows values and writes the CSV with: the
// locale's, as the exports choose it.
inline QString WindowDecimalSeparator() {
  return QString::fromLatin1(ExportDecimalSeparator(QLocale().decimalPoint().toStdString()));
}

}  // namespace qb2
