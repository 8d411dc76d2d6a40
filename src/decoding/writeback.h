// Starting the disk's work on a file while it is still being written: shared
// by the whole-file writer and the recording of a reception.
#pragma once

#include <cstddef>

namespace qb2 {

// Sets the disk to work on a file being written every few MiB, so that a
// later fsync finds little left to wait for and the disk and the writer work at
// the same time. It only starts the writing: a failure shows in the sync.
class WritebackStarter {
 public:
  void Wrote(int fd, std::size_t bytes);

 private:
  std::size_t unstarted_ = 0;  // bytes written since the disk was last set to work
};

// fdatasync(fd), made again where a signal interrupts it; returns 0 or the
// errno value of the failure.
int SyncData(int fd);

}  // namespace qb2
