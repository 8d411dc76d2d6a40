// Where the window looks for its settings files and saves screenshots by
// default. A program run from its own folder (the build or a portable folder)
// keeps both there; an installed one (under /usr, or in a folder the user
// cannot write to) uses the user's and the system's XDG folders instead and
// never its own folder.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace qb2 {

// Whether the user running the program may create files in `folder`.
using FolderCheck = std::function<bool(const QString& folder)>;
bool CanWriteFolder(const QString& folder);

// The user's and the system's folders that stand in for the program's folder.
struct UserFolders {
  QString config;            // $XDG_CONFIG_HOME/qb2view, default ~/.config/qb2view
  QString pictures;          // the pictures folder, or the home folder where that does not exist
  QStringList systemConfig;  // each folder of $XDG_CONFIG_DIRS with /qb2view, default /etc/xdg/qb2view
};
UserFolders PlatformUserFolders();

// True for a program installed into a system folder: `programFolder` is /usr
// or below it, or the user cannot write to it.
bool IsSystemProgramFolder(const QString& programFolder, const FolderCheck& writable = CanWriteFolder);

// The folders searched for a settings file (conf.ini, limits.ini ...), first
// match wins. Run from its own folder: that folder, then the user's config
// folder. Installed: the user's config folder, then each system config folder.
QStringList SettingsFolders(const QString& programFolder, const UserFolders& user,
                            const FolderCheck& writable = CanWriteFolder);

// `name` in the first of `folders` that holds it; empty where none does.
QString FindSettingsFile(const QStringList& folders, const QString& name);

struct StartupPaths {
  QString settingsFile;  // the conf.ini to read (it may not exist)
  QString imagePath;     // the default screenshot folder prefix, ending in "/"
};

// conf.ini: the first found in SettingsFolders, else the user's own (which
// does not exist yet); screenshots beside a program run from its own folder, else
// in the user's pictures folder.
StartupPaths FindStartupPaths(const QString& programFolder, const UserFolders& user,
                              const FolderCheck& writable = CanWriteFolder);

}  // namespace qb2
