#include "window/startup_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace qb2 {

bool CanWriteFolder(const QString& folder) {
  // access() answers for the real user, as the screenshot's write will meet it
  // (read-only mounts included).
  return QFileInfo(folder).isDir() && ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

UserFolders PlatformUserFolders() {
  UserFolders user;
  user.config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/qb2view");
  user.pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (user.pictures.isEmpty() || !QFileInfo(user.pictures).isDir()) user.pictures = QDir::homePath();
  return user;
}

StartupPaths FindStartupPaths(const QString& programFolder, const UserFolders& user, const FolderCheck& writable) {
  StartupPaths paths;
  const QString besideProgram = programFolder + QStringLiteral("/conf.ini");
  paths.settingsFile = QFileInfo::exists(besideProgram) || user.config.isEmpty()
                           ? besideProgram
                           : user.config + QStringLiteral("/conf.ini");
  const QString shots = writable(programFolder) || user.pictures.isEmpty() ? programFolder : user.pictures;
  paths.imagePath = shots.endsWith(QLatin1Char('/')) ? shots : shots + QLatin1Char('/');
  return paths;
}

}  // namespace qb2
