/*
 * Finds and reads the limits file of qb2decode without Qt. DefaultLimitsPath builds an ordered
 * list of settings folders from the program's own folder and the XDG variables. It chooses the
 * first of them that holds conf.ini, or the user's folder where none does. ReadLimitsFileText
 * reads the chosen file and parses it against the catalogue's captions.
 */
#include "app/limits_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "decoding/channel_catalogue.h"

namespace qb2 {
namespace {

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string UserConfigFolder() {
  std::string base = Environment("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored like an unset one, so $HOME/.config is used instead;
  // with no HOME either, the result is empty and no user folder is searched.
  if (base.empty() || base.front() != '/') {
    const std::string home = Environment("HOME");
    if (home.empty()) return {};
    base = home + "/.config";
  }
  return base + "/qb2view";
}

std::vector<std::string> SystemConfigFolders() {
  std::string dirs = Environment("XDG_CONFIG_DIRS");
  if (dirs.empty()) dirs = "/etc/xdg";
  std::vector<std::string> folders;
  std::istringstream in(dirs);
  for (std::string dir; std::getline(in, dir, ':');) {
    // Empty and relative entries are skipped: "/etc/xdg::etc" gives only "/etc/xdg/qb2view".
    if (!dir.empty() && dir.front() == '/') folders.push_back(dir + "/qb2view");
  }
  return folders;
}

bool IsSystemFolder(const std::string& folder) {
  // A folder counts as installed when it lies under /usr, or when the user cannot both write to it
  // and enter it.
  return folder == "/usr" || folder.starts_with("/usr/") || ::access(folder.c_str(), W_OK | X_OK) != 0;
}

}  // namespace

std::string ProgramFolder() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  // A program directly under the root, such as "/qb2decode", gives "/" rather than an empty
  // folder.
  return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

std::string DefaultLimitsPath(const std::string& programFolder) {
  const std::string user = UserConfigFolder();
  std::vector<std::string> folders;
  if (programFolder.empty() || IsSystemFolder(programFolder)) {
    if (!user.empty()) folders.push_back(user);
    for (std::string& folder : SystemConfigFolders()) folders.push_back(std::move(folder));
  } else {
    folders.push_back(programFolder);
    if (!user.empty()) folders.push_back(user);
  }
  for (const std::string& folder : folders) {
    if (Exists(folder + "/conf.ini")) return folder + "/limits.ini";
  }
  if (!user.empty()) return user + "/limits.ini";
  // Reached only without a user folder: the first system folder then, or empty when there is none.
  return folders.empty() ? std::string() : folders.front() + "/limits.ini";
}

LoadedLimitsFile ReadLimitsFileText(const std::string& path, bool required) {
  LoadedLimitsFile loaded;
  // An empty path, or a missing file that is not required, yields no table and no problem.
  if (path.empty() || (!required && !Exists(path))) return loaded;
  std::ifstream in(path, std::ios::binary);
  std::string text;
  if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // End of file alone means the whole file was read; any other failure is reported with errno, or
  // EIO when errno is unset.
  if (!in && !in.eof()) {
    loaded.problem = path + ": cannot be read: " + std::strerror(errno != 0 ? errno : EIO);
    loaded.failed = true;
    return loaded;
  }
  // Built once and shared by every later read.
  static const CatalogueTexts catalogue;
  auto table = std::make_shared<LimitsTable>(ParseLimits(text, catalogue.captions));
  // Malformed lines are reported, but the table is still kept and used.
  if (!table->errors.empty()) loaded.problem = LimitsErrorsText(path, table->errors);
  loaded.table = std::move(table);
  return loaded;
}

}  // namespace qb2
