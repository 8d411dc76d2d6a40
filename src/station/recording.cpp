#include "station/recording.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "decoding/conversions.h"
#include "decoding/kiss_framing.h"
#include "decoding/outcome.h"

namespace qb2 {
namespace {

// Whether a reader that reads the file from its start would, at its end, stand
// between frames (as it does before the first byte). Only the file's run of
// trailing FENDs is read, so opening a recording of any size takes no longer
// than opening a small one.
bool FileEndsBetweenFrames(int fd, off_t size) {
  std::uint8_t buffer[4096];
  std::uint64_t fends = 0;
  for (off_t end = size; end > 0;) {
    const off_t start = end > static_cast<off_t>(sizeof buffer) ? end - static_cast<off_t>(sizeof buffer) : 0;
    const ssize_t n = pread(fd, buffer, static_cast<std::size_t>(end - start), start);
    if (n < 0 && errno == EINTR) continue;
    if (n != end - start) return true;  // an unreadable file is appended to as it is
    for (ssize_t i = n - 1; i >= 0; --i) {
      if (buffer[i] != FEND) return EndsBetweenFrames(false, fends);
      ++fends;
    }
    end = start;
  }
  return EndsBetweenFrames(true, fends);
}

std::string Reason(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// write(2) to a pipe or FIFO whose reader has gone raises SIGPIPE, which would
// end the whole program. The signal is held back for the write and, if the
// write raised it, taken, so the write just fails with EPIPE.
ssize_t WriteWithoutSigpipe(int fd, const void* data, std::size_t size) {
  sigset_t pipeSignal;
  sigset_t previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  sigset_t pending;
  sigpending(&pending);
  const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
  const ssize_t n = ::write(fd, data, size);
  const int error = errno;
  if (n < 0 && error == EPIPE && !pendingBefore) {
    const timespec noWait{};
    while (sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return n;
}

}  // namespace

std::string DefaultRecordingName(std::chrono::system_clock::time_point now) {
  const DateTime date =
      UnixTimeToDate(static_cast<double>(std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count()))
          .value_or(DateTime{});
  char name[64];
  std::snprintf(name, sizeof name, "qb2-%04d%02d%02d.kss", date.year, date.month, date.day);
  return name;
}

std::string UtcStampText(std::chrono::system_clock::time_point time) {
  return UtcStampText(std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count()).value_or("");
}

std::vector<std::uint8_t> StampRecord(std::chrono::system_clock::time_point time) {
  const std::string record = static_cast<char>(FEND) + std::string(1, static_cast<char>(kMetadataType)) +
                             UtcStampText(time) + static_cast<char>(FEND);
  return {record.begin(), record.end()};
}

Recording::~Recording() {
  Close();
  if (syncThread_.joinable()) {
    {
      const std::lock_guard<std::mutex> hold(syncMutex_);
      stopSyncThread_ = true;
    }
    syncWake_.notify_all();
    syncThread_.join();
  }
}

Outcome Recording::Open(const std::string& path) {
  Close();
  struct stat before {};
  const bool existed = ::stat(path.c_str(), &before) == 0 || errno != ENOENT;
  // Without O_NONBLOCK, opening a FIFO that nothing reads would wait for a
  // reader, and the window with it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) {
    return Outcome::Failed(path, errno == EISDIR   ? std::string("cannot be opened: it is a folder")
                                 : errno == ENXIO ? std::string("cannot be opened: nothing reads from that FIFO")
                                                  : Reason("cannot be opened", errno));
  }
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  path_ = path;
  struct stat st {};
  known_ = fstat(fd_, &st) == 0;
  regular_ = known_ && S_ISREG(st.st_mode);
  device_ = st.st_dev;
  inode_ = st.st_ino;
  created_ = !existed && regular_;
  // Two programs appending to one file would interleave their frames: the
  // second is refused. A file system without locks records unlocked.
  if (regular_ && ::flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    Close();
    return Outcome::Failed(path, "cannot be recorded to: another program is recording to it");
  }
  if (regular_ && st.st_size > 0) {
    const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool between = reader < 0 || FileEndsBetweenFrames(reader, st.st_size);
    if (reader >= 0) ::close(reader);
    const std::uint8_t fend = FEND;
    if (!between) {
      if (Outcome appended = Append({&fend, 1}); !appended) {
        Close();
        return appended;
      }
    }
  }
  return Outcome::Done(path);
}

Outcome Recording::Append(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return Outcome::Failed(path_, CannotBeWritten("it is not open"));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Only a pipe or a socket raises SIGPIPE: a regular file is written plainly.
    const ssize_t n = regular_ ? ::write(fd_, bytes.data() + done, bytes.size() - done)
                               : WriteWithoutSigpipe(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return WriteFailed(path_, errno);
    }
    done += static_cast<std::size_t>(n);
    unsynced_ = true;
  }
  // A fast TNC fills the page cache faster than the once-a-second sync drains it.
  if (regular_) writeback_.Wrote(fd_, bytes.size());
  return Outcome::Done(path_);
}

Outcome Recording::Sync() {
  if (Outcome background = AwaitBackgroundSync(); !background) return background;
  if (!unsynced_ || fd_ < 0) return Outcome::Done(path_);
  unsynced_ = false;
  if (!regular_) return Outcome::Done(path_);  // a FIFO or a device keeps nothing to sync
  ++syncs_;
  if (const int error = SyncData(fd_); error != 0) return WriteFailed(path_, error);
  return Outcome::Done(path_);
}

// The sync waits for the disk, which may take long (a slow card, a busy
// disk): the thread that receives hands it to this one and goes on.
void Recording::SyncInBackground() {
  if (!unsynced_ || fd_ < 0) return;
  unsynced_ = false;
  if (!regular_) return;  // a FIFO or a device keeps nothing to sync
  ++syncs_;
  if (!syncThread_.joinable()) {
    // The thread takes no signals: they stay with the thread that receives.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    syncThread_ = std::thread([this] { SyncThread(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  {
    const std::lock_guard<std::mutex> hold(syncMutex_);
    syncFd_ = fd_;
    syncPath_ = path_;
  }
  syncWake_.notify_one();
}

void Recording::SyncThread() {
  std::unique_lock<std::mutex> hold(syncMutex_);
  for (;;) {
    syncWake_.wait(hold, [&] { return syncFd_ >= 0 || stopSyncThread_; });
    if (syncFd_ < 0) break;
    const int fd = std::exchange(syncFd_, -1);
    const std::string path = syncPath_;
    syncBusy_ = true;
    hold.unlock();
    const int error = SyncData(fd);
    hold.lock();
    syncBusy_ = false;
    if (error != 0 && syncError_ == 0) {
      syncError_ = error;
      syncErrorPath_ = path;
    }
    syncDone_.notify_all();
  }
}

Outcome Recording::AwaitBackgroundSync() {
  if (!syncThread_.joinable()) return Outcome::Done(path_);
  std::unique_lock<std::mutex> hold(syncMutex_);
  syncDone_.wait(hold, [&] { return syncFd_ < 0 && !syncBusy_; });
  if (syncError_ == 0) return Outcome::Done(path_);
  return WriteFailed(syncErrorPath_, std::exchange(syncError_, 0));
}

Outcome Recording::BackgroundFailure() {
  if (!syncThread_.joinable()) return Outcome::Done(path_);
  const std::lock_guard<std::mutex> hold(syncMutex_);
  if (syncError_ == 0) return Outcome::Done(path_);
  return WriteFailed(syncErrorPath_, std::exchange(syncError_, 0));
}

bool Recording::StillAtPath() const {
  struct stat named {};
  if (fd_ < 0 || ::stat(path_.c_str(), &named) != 0) return false;
  // What the open file is never changes: only the path is looked at.
  if (known_) return named.st_dev == device_ && named.st_ino == inode_;
  struct stat open {};
  return ::fstat(fd_, &open) == 0 && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void Recording::Close() {
  Sync();  // a caller that must know syncs first
  // A file this recording made and nothing was written to (a reception that
  // never received) is not left behind; it is still locked, so no other
  // recording of ours is writing to it.
  struct stat st {};
  if (fd_ >= 0 && created_ && ::fstat(fd_, &st) == 0 && st.st_size == 0 && StillAtPath()) ::unlink(path_.c_str());
  created_ = false;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  known_ = false;
  unsynced_ = false;
}

}  // namespace qb2
