// LD_PRELOAD shim for fault injection into qb2decode. QB2_FAULT="CALL:ERRNO"
// makes CALL fail with ERRNO (a number); CALL is one of
//   write    writes to a regular file opened for writing, other than the
//            standard descriptors (with QB2_FAULT_FD=N: to descriptor N only)
//   fsync    fsync of a regular file;  fsyncdir  fsync of a folder
//   close    close of a regular file opened for writing (the descriptor is
//            still closed, as Linux does)
//   rename   rename;  fchmod  fchmod
//   read     reads of a regular file opened read-only, once some of it has
//            been read (the first read succeeds, every later one fails)
// QB2_FAULT="rename:SIGTERM" raises SIGTERM when rename is called instead;
// "write:SIGKILL" and "rename:SIGKILL" end the program with SIGKILL there.
// QB2_NO_TMPFILE=1 makes open() refuse O_TMPFILE, as file systems without it do.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Fault {
  std::string call;
  int error = 0;
  bool signal = false;
  int signalNumber = 0;
  int fd = -1;
};

const Fault& TheFault() {
  static const Fault fault = [] {
    Fault f;
    if (const char* setting = std::getenv("QB2_FAULT")) {
      const std::string s(setting);
      const std::size_t colon = s.find(':');
      f.call = s.substr(0, colon);
      const std::string what = colon == std::string::npos ? "" : s.substr(colon + 1);
      f.signal = what == "SIGTERM" || what == "SIGKILL";
      f.signalNumber = what == "SIGKILL" ? SIGKILL : SIGTERM;
      f.error = f.signal ? 0 : std::atoi(what.c_str());
    }
    if (const char* fd = std::getenv("QB2_FAULT_FD")) f.fd = std::atoi(fd);
    return f;
  }();
  return fault;
}

bool IsWritableRegularFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
}

bool IsFolder(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

int Fail(int error) {
  errno = error;
  return -1;
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
  static const auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
  const Fault& f = TheFault();
  if (f.call == "write" && (f.fd >= 0 ? fd == f.fd : fd > 2 && IsWritableRegularFile(fd))) {
    if (f.signal) std::raise(f.signalNumber);
    return Fail(f.error);
  }
  return real(fd, data, size);
}

ssize_t read(int fd, void* data, size_t size) {
  static const auto real = Next<ssize_t (*)(int, void*, size_t)>("read");
  const Fault& f = TheFault();
  if (f.call == "read" && fd > 2) {
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags != -1 && (flags & O_ACCMODE) == O_RDONLY &&
        ::lseek(fd, 0, SEEK_CUR) > 0) {
      return Fail(f.error);
    }
  }
  return real(fd, data, size);
}

int fsync(int fd) {
  static const auto real = Next<int (*)(int)>("fsync");
  const Fault& f = TheFault();
  if (f.call == "fsync" && !IsFolder(fd)) return Fail(f.error);
  if (f.call == "fsyncdir" && IsFolder(fd)) return Fail(f.error);
  return real(fd);
}

int close(int fd) {
  static const auto real = Next<int (*)(int)>("close");
  const Fault& f = TheFault();
  if (f.call == "close" && fd > 2 && IsWritableRegularFile(fd)) {
    real(fd);
    return Fail(f.error);
  }
  return real(fd);
}

int rename(const char* from, const char* to) {
  static const auto real = Next<int (*)(const char*, const char*)>("rename");
  const Fault& f = TheFault();
  if (f.call == "rename" && f.signal) std::raise(f.signalNumber);
  if (f.call == "rename") return Fail(f.error);
  return real(from, to);
}

int fchmod(int fd, mode_t mode) {
  static const auto real = Next<int (*)(int, mode_t)>("fchmod");
  const Fault& f = TheFault();
  if (f.call == "fchmod") return Fail(f.error);
  return real(fd, mode);
}

int open(const char* path, int flags, ...) {
  static const auto real = Next<int (*)(const char*, int, ...)>("open");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, unsigned int));
    va_end(args);
  }
  if ((flags & O_TMPFILE) == O_TMPFILE && std::getenv("QB2_NO_TMPFILE") != nullptr) return Fail(EOPNOTSUPP);
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, unsigned int));
    va_end(args);
  }
  return open(path, flags, mode);
}

}  // extern "C"
