/*
 * Keeps the on-disk queue of frames waiting for one server. Open locks the file, writes the header
 * line into a new file, and has Load scan the whole file once to find the oldest waiting entry,
 * count the waiting entries, gather the done keys and cut away a damaged tail. Append writes
 * ready-made lines through an O_APPEND descriptor and tracks the size in size_. Oldest reads
 * forward from next_ through a small buffer, and MarkDone appends D or R and steps next_ past that
 * entry. CompactWhenDue rewrites the header, the kept keys and the waiting entries into a ".new"
 * file, renames it over the spool and swaps descriptors; Sync and Close make appended bytes
 * durable.
 */
#include "station/share_spool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

#include "decoding/writeback.h"

namespace qb2 {
namespace {

// Each line is followed by the URL, and Load compares that URL exactly with the one Open was
// given.
constexpr std::string_view kHeader = "qb2 share spool 1 ";
// This is the read size of Load, Oldest and Compact; Oldest cannot read a line longer than this.
constexpr std::size_t kReadChunk = 64 * 1024;
// Done entries are compacted away once they take this much and half the file.
constexpr std::int64_t kCompactAt = 1024 * 1024;

std::string Why(int error) { return std::strerror(error); }

// A spool's failures are told after its path: "<path> is full".
Outcome Failed(std::string why) { return Outcome::Failed({}, std::move(why)); }

// Gives lower-case digits and uses only the low four bits of `v`.
char HexDigit(unsigned v) { return "0123456789abcdef"[v & 15]; }

// Writes 16 lower-case digits, most significant first: key 0x1f gives "000000000000001f".
std::string KeyText(std::uint64_t key) {
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, key >>= 4) text[static_cast<std::size_t>(i)] = HexDigit(static_cast<unsigned>(key));
  return text;
}

// Succeeds only when the whole text is consumed, so "12x" and "" both fail.
template <typename T>
bool Parse(std::string_view text, T& value, int base = 10) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// The frame field of an entry must be a non-empty, even-length run of 0-9 and A-F; lower-case hex
// makes the line no entry.
bool IsUpperHex(std::string_view text) {
  if (text.empty() || text.size() % 2 != 0) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// One line without its '\n'; false when it is not an entry of the spool.
bool ParseEntry(std::string_view line, SpoolEntry& entry) {
  // Example: "F 00000000000000ab 5000 42 0AFF" gives key 0xab, 5000 ms, NORAD 42 and hex "0AFF";
  // everything after the third blank is the hex.
  if (line.size() < 2 || line[0] != 'F' || line[1] != ' ') return false;
  line.remove_prefix(2);
  std::string_view fields[4];
  for (int i = 0; i < 3; ++i) {
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) return false;
    fields[i] = line.substr(0, blank);
    line.remove_prefix(blank + 1);
  }
  fields[3] = line;
  // The key must be exactly 16 digits; on failure `entry` may be partly filled.
  if (fields[0].size() != 16 || !Parse(fields[0], entry.key, 16) || !Parse(fields[1], entry.milliseconds) ||
      !Parse(fields[2], entry.norad) || !IsUpperHex(fields[3])) {
    return false;
  }
  entry.hex.assign(fields[3]);
  return true;
}

// Fsyncs the folder so that a file's new or changed name survives a power cut; a bare file name
// uses ".". Returns false if the folder cannot be opened or synced.
bool SyncFolderOf(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Writes until every byte is out, going on after short writes and retrying EINTR; on failure, the
// bytes already written stay in the file.
bool WriteFd(int fd, std::string_view bytes, std::string& error) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = CannotBeWritten(Why(errno));
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string SpoolLine(const SpoolEntry& entry) {
  std::string line;
  AppendSpoolLine(line, entry.key, entry.milliseconds, entry.norad, entry.hex);
  return line;
}

namespace {

// "F KEY MILLISECONDS NORAD " at `p`, which has room; returns its end.
char* WriteLineHead(char* p, std::uint64_t key, std::int64_t milliseconds, std::int64_t norad) {
  *p++ = 'F';
  *p++ = ' ';
  // p[15] takes the lowest four bits of the key and p[0] the highest, in lower case as KeyText
  // writes them.
  for (int i = 15; i >= 0; --i) p[i] = HexDigit(static_cast<unsigned>(key >> (4 * (15 - i))));
  p += 16;
  *p++ = ' ';
  // 20 characters hold any int64: 19 digits and a sign.
  p = std::to_chars(p, p + 20, milliseconds).ptr;
  *p++ = ' ';
  p = std::to_chars(p, p + 20, norad).ptr;
  *p++ = ' ';
  return p;
}

// The longest head: "F ", 16 key digits, a blank, two numbers of up to 20 characters each and
// their blanks, 61 bytes in all.
constexpr std::size_t kLineHeadRoom = 2 + 16 + 1 + 20 + 1 + 20 + 1;

}  // namespace

void AppendSpoolLine(std::string& out, std::uint64_t key, std::int64_t milliseconds, std::int64_t norad,
                     std::string_view hex) {
  const std::size_t start = out.size();
  // Grows `out` to an upper bound, writes in place, then shrinks it to the real end, so earlier
  // contents stay and only this line is added.
  out.resize(start + kLineHeadRoom + hex.size() + 1);
  char* p = WriteLineHead(out.data() + start, key, milliseconds, norad);
  p = std::copy(hex.begin(), hex.end(), p);
  *p++ = '\n';
  out.resize(static_cast<std::size_t>(p - out.data()));
}

void AppendSpoolLineOfFrame(std::string& out, std::uint64_t key, std::int64_t milliseconds, std::int64_t norad,
                            std::span<const std::uint8_t> ax25) {
  // Two digits a byte from one table: a busy station queues every satellite frame it hears.
  static const auto kDigits = [] {
    // Built once, on the first call: each byte's two upper-case digits.
    std::array<std::array<char, 2>, 256> table{};
    for (int b = 0; b < 256; ++b) {
      table[static_cast<std::size_t>(b)] = {"0123456789ABCDEF"[b >> 4], "0123456789ABCDEF"[b & 15]};
    }
    return table;
  }();
  const std::size_t start = out.size();
  out.resize(start + kLineHeadRoom + 2 * ax25.size() + 1);
  char* p = WriteLineHead(out.data() + start, key, milliseconds, norad);
  for (const std::uint8_t b : ax25) {
    std::memcpy(p, kDigits[b].data(), 2);
    p += 2;
  }
  *p++ = '\n';
  out.resize(static_cast<std::size_t>(p - out.data()));
}

ShareSpool::~ShareSpool() { Close(); }

// Syncs pending bytes first; once fd_ is -1, Sync and the close are skipped, so a second Close
// does nothing.
void ShareSpool::Close() {
  Sync();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Resets all state, then opens, locks and checks the file in a loop of at most four attempts.
Outcome ShareSpool::Open(const std::string& path, const std::string& url, bool keepKeys) {
  Close();
  std::string error;
  path_ = path;
  url_ = url;
  keepKeys_ = keepKeys;
  keys_.clear();
  doneKeys_.clear();
  for (int attempt = 0;; ++attempt) {
    // O_APPEND puts every write at the end of the file, and 0600 keeps the URL's access key to the
    // user.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) return Failed("cannot be opened: " + Why(errno));
    // A non-blocking exclusive lock: EWOULDBLOCK means another program holds the spool.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      ::close(fd_);
      fd_ = -1;
      return Failed(e == EWOULDBLOCK ? "is in use by another program sharing with the same server"
                                     : "cannot be locked: " + Why(e));
    }
    // Locked the file a compaction has just replaced: the path names another now.
    struct stat open {};
    struct stat named {};
    // If a compaction renamed a new file over the path between our open and our lock, the
    // descriptor and the path name different inodes; the stale file is closed and the open is
    // tried again.
    if (::fstat(fd_, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_ino == named.st_ino &&
        open.st_dev == named.st_dev) {
      size_ = open.st_size;
      break;
    }
    ::close(fd_);
    fd_ = -1;
    if (attempt == 3) return Failed("cannot be opened: it is replaced again and again");
  }
  // A new file gets its header, then fdatasync and a folder sync, so that the name and the header
  // are durable before any entry.
  if (size_ == 0) {
    if (!WriteAll(std::string(kHeader) + url + "\n", error) || ::fdatasync(fd_) != 0 || !SyncFolderOf(path)) {
      // WriteAll sets its own error; a failed fdatasync or folder sync leaves `error` empty, so
      // errno is used.
      if (error.empty()) error = CannotBeWritten(Why(errno));
      Close();
      return Failed(error);
    }
    unsynced_ = false;
  }
  bool truncated = false;
  if (!Load(truncated, error)) {
    Close();
    return Failed(error);
  }
  return {};
}

// size_ and unsynced_ change only once the whole write has succeeded.
bool ShareSpool::WriteAll(const std::string& bytes, std::string& error) {
  if (!WriteFd(fd_, bytes, error)) return false;
  size_ += static_cast<std::int64_t>(bytes.size());
  unsynced_ = true;
  return true;
}

// Reads the whole file: where the oldest waiting entry stands, how many wait,
// the keys of those done. A cut-off or unreadable tail is cut away.
bool ShareSpool::Load(bool& truncated, std::string& error) {
  // The offset and key of each F line not yet matched by a D or R, oldest first.
  struct Pending {
    std::int64_t offset;
    std::uint64_t key;
  };
  std::deque<Pending> pending;
  std::string carry;
  std::int64_t offset = 0;  // of carry's first byte
  std::int64_t good = 0;    // end of the last whole, understood line
  bool header = false;
  bool bad = false;
  std::vector<char> chunk(kReadChunk);
  std::int64_t readAt = 0;
  while (!bad) {
    const ssize_t n = ::pread(fd_, chunk.data(), chunk.size(), readAt);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = "cannot be read: " + Why(errno);
      return false;
    }
    if (n == 0) break;
    readAt += n;
    carry.append(chunk.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    while (true) {
      const auto newline = carry.find('\n', start);
      if (newline == std::string::npos) break;
      const std::string_view line(carry.data() + start, newline - start);
      // `offset` is the file offset of carry[0], so this is the line's place in the file.
      const std::int64_t lineAt = offset + static_cast<std::int64_t>(start);
      if (!header) {
        if (!line.starts_with(kHeader)) {
          error = "is not a spool of frames to share";
          return false;
        }
        if (line.substr(kHeader.size()) != url_) {
          error = "holds the frames for another server (" + std::string(line.substr(kHeader.size())) + ")";
          return false;
        }
        header = true;
      } else if (line.starts_with("F ")) {
        SpoolEntry entry;
        if (!ParseEntry(line, entry)) {
          bad = true;
          break;
        }
        // Each D or R below takes the front of this queue, since entries leave in order.
        pending.push_back({lineAt, entry.key});
        if (keepKeys_) keys_.insert(entry.key);
      } else if (line == "D" || line == "R") {
        // A D or R with nothing waiting is accepted and changes nothing.
        if (!pending.empty()) {
          doneKeys_.push_back(pending.front().key);
          if (doneKeys_.size() > kSpoolKeysKept) doneKeys_.pop_front();
          pending.pop_front();
        }
      } else if (line.starts_with("K ") && line.size() == 18) {
        std::uint64_t key = 0;
        if (!Parse(line.substr(2), key, 16)) {
          bad = true;
          break;
        }
        doneKeys_.push_back(key);
        if (doneKeys_.size() > kSpoolKeysKept) doneKeys_.pop_front();
        if (keepKeys_) keys_.insert(key);
      } else {
        bad = true;
        break;
      }
      // `good` moves only past whole, understood lines: for "header\nF ...\nF 00ab" with no final
      // newline, it stops after the second line.
      good = lineAt + static_cast<std::int64_t>(line.size()) + 1;
      start = newline + 1;
    }
    if (bad) break;
    // Only the unfinished last line stays in carry.
    carry.erase(0, start);
    offset += static_cast<std::int64_t>(start);
    // Reading stops, and everything from `good` on is cut away below.
    if (carry.size() > 2 * kReadChunk + 16384) {  // no line is this long
      bad = true;
    }
  }
  // An empty file, or a header line without its newline, is refused.
  if (!header) {
    error = "is not a spool of frames to share";
    return false;
  }
  // Example: size_ 1000 and good 940 drop the last 60 bytes, and the cut is made durable at once.
  if (good < size_) {
    // The end of a line cut off by a crash, or what a power cut left there.
    truncated = true;
    if (::ftruncate(fd_, good) != 0 || ::fdatasync(fd_) != 0) {
      error = CannotBeWritten(Why(errno));
      return false;
    }
    size_ = good;
  }
  // The F lines that no D or R matched are waiting; next_ is the line of the oldest, or the end of
  // the file.
  waiting_ = static_cast<std::int64_t>(pending.size());
  next_ = pending.empty() ? size_ : pending.front().offset;
  // The buffer may hold bytes from before the cut, so it is dropped.
  bufferAt_ = -1;
  buffer_.clear();
  return true;
}

// `count` is the caller's number of lines in `lines` and is added to waiting_ as given.
Outcome ShareSpool::Append(const std::string& lines, std::int64_t count, bool& full) {
  full = false;
  if (fd_ < 0) return Failed("is not open");
  // Example: size_ 268435000 plus 500 bytes passes 268435456, so nothing is written and `full` is
  // set.
  if (size_ + static_cast<std::int64_t>(lines.size()) > kSpoolMaxBytes) {
    full = true;
    return Failed("is full");
  }
  if (std::string error; !WriteAll(lines, error)) {
    // A short write leaves part of a line; the next open cuts it away, and
    // what follows must start on a line of its own.
    struct stat st {};
    // The file is cut back to the last whole line; if that fails, size_ follows the real size so
    // that later offsets stay right.
    if (::fstat(fd_, &st) == 0 && st.st_size > size_) {
      if (::ftruncate(fd_, size_) != 0) size_ = st.st_size;
    }
    return Failed(error);
  }
  waiting_ += count;
  return {};
}

// Returns the entry at next_ without stepping past it; lines that are no entry are skipped, and
// next_ moves past them.
Result<std::optional<SpoolEntry>> ShareSpool::Oldest() {
  const auto failed = [](std::string why) {
    Result<std::optional<SpoolEntry>> result;
    result.ok = false;
    result.reason = std::move(why);
    return result;
  };
  while (waiting_ > 0 && next_ < size_) {
    // True when the buffer starts at or before next_ and holds a newline after it.
    const auto have = [&] {
      return bufferAt_ >= 0 && next_ >= bufferAt_ &&
             buffer_.find('\n', static_cast<std::size_t>(next_ - bufferAt_)) != std::string::npos;
    };
    if (!have()) {
      buffer_.resize(kReadChunk);
      ssize_t n;
      do {
        n = ::pread(fd_, buffer_.data(), buffer_.size(), next_);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        const int e = errno;
        buffer_.clear();
        bufferAt_ = -1;
        return failed("cannot be read: " + Why(e));
      }
      buffer_.resize(static_cast<std::size_t>(n));
      bufferAt_ = next_;
      // A line longer than kReadChunk, or an end of file without a newline, comes here.
      if (!have()) return failed("cannot be read: a line is cut off");
    }
    const auto from = static_cast<std::size_t>(next_ - bufferAt_);
    const auto newline = buffer_.find('\n', from);
    const std::string_view line(buffer_.data() + from, newline - from);
    Result<std::optional<SpoolEntry>> entry;
    entry.value.emplace();
    if (ParseEntry(line, *entry.value)) return entry;
    next_ += static_cast<std::int64_t>(line.size()) + 1;  // D, R or K: about entries before
  }
  // Reached when nothing waits or next_ is at the end: no entry is given.
  return {};
}

// Steps next_ past the oldest entry by the length of the line SpoolLine rebuilds from it, and
// moves its key into doneKeys_, keeping the newest kSpoolKeysKept.
Outcome ShareSpool::MarkDone(bool refused) {
  const Result<std::optional<SpoolEntry>> found = Oldest();
  if (!found || !found.value) return Failed(found.reason);
  const SpoolEntry& oldest = *found.value;
  if (std::string error; !WriteAll(refused ? "R\n" : "D\n", error)) return Failed(error);
  next_ += static_cast<std::int64_t>(SpoolLine(oldest).size());
  --waiting_;
  doneKeys_.push_back(oldest.key);
  if (doneKeys_.size() > kSpoolKeysKept) doneKeys_.pop_front();
  return {};
}

Outcome ShareSpool::Sync() {
  if (fd_ < 0 || !unsynced_) return {};
  // Cleared before syncing, so after a failed sync the next call syncs only if more was appended.
  unsynced_ = false;
  if (const int error = SyncData(fd_); error != 0) return Failed(CannotBeWritten(Why(error)));
  return {};
}

Outcome ShareSpool::CompactWhenDue() {
  // Each K line takes 19 bytes ("K ", 16 digits, '\n'). Example: next_ 3000000 and 10000 keys give
  // 2810000 done bytes; with size_ 4000000 that passes both 1 MiB and (4000000 - 190000) / 2, so
  // the file is compacted.
  const std::int64_t keys = static_cast<std::int64_t>(doneKeys_.size()) * 19;
  const std::int64_t done = next_ - keys;
  if (done < kCompactAt || done < (size_ - keys) / 2) return {};
  std::string error;
  return Compact(error) ? Outcome{} : Failed(error);
}

// The header, the kept keys and the waiting entries to a new file, which then
// replaces the spool: a crash leaves either file whole.
bool ShareSpool::Compact(std::string& error) {
  const std::string temporary = path_ + ".new";
  // O_TRUNC clears a ".new" that an earlier crash left behind.
  const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot be compacted: " + temporary + ": " + Why(errno);
    return false;
  }
  ::flock(fd, LOCK_EX | LOCK_NB);  // no one else knows the file yet
  // On failure the temporary file is closed and removed; the spool itself stays as it was.
  auto fail = [&](const std::string& why) {
    ::close(fd);
    ::unlink(temporary.c_str());
    error = "cannot be compacted: " + why;
    return false;
  };
  std::string out = std::string(kHeader) + url_ + "\n";
  for (const std::uint64_t key : doneKeys_) {
    out += "K ";
    out += KeyText(key);
    out += '\n';
  }
  std::int64_t newSize = 0;
  // The first entry of the new file starts right after the header and the K lines.
  std::int64_t newNext = static_cast<std::int64_t>(out.size());
  std::string carry;
  std::vector<char> chunk(kReadChunk);
  // Since entries leave in order, every F line from next_ on still waits; the D, R and K lines
  // there concern earlier entries and are dropped.
  std::int64_t at = next_;
  while (at < size_) {
    const ssize_t n = ::pread(fd_, chunk.data(), std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), size_ - at), at);
    if (n < 0 && errno == EINTR) continue;
    // A read of zero bytes before size_ is reported as EIO.
    if (n <= 0) return fail("cannot be read: " + Why(n < 0 ? errno : EIO));
    at += n;
    carry.append(chunk.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (auto newline = carry.find('\n'); newline != std::string::npos; newline = carry.find('\n', start)) {
      if (carry.compare(start, 2, "F ") == 0) out.append(carry, start, newline + 1 - start);
      start = newline + 1;
    }
    carry.erase(0, start);
    // Written out a chunk at a time, so memory stays bounded on a large spool.
    if (out.size() >= kReadChunk) {
      if (!WriteFd(fd, out, error)) return fail(temporary + ": " + error);
      newSize += static_cast<std::int64_t>(out.size());
      out.clear();
    }
  }
  if (!WriteFd(fd, out, error)) return fail(temporary + ": " + error);
  newSize += static_cast<std::int64_t>(out.size());
  if (::fdatasync(fd) != 0) return fail(temporary + ": " + Why(errno));
  // rename replaces the spool in one step, so a crash before it leaves the old file whole.
  if (::rename(temporary.c_str(), path_.c_str()) != 0) return fail(Why(errno));
  SyncFolderOf(path_);
  ::close(fd_);
  fd_ = fd;
  // Appending goes on at the end of the new file.
  const int flags = ::fcntl(fd_, F_GETFL);
  // The new file was opened without O_APPEND; this adds it so appends go on at the end.
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_APPEND);
  size_ = newSize;
  next_ = waiting_ > 0 ? newNext : size_;
  bufferAt_ = -1;
  buffer_.clear();
  // The new file was fdatasynced before the rename, so nothing is pending.
  unsynced_ = false;
  return true;
}

}  // namespace qb2
