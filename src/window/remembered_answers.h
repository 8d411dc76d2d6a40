// What the window remembers between runs (the folders of the last Open and of
// the last chart saved, the Receive dialog's answers): qb2view.ini in the
// user's XDG config folder, never conf.ini.
#pragma once

#include <QSettings>
#include <QString>
#include <memory>

namespace qb2 {

// The settings in `file`, an INI file; empty: the user's qb2view.ini
// ($XDG_CONFIG_HOME/qb2view/qb2view.ini).
std::unique_ptr<QSettings> RememberedAnswers(const QString& file);

}  // namespace qb2
