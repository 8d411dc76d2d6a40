// The recording of a reception: a KISS log that is only ever appended to, one
// write per frame, so that a crash loses at most the frame in flight.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decoding/outcome.h"
#include "decoding/writeback.h"

namespace qb2 {

// "qb2-YYYYMMDD.kss" of the UTC date of `now`: a station keeps one file a day.
std::string DefaultRecordingName(std::chrono::system_clock::time_point now);

// "YYYY-MM-DD HH:MM:SS UTC" of `time` (whole seconds, rounded down).
std::string UtcStampText(std::chrono::system_clock::time_point time);

// The metadata record C0 09 <UtcStampText(time)> C0.
std::vector<std::uint8_t> StampRecord(std::chrono::system_clock::time_point time);

class Recording {
 public:
  Recording() = default;
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // Opens `path` for appending, creating it if needed; never truncates. An
  // earlier run that stopped inside a frame or among stray bytes gets one FEND,
  // so that what is appended is read from a frame boundary. A regular file is
  // locked (flock) while open, and one that another program holds so is
  // refused. A failure names the path and says why ("cannot be opened: ...").
  Outcome Open(const std::string& path);

  // Appends `bytes` whole (retrying short writes). A failure names the path
  // and says why ("cannot be written: ...").
  Outcome Append(std::span<const std::uint8_t> bytes);

  // Makes what was appended since the last Sync() durable (fdatasync), so a
  // power cut loses none of it; only a regular file is synced. A failure names
  // the path and says why ("cannot be written: ...").
  Outcome Sync();
  // Whether bytes were appended since the last Sync().
  bool Unsynced() const { return unsynced_; }
  // How many times the file was synced, over all files opened.
  std::int64_t Syncs() const { return syncs_; }

  // Syncs what is pending, then closes. A file that Open() made and that is
  // still empty is removed: a recording exists only once a byte came.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // Whether the path still names the file being written: false once it was
  // deleted, renamed or replaced by another file.
  bool StillAtPath() const;
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
  bool regular_ = false;
  bool known_ = false;  // device_ and inode_ name the open file
  bool created_ = false;  // Open() made the file
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool unsynced_ = false;
  WritebackStarter writeback_;
  std::int64_t syncs_ = 0;
};

}  // namespace qb2
