#include "export/file_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

namespace qb2 {
namespace {

constexpr int kMaxLinkHops = 40;         // as the kernel allows
constexpr std::size_t kTempSuffixLength = 17;  // ".<12 hex digits>.tmp"

Outcome Failure(std::string_view why) { return Outcome::Failed({}, CannotBeWritten(why)); }
Outcome FailureFromErrno(int err) { return WriteFailed({}, err); }

// The temporary files of the writes in progress, for a signal handler to
// remove. Writes nest where one run produces several files together.
constexpr int kMaxPendingTemps = 4;
char g_pendingTemp[kMaxPendingTemps][PATH_MAX];
volatile std::sig_atomic_t g_hasPendingTemp[kMaxPendingTemps] = {};

// Returns the slot taken, or -1.
int SetPendingTemp(const std::string& temp) {
  if (temp.size() >= PATH_MAX) return -1;  // longer than any path open() takes
  for (int slot = 0; slot < kMaxPendingTemps; ++slot) {
    if (g_hasPendingTemp[slot] != 0) continue;
    std::memcpy(g_pendingTemp[slot], temp.c_str(), temp.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_hasPendingTemp[slot] = 1;
    return slot;
  }
  return -1;
}

void ClearPendingTemp(int slot) {
  if (slot < 0) return;
  g_hasPendingTemp[slot] = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows `path` through symbolic links to the first name that is no link
// (which need not exist). Returns 0 or an errno value.
int FollowLinks(std::string& path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(st.st_mode)) return 0;
    std::vector<char> target(static_cast<std::size_t>(std::max<off_t>(st.st_size, PATH_MAX)) + 1);
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return errno;
    const std::string link(target.data(), static_cast<std::size_t>(n));
    path = link.starts_with('/') ? link : FolderOf(path) + "/" + link;
  }
  return ELOOP;
}

// ".<name>" of the temporary files beside the target; the name is shortened
// where the whole would not fit the folder's name limit.
std::string TempStem(const std::string& target) {
  long nameMax = ::pathconf(FolderOf(target).c_str(), _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = NAME_MAX;
  std::string name = NameOf(target);
  const std::size_t room = static_cast<std::size_t>(nameMax) - 1 - kTempSuffixLength;
  if (name.size() > room) name.resize(room);
  return "." + name;
}

// ".<name>.<12 hex digits>.tmp" beside the target.
std::string TempNameBeside(const std::string& target) {
  static std::mt19937_64 rng{std::random_device{}()};
  const std::string folder = FolderOf(target);
  const std::string stem = TempStem(target);
  char suffix[kTempSuffixLength + 1];
  std::snprintf(suffix, sizeof suffix, ".%012llx.tmp", static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFULL));
  const std::string prefix = target.find('/') == std::string::npos ? std::string() : folder == "/" ? folder : folder + "/";
  return prefix + stem + suffix;
}

bool IsTempSuffix(std::string_view suffix) {
  if (suffix.size() != kTempSuffixLength || suffix.front() != '.' || !suffix.ends_with(".tmp")) return false;
  return std::all_of(suffix.begin() + 1, suffix.end() - 4, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A write ended by SIGKILL (or, without O_TMPFILE, by any signal not handled)
// cannot remove its temporary file: the next write of the same target does.
// A leftover is the user's own, no longer locked by a writer (the lock goes
// with the process) and untouched for a while (a writer takes its lock just
// after it made the file).
constexpr int kLeftoverSeconds = 60;

void RemoveLeftoverTemps(const std::string& target) {
  const std::string folder = FolderOf(target);
  const std::string stem = TempStem(target);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const int dirFd = ::dirfd(dir);
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(stem) || !IsTempSuffix(name.substr(stem.size()))) continue;
    const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        st.st_mtim.tv_sec + kLeftoverSeconds < now.tv_sec && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(dir);
}

// A file with no name in `folder` (O_TMPFILE), where the folder's file system
// makes them and a name can be given to one later; -1 otherwise.
int OpenNamelessFile(const std::string& folder) {
#if defined(O_TMPFILE)
  if (::access("/proc/self/fd", X_OK) != 0) return -1;  // linkat names the file through it
  return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#else
  (void)folder;
  return -1;
#endif
}

// Gives the nameless file `fd` the name `temp`; 0 or an errno value.
int NameFile(int fd, const std::string& temp) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int WriteAll(int fd, std::string_view bytes) {
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), kChunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Devices, FIFOs and terminals take the bytes where they are: renaming a
// plain file over them would replace the node itself.
Outcome WriteInPlace(const std::string& path, const PieceSource& bytes, bool truncate) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (truncate ? O_TRUNC : 0));
  if (fd < 0) return FailureFromErrno(errno);
  int err = bytes([fd](std::string_view piece) { return WriteAll(fd, piece); });
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) return FailureFromErrno(err);
  return {};
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The folder's entry is what a power cut must not lose after the rename.
int SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = ::fsync(fd) == 0 ? 0 : errno;
  if (err == EINVAL) err = 0;  // file systems that cannot sync a folder
  ::close(fd);
  return err;
}

}  // namespace

Outcome WriteFileWhole(const std::string& path, std::string_view bytes) {
  return WriteFileWhole(path, [bytes](const PieceSink& write) { return write(bytes); });
}

Outcome WriteFileWhole(const std::string& path, const PieceSource& bytes) {
  struct stat given {};
  const bool givenExists = !path.empty() && ::stat(path.c_str(), &given) == 0;
  if (path.empty() || path.back() == '/' || (givenExists && S_ISDIR(given.st_mode))) return Failure("it is a folder");
  if (givenExists && !S_ISREG(given.st_mode)) return WriteInPlace(path, bytes, false);

  std::string target = path;
  if (const int err = FollowLinks(target); err != 0) return FailureFromErrno(err);
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  // A link into /proc (/dev/stdout and the like) names an open file, not a path
  // to replace.
  if (givenExists && (!exists || !SameFile(given, old))) return WriteInPlace(path, bytes, true);
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
    return Failure("the file is read-only");
  }

  RemoveLeftoverTemps(target);
  // Where it can, the file has no name while it is written: a run ended by
  // any signal, SIGKILL too, leaves nothing behind.
  std::string temp;
  int fd = OpenNamelessFile(FolderOf(target));
  const bool nameless = fd >= 0;
  int pendingSlot = -1;
  if (!nameless) {
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
      temp = TempNameBeside(target);
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);  // never an existing name
      if (fd < 0 && errno != EEXIST) return FailureFromErrno(errno);
    }
    if (fd < 0) return FailureFromErrno(EEXIST);
    pendingSlot = SetPendingTemp(temp);
  }
  ::flock(fd, LOCK_EX | LOCK_NB);  // held until the process ends: this file is no leftover

  int err = 0;
  if (exists) {
    // Owner first: changing it clears set-id bits that the mode then restores.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      [[maybe_unused]] const int groupOnly = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);  // may fail too
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0) err = errno;
  }
  WritebackStarter writeback;
  if (err == 0) {
    err = bytes([fd, &writeback](std::string_view piece) {
      const int failed = WriteAll(fd, piece);
      if (failed == 0) writeback.Wrote(fd, piece.size());
      return failed;
    });
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (err == 0 && nameless) {
    // A name for the rename, for as short a time as it takes.
    for (int attempt = 0; attempt < 8; ++attempt) {
      temp = TempNameBeside(target);
      pendingSlot = SetPendingTemp(temp);
      err = NameFile(fd, temp);
      if (err != EEXIST) break;
      ClearPendingTemp(pendingSlot);
      pendingSlot = -1;
    }
    if (err != 0) {
      ClearPendingTemp(pendingSlot);
      pendingSlot = -1;
      temp.clear();
    }
  }
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    if (!temp.empty()) ::unlink(temp.c_str());
    ClearPendingTemp(pendingSlot);
    return FailureFromErrno(err);
  }
  ClearPendingTemp(pendingSlot);
  if (const int syncErr = SyncFolder(FolderOf(target)); syncErr != 0) {
    return Outcome::Failed({}, std::string("was replaced but may not survive a power cut: ") + std::strerror(syncErr));
  }
  return {};
}

void RemovePendingTemporaryFile() noexcept {
  for (int slot = 0; slot < kMaxPendingTemps; ++slot) {
    if (g_hasPendingTemp[slot] == 0) continue;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    ::unlink(g_pendingTemp[slot]);
    g_hasPendingTemp[slot] = 0;
  }
}

bool IsOneOfFiles(const std::string& path, std::span<const std::string> files) {
  struct stat target {};
  if (path.empty() || ::stat(path.c_str(), &target) != 0) return false;
  return std::any_of(files.begin(), files.end(), [&target](const std::string& f) {
    struct stat other {};
    return !f.empty() && ::stat(f.c_str(), &other) == 0 && SameFile(target, other);
  });
}

bool WouldReplace(const std::string& path, std::span<const std::string> files) {
  if (IsOneOfFiles(path, files)) return true;
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
  if (path.empty() || ec) return false;
  return std::any_of(files.begin(), files.end(), [&target](const std::string& f) {
    std::error_code fileEc;
    return !f.empty() && std::filesystem::weakly_canonical(f, fileEc) == target && !fileEc;
  });
}

namespace {

// Whether `path` names a KISS log, though not among the inputs: a file that
// begins with a frame end, or a .kss file with something in it. The likely
// slip `--csv logs/*.kss` names the first log as the output.
bool IsKissLog(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;  // a device is never opened here
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char first = 0;
  const bool log = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::read(fd, &first, 1) == 1 &&
                   (first == 0xC0 || (path.size() > 4 && std::equal(path.end() - 4, path.end(), ".kss", [](char a, char b) {
                                        return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
                                      })));
  ::close(fd);
  return log;
}

}  // namespace

std::vector<Outcome> OutputsOverInputs(std::span<const std::string> outputs, std::span<const std::string> inputs) {
  std::vector<Outcome> refused;
  for (const std::string& output : outputs) {
    if (output.empty() || output == "-" || (!WouldReplace(output, inputs) && !IsKissLog(output))) continue;
    if (std::any_of(refused.begin(), refused.end(), [&output](const Outcome& r) { return r.subject == output; })) continue;
    refused.push_back(Outcome::Failed(output, CannotBeWritten("that is a loaded log file")));
  }
  return refused;
}

}  // namespace qb2
