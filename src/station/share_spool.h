// The queue of frames waiting for one server, on disk: a text file appended
// to, one line an entry, so that what was queued survives a crash or a power
// cut as the recording does, and a restart sends what waits, in order.
//
//   qb2 share spool 1 URL                    the first line: the server
//   F KEY MILLISECONDS NORAD HEXFRAME        a frame queued, in order of receipt
//   D                                        the oldest frame waiting was delivered (2xx)
//   R                                        the oldest frame waiting was refused (see the rejects file)
//   K KEY                                    a frame done before the file was last compacted
//
// KEY is 16 hex digits (FrameKey), MILLISECONDS the time of receipt since
// 1970 UTC. Frames leave the queue in order only, so a D or R line needs no
// number. A last line cut off by a crash, and anything after it, is dropped
// when the file is opened. Done entries are compacted away; the keys of the
// newest kSpoolKeysKept done frames are kept, so that sharing a log again
// sends none of them twice. The file is the user's alone (0600): its first
// line holds the server's URL, which may carry an access key.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "decoding/outcome.h"

namespace qb2 {

// The file stops taking frames at this size (they stay in the recording).
inline constexpr std::int64_t kSpoolMaxBytes = 256LL * 1024 * 1024;
inline constexpr std::size_t kSpoolKeysKept = 200000;

struct SpoolEntry {
  std::uint64_t key = 0;
  std::int64_t milliseconds = 0;
  std::int64_t norad = 0;
  std::string hex;
};

// "F KEY MILLISECONDS NORAD HEX\n".
std::string SpoolLine(const SpoolEntry& entry);
void AppendSpoolLine(std::string& out, std::uint64_t key, std::int64_t milliseconds, std::int64_t norad,
                     std::string_view hex);
// The same of a frame's bytes, made upper-case hex on the way.
void AppendSpoolLineOfFrame(std::string& out, std::uint64_t key, std::int64_t milliseconds, std::int64_t norad,
                            std::span<const std::uint8_t> ax25);

// Not thread-safe: its owner holds a lock around each call.
class ShareSpool {
 public:
  ShareSpool() = default;
  ~ShareSpool();
  ShareSpool(const ShareSpool&) = delete;
  ShareSpool& operator=(const ShareSpool&) = delete;

  // Opens (or creates) the spool at `path` for `url` and locks it; another
  // program that holds it makes this fail. `keepKeys`: remember the key of
  // every entry, for Contains(). A failure's reason follows the spool's path
  // ("is in use by another program ...").
  Outcome Open(const std::string& path, const std::string& url, bool keepKeys);
  void Close();

  // Appends entries already made into lines (SpoolLine), `count` of them.
  // Fails when the file cannot be written or would pass kSpoolMaxBytes
  // (`full` set then); nothing is appended then.
  Outcome Append(const std::string& lines, std::int64_t count, bool& full);
  bool Contains(std::uint64_t key) const { return keys_.contains(key); }
  void Remember(std::uint64_t key) {
    if (keepKeys_) keys_.insert(key);
  }
  // No longer remembers keys (their memory is given back).
  void ForgetKeys() {
    keepKeys_ = false;
    std::unordered_set<std::uint64_t>().swap(keys_);
  }

  // The oldest entry waiting, read from the file; nullopt when none waits.
  Result<std::optional<SpoolEntry>> Oldest();
  // The oldest entry is done: delivered, or refused.
  Outcome MarkDone(bool refused);
  // Drops done entries when they take much of the file.
  Outcome CompactWhenDue();
  // Makes what was appended durable (fdatasync); a no-op when nothing was.
  Outcome Sync();
  // For a sync without the owner's lock held: the descriptor to fdatasync()
  // when something was appended since the last (-1: nothing), which stays
  // open until the owner's next Compact or Close.
  int TakeSync() {
    if (fd_ < 0 || !unsynced_) return -1;
    unsynced_ = false;
    return fd_;
  }

  std::int64_t Waiting() const { return waiting_; }
  std::int64_t Bytes() const { return size_; }
  const std::string& Path() const { return path_; }

 private:
  bool Load(bool& truncated, std::string& error);
  bool Compact(std::string& error);
  bool WriteAll(const std::string& bytes, std::string& error);

  int fd_ = -1;
  std::string path_;
  std::string url_;
  bool keepKeys_ = false;
  std::int64_t size_ = 0;
  std::int64_t waiting_ = 0;
  std::int64_t next_ = 0;  // offset of the oldest waiting entry's line, or of the end
  std::string buffer_;     // bytes of the file from bufferAt_
  std::int64_t bufferAt_ = -1;
  std::deque<std::uint64_t> doneKeys_;  // the newest kSpoolKeysKept
  std::unordered_set<std::uint64_t> keys_;
  bool unsynced_ = false;
};

}  // namespace qb2
