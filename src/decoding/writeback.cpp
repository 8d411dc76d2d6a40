#include "decoding/writeback.h"

#include <unistd.h>

#include <cerrno>

#if defined(__linux__)
#include <fcntl.h>
#endif

namespace qb2 {

void WritebackStarter::Wrote(int fd, std::size_t bytes) {
#if defined(__linux__)
  constexpr std::size_t kWritebackBytes = 8 << 20;
  unstarted_ += bytes;
  if (unstarted_ >= kWritebackBytes) {
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // the whole file: what is under way already is skipped
    unstarted_ = 0;
  }
#else
  (void)fd;
  (void)bytes;
#endif
}

int SyncData(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace qb2
