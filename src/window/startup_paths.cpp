/*
 * Decides where settings files are searched for and where screenshots go by default, from the
 * program's own folder and the user's XDG folders. PlatformUserFolders asks Qt for the user's
 * folders, and IsSystemProgramFolder tells a program run in place from an installed one.
 * SettingsFolders orders the search, FindSettingsFile takes the first match, and FindStartupPaths
 * puts these together. The writable check is a parameter that defaults to CanWriteFolder.
 */
#include "window/startup_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

#include "window/local_text.h"

namespace qb2 {
namespace {

const QString kFolderName = QStringLiteral("/qb2view");

}  // namespace

// Both write and search permission are asked for, since creating a file in a folder needs both; a
// path that is not a folder is never writable.
bool CanWriteFolder(const QString& folder) {
  // access() answers for the real user, as the screenshot's write will meet it
  // (read-only mounts included).
  return QFileInfo(folder).isDir() && ::access(LocalPath(folder).c_str(), W_OK | X_OK) == 0;
}

UserFolders PlatformUserFolders() {
  UserFolders user;
  user.config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + kFolderName;
  user.pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  // An empty or missing pictures location falls back to the home folder.
  if (user.pictures.isEmpty() || !QFileInfo(user.pictures).isDir()) user.pictures = QDir::homePath();
  // The first standard location is $XDG_CONFIG_HOME; the others are $XDG_CONFIG_DIRS.
  const QStringList config = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
  for (qsizetype i = 1; i < config.size(); ++i) user.systemConfig << config[i] + kFolderName;
  return user;
}

bool IsSystemProgramFolder(const QString& programFolder, const FolderCheck& writable) {
  // Root may write to /usr/bin, which is still no place for its settings or pictures.
  const QString folder = QDir::cleanPath(QDir(programFolder).absolutePath());
  // Example: "/usr/local/bin/../bin" cleans to "/usr/local/bin" and counts as installed, while
  // "/usrlocal" fails both prefix tests and depends on the writable check alone.
  return folder == QLatin1String("/usr") || folder.startsWith(QLatin1String("/usr/")) || !writable(programFolder);
}

QStringList SettingsFolders(const QString& programFolder, const UserFolders& user, const FolderCheck& writable) {
  QStringList folders;
  // An installed program's own folder is left out of the search entirely.
  if (IsSystemProgramFolder(programFolder, writable)) {
    if (!user.config.isEmpty()) folders << user.config;
    folders << user.systemConfig;
  } else {
    folders << programFolder;
    if (!user.config.isEmpty()) folders << user.config;
  }
  return folders;
}

QString FindSettingsFile(const QStringList& folders, const QString& name) {
  for (const QString& folder : folders) {
    const QString path = folder + QLatin1Char('/') + name;
    if (QFileInfo::exists(path)) return path;
  }
  return QString();
}

StartupPaths FindStartupPaths(const QString& programFolder, const UserFolders& user, const FolderCheck& writable) {
  StartupPaths paths;
  const QString conf = QStringLiteral("conf.ini");
  const QStringList folders = SettingsFolders(programFolder, user, writable);
  paths.settingsFile = FindSettingsFile(folders, conf);
  // A program run in place also names its new conf.ini in the user's config folder. The first
  // searched folder is named only when there is no user config folder.
  if (paths.settingsFile.isEmpty() && !folders.isEmpty()) {
    // None yet: name the one the user would make.
    paths.settingsFile = (user.config.isEmpty() ? folders.front() : user.config) + QLatin1Char('/') + conf;
  }
  const bool installed = IsSystemProgramFolder(programFolder, writable);
  // A program run in place keeps screenshots beside itself. An installed one uses its own folder
  // only when no pictures folder is known.
  const QString shots = !installed || user.pictures.isEmpty() ? programFolder : user.pictures;
  // The trailing "/" lets ScreenshotPath append a file name directly.
  paths.imagePath = shots.endsWith(QLatin1Char('/')) ? shots : shots + QLatin1Char('/');
  return paths;
}

}  // namespace qb2
