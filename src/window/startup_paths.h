// Where the window looks for conf.ini and saves screenshots by default. A
// program started from its own folder (as from the build folder) keeps both
// there; an installed one (/usr/bin) falls back to the user's own folders.
#pragma once

#include <QString>
#include <functional>

namespace qb2 {

// Whether the user running the program may create files in `folder`.
using FolderCheck = std::function<bool(const QString& folder)>;
bool CanWriteFolder(const QString& folder);

// The user's folders that stand in for the program's folder.
struct UserFolders {
  QString config;    // $XDG_CONFIG_HOME/qb2view, default ~/.config/qb2view
  QString pictures;  // the pictures folder, or the home folder where that does not exist
};
UserFolders PlatformUserFolders();

struct StartupPaths {
  QString settingsFile;  // the conf.ini to read (it may not exist)
  QString imagePath;     // the default screenshot folder prefix, ending in "/"
};

// conf.ini beside the program when it is there, else the one in the user's
// config folder; screenshots beside the program when its folder is writable,
// else in the user's pictures folder.
StartupPaths FindStartupPaths(const QString& programFolder, const UserFolders& user,
                              const FolderCheck& writable = CanWriteFolder);

}  // namespace qb2
