/*
 * Shares received satellite frames with one or more servers. Each server has its own spool file
 * and a sender thread that posts the oldest waiting frame over HTTP through libcurl, loaded at run
 * time. A sender backs off on failure and sets refused frames aside in a rejects file. The
 * receiving thread hands recorded bytes to OfferRecorded, which queues them for the spooler
 * thread. The spooler finds the frames, Offer makes spool lines of them, and WriteLines appends
 * those lines to each spool and wakes its sender. CatchUp and ShareLog push recorded logs through
 * the same Offer path before live frames. Finish lets senders drain within a wait, and the
 * destructor stops the spooler, then the senders, then flushes.
 */
#include "station/frame_sharing.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <utility>

#include "decoding/network_export.h"
#include "decoding/writeback.h"
#include "station/curl_library.h"

namespace qb2 {
namespace {

using Steady = std::chrono::steady_clock;

// A rejects file and the messages keep this much of a server's answer.
constexpr std::size_t kAnswerKept = 500;
// Each refusal is told up to this many times a run; the summary counts them all.
constexpr std::int64_t kRefusalsTold = 10;
// What was appended to a spool is made durable this often while frames come.
constexpr std::chrono::seconds kSyncInterval{1};
// Recorded bytes waiting for the spooler: past this, the reception waits for it.
constexpr std::size_t kPendingMaxBytes = 16 * 1024 * 1024;

// Sharing runs beside reception and never before it: its threads yield the
// processor to the one that receives (and to the rest of the program).
void YieldToReception() {
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
}

// Each byte is xored in, then the value is multiplied by a fixed constant. A URL always gives the
// same 32-bit value, so its spool and rejects names stay the same across runs.
std::uint32_t UrlHash(const std::string& url) {
  std::uint32_t h = 2166136261U;
  for (const char c : url) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619U;
  }
  return h;
}

// Every byte other than letters, digits, '.' and '-' becomes '_', and the result is cut to 64
// characters; "[::1]" gives "___1_".
std::string SafeName(const std::string& host) {
  std::string name;
  for (const char c : host) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-';
    name += plain ? c : '_';
  }
  return name.substr(0, 64);
}

std::string BaseName(const std::string& url) {
  char hash[9];
  // %08x pads to 8 hex digits, and 9 bytes hold them plus the terminator.
  std::snprintf(hash, sizeof hash, "%08x", UrlHash(url));
  // The host keeps the name readable, and the hash tells apart two URLs on the same host.
  return "qb2-share-" + SafeName(ServerName(url)) + "-" + hash;
}

// One line of a server's answer for a message or the rejects file: control
// characters as blanks, at most kAnswerKept bytes.
std::string AnswerLine(const std::string& answer) {
  // The answer is cut first, then control bytes and DEL become blanks, then trailing blanks are
  // removed; an all-blank answer becomes empty.
  std::string line = answer.substr(0, kAnswerKept);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = ' ';
  }
  const auto end = line.find_last_not_of(' ');
  line.erase(end == std::string::npos ? 0 : end + 1);
  return line;
}

// Only text is lowered, so prefix must be given in lowercase.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// What one request returned, gathered after easyPerform while the lock is let go.
struct Answer {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::optional<std::chrono::seconds> retryAfter;
  std::string error;  // curl's words for a failure
};

// Shared by the callbacks of one sender's easy handle and reused for each request.
struct Transfer {
  std::string body;
  std::optional<std::chrono::seconds> retryAfter;
  // Atomic because Finish and the destructor lower it from other threads while a transfer runs.
  const std::atomic<std::int64_t>* abortAt = nullptr;  // steady nanoseconds
  const CurlLibrary* curl = nullptr;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Only the first kAnswerKept bytes are kept, but n is returned so curl takes the whole body and
  // does not abort.
  if (t->body.size() < kAnswerKept) t->body.append(data, std::min(n, kAnswerKept - t->body.size()));
  return n;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  // Each status line resets retryAfter, so a header of an interim answer does not carry into the
  // final one.
  if (StartsWithNoCase(line, "http/")) t->retryAfter.reset();  // a new answer (after a 100 Continue)
  if (StartsWithNoCase(line, "retry-after:")) {
    // 12 is the length of "retry-after:".
    std::string value(line.substr(12));
    const auto begin = value.find_first_not_of(" \t");
    const auto end = value.find_last_not_of(" \t\r\n");
    value = begin == std::string::npos ? std::string() : value.substr(begin, end - begin + 1);
    long long seconds = 0;
    const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // A whole nonnegative integer counts as seconds, capped at a day: "120" gives 120 s, "999999"
    // gives 86400 s. Anything else is tried as an HTTP date.
    if (!value.empty() && ec == std::errc() && p == value.data() + value.size() && seconds >= 0) {
      t->retryAfter = std::chrono::seconds(std::min<long long>(seconds, 86400));
    } else if (const time_t when = t->curl->getdate(value.c_str(), nullptr); when != -1) {
      // A date becomes its distance from now, clamped to 0..86400, so a past date gives 0.
      t->retryAfter = std::chrono::seconds(std::clamp<long long>(when - ::time(nullptr), 0, 86400));
    }
  }
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* t = static_cast<Transfer*>(user);
  // A nonzero return makes curl abort the transfer. abortAt stays at the int64 maximum until
  // Finish or the destructor lowers it.
  return Steady::now().time_since_epoch().count() >= t->abortAt->load() ? 1 : 0;
}

}  // namespace

std::string SpoolFileName(const std::string& url) { return BaseName(url) + ".spool"; }
std::string RejectsFileName(const std::string& url) { return BaseName(url) + ".rejects"; }

// Per-server state shared by the sender thread, the spooler and callers of Counts and WriteLines.
// Send's own loop variables live on its stack, outside this lock.
struct FrameSharing::Server {
  std::string url;
  std::string host;
  std::string spoolPath;
  std::string rejectsPath;

  std::mutex mutex;  // guards all below but the thread's own
  std::condition_variable wake;
  ShareSpool spool;
  std::string batch;  // spool lines gathered by Offer()
  std::int64_t batchCount = 0;
  ShareCounts counts;
  // full and writeFailed let WriteLines tell each kind of failure once, until an append succeeds
  // again.
  bool full = false;        // the last append was refused: the spool is full
  bool writeFailed = false;  // the last append failed otherwise
  bool finishing = false;
  // When set, each delivered frame restarts the finish wait.
  bool untilIdle = false;
  bool stopNow = false;
  std::chrono::milliseconds wait{0};
  Steady::time_point finishFrom;  // Finish(), or the last frame done after it (untilIdle)
  // Nanoseconds of the steady clock, read by OnProgress without the mutex.
  std::atomic<std::int64_t> abortAt{std::numeric_limits<std::int64_t>::max()};
  // Set last by the sender thread; Finished() reads it without the mutex.
  std::atomic<bool> ended{false};
  std::thread thread;
};

FrameSharing::FrameSharing(ShareSettings settings)
    : settings_(std::move(settings)), skipKnown_(settings_.skipKnown) {
  for (const std::string& url : settings_.urls) {
    auto server = std::make_unique<Server>();
    server->url = url;
    server->host = ServerName(url);
    // An empty folder setting means the working directory.
    const std::filesystem::path folder = settings_.folder.empty() ? "." : settings_.folder;
    server->spoolPath = (folder / SpoolFileName(url)).string();
    server->rejectsPath = (folder / RejectsFileName(url)).string();
    servers_.push_back(std::move(server));
  }
}

FrameSharing::~FrameSharing() {
  // What was handed over is spooled first.
  {
    const std::lock_guard<std::mutex> hold(pendingMutex_);
    // Set under pendingMutex_, so the spooler's wait predicate cannot miss it.
    stopSpooler_ = true;
  }
  pendingWake_.notify_all();
  // pendingDone_ is also woken, so a reception waiting for room returns.
  pendingDone_.notify_all();
  // The spooler is joined first, so what was handed over reaches the spools before the senders
  // stop.
  if (spooler_.joinable()) spooler_.join();
  for (auto& server : servers_) {
    {
      const std::lock_guard<std::mutex> hold(server->mutex);
      server->stopNow = true;
      // abortAt 0 makes OnProgress abort a running request at its next progress call.
      server->abortAt = 0;
    }
    server->wake.notify_all();
  }
  for (auto& server : servers_) {
    if (server->thread.joinable()) server->thread.join();
  }
  // By now no spooler runs, so WaitUntilSpooled returns at once and WriteLines appends whatever
  // lines_ still holds.
  Flush();  // what was offered last still goes into the spools
}

Outcome FrameSharing::Start() {
  std::string why;
  curl_ = LoadCurl(why);
  // Sharing fails here, and the caller can go on without it.
  if (curl_ == nullptr) return Outcome::Failed({}, why);
  for (auto& server : servers_) {
    // Keys are kept when skipping known frames or when catching up, since both need Contains.
    const bool keepKeys = settings_.skipKnown || !settings_.catchUp.empty();
    if (const Outcome opened = server->spool.Open(server->spoolPath, server->url, keepKeys); !opened) {
      // On the first failed open every spool is closed, including those already opened.
      for (auto& spool : servers_) spool->spool.Close();
      return Outcome::Failed({}, server->spoolPath + " " + opened.reason);
    }
  }
  // CatchUp runs before any thread exists, so its Offer and Flush calls run on this thread.
  CatchUp();
  for (auto& server : servers_) server->counts.waiting = server->spool.Waiting();
  // The threads take no signals: they stay with the thread that receives.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  // Threads made while every signal is blocked inherit the full mask. The previous mask is then
  // restored for the calling thread only.
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  for (auto& server : servers_) {
    Server* s = server.get();
    // The raw Server pointer is kept by the thread. The destructor joins every thread before
    // servers_ is destroyed.
    s->thread = std::thread([this, s] { Send(*s); });
  }
  spooler_ = std::thread([this] { Spool(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return {};
}

const std::string& FrameSharing::Url(std::size_t server) const { return servers_[server]->url; }
std::string FrameSharing::Host(std::size_t server) const { return servers_[server]->host; }
std::string FrameSharing::SpoolPath(std::size_t server) const { return servers_[server]->spoolPath; }

ShareCounts FrameSharing::Counts(std::size_t server) const {
  Server& s = *servers_[server];
  const std::lock_guard<std::mutex> hold(s.mutex);
  ShareCounts counts = s.counts;
  // Frames gathered in the batch but not yet appended to the spool count as waiting.
  counts.waiting = s.spool.Waiting() + s.batchCount;
  return counts;
}

std::string FrameSharing::CountsText(std::size_t server) const {
  const ShareCounts c = Counts(server);
  std::string text = std::to_string(c.shared) + (c.shared == 1 ? " frame" : " frames") + " shared with " +
                     servers_[server]->host + ", " + std::to_string(c.waiting) + " waiting, " +
                     std::to_string(c.refused) + " refused";
  if (c.notQueued > 0) text += ", " + std::to_string(c.notQueued) + " not queued";
  return text;
}

void FrameSharing::Tell(std::string message) {
  {
    const std::lock_guard<std::mutex> hold(messagesMutex_);
    messages_.push_back(std::move(message));
  }
  // Wakes WaitForChange.
  changed_.notify_all();
}

std::vector<std::string> FrameSharing::TakeMessages() {
  const std::lock_guard<std::mutex> hold(messagesMutex_);
  // The list is handed over and left empty in one step under the lock.
  return std::exchange(messages_, {});
}

// The receiving thread only copies the bytes: finding the satellites' frames,
// making their spool lines and writing them is the spooler's.
void FrameSharing::OfferRecorded(std::span<const std::uint8_t> bytes, std::span<const std::uint32_t> frameEnds,
                                 std::chrono::system_clock::time_point received) {
  if (frameEnds.empty()) return;
  // The reception time is kept once per chunk, in milliseconds; Offer uses it for frames without
  // their own stamp.
  const PendingChunk chunk{
      std::chrono::duration_cast<std::chrono::milliseconds>(received.time_since_epoch()).count(), bytes.size(),
      frameEnds.size()};
  // Before Start there is no spooler, so the work is done on the caller's thread.
  if (!spooler_.joinable()) {  // not started: spooled here
    OfferChunks({bytes.begin(), bytes.end()}, {frameEnds.begin(), frameEnds.end()}, {chunk});
    WriteLines();
    return;
  }
  {
    std::unique_lock<std::mutex> hold(pendingMutex_);
    // The reception waits while 16 MiB or more are pending, unless stopping. The check comes
    // before insertion, so one chunk may go past the limit.
    pendingDone_.wait(hold, [&] { return pendingBytes_.size() < kPendingMaxBytes || stopSpooler_; });
    pendingBytes_.insert(pendingBytes_.end(), bytes.begin(), bytes.end());
    pendingEnds_.insert(pendingEnds_.end(), frameEnds.begin(), frameEnds.end());
    pendingChunks_.push_back(chunk);
  }
  pendingWake_.notify_one();
}

// The satellites' frames of recorded chunks, made spool lines (in lines_).
void FrameSharing::OfferChunks(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint32_t>& ends,
                               const std::vector<PendingChunk>& chunks) {
  // byte and end walk the joined buffers in chunk order. For chunks of 100 bytes with 2 ends and
  // 50 bytes with 1 end, the second chunk starts at byte 100 and end 2.
  std::size_t byte = 0;
  std::size_t end = 0;
  for (const PendingChunk& chunk : chunks) {
    recorded_.FeedWholeFrames({bytes.data() + byte, chunk.bytes}, {ends.data() + end, chunk.frames},
                              [&](const FoundFrame& frame) {
                                Offer(frame.satellite, chunk.milliseconds, frame.ax25, frame.milliseconds);
                              });
    byte += chunk.bytes;
    end += chunk.frames;
  }
}

// The spooler: takes all that waits at once, and spools it.
void FrameSharing::Spool() {
  YieldToReception();
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> ends;
  std::vector<PendingChunk> chunks;
  std::unique_lock<std::mutex> hold(pendingMutex_);
  for (;;) {
    pendingWake_.wait(hold, [&] { return !pendingChunks_.empty() || stopSpooler_; });
    // The spooler stops only when nothing waits, so a stop still spools everything already handed
    // over.
    if (pendingChunks_.empty()) break;  // stopped, and nothing waits
    // Swapping takes all waiting data at once and leaves empty vectors for the reception to fill
    // while the lock is let go.
    bytes.swap(pendingBytes_);
    ends.swap(pendingEnds_);
    chunks.swap(pendingChunks_);
    // spooling_ tells WaitUntilSpooled that a taken batch is not yet written.
    spooling_ = true;
    hold.unlock();
    pendingDone_.notify_all();  // room again for the reception
    OfferChunks(bytes, ends, chunks);
    WriteLines();
    // Cleared but kept, so their capacity serves the next swap.
    bytes.clear();
    ends.clear();
    chunks.clear();
    hold.lock();
    spooling_ = false;
    pendingDone_.notify_all();
  }
}

void FrameSharing::WaitUntilSpooled() {
  std::unique_lock<std::mutex> hold(pendingMutex_);
  // Also returns when no spooler runs; otherwise it would wait forever.
  pendingDone_.wait(hold, [&] { return (pendingChunks_.empty() && !spooling_) || !spooler_.joinable(); });
}

void FrameSharing::Offer(int satellite, std::int64_t milliseconds, std::span<const std::uint8_t> ax25,
                         std::optional<std::int64_t> stamp) {
  const auto& norad = settings_.station.norad[static_cast<std::size_t>(satellite)];
  if (!norad) {
    ++withoutNorad_;
    // Told once per satellite for the life of this object; every such frame is still counted.
    if (!toldNoNorad_[satellite]) {
      toldNoNorad_[satellite] = true;
      Tell(std::string(kSatelliteNames[satellite]) + " has no NORAD number in " + settings_.station.path +
           "; its frames are not shared");
    }
    return;
  }
  // The key uses the frame's own stamp when it has one, else the reception milliseconds.
  const std::uint64_t key = FrameKey(stamp.value_or(milliseconds), ax25);
  // Without skipping, lines gather once in lines_ for all servers, and no keys are checked.
  if (!skipKnown_) {
    // Live: the lines go to every server's spool at the next Flush().
    AppendSpoolLineOfFrame(lines_, key, milliseconds, *norad, ax25);
    ++lineCount_;
    return;
  }
  std::string line;
  AppendSpoolLineOfFrame(line, key, milliseconds, *norad, ax25);
  bool queued = false;
  for (auto& server : servers_) {
    const std::lock_guard<std::mutex> hold(server->mutex);
    // A frame the spool knows is counted as known and not queued. Remember makes a repeat in this
    // run known too.
    if (server->spool.Contains(key)) {
      ++server->counts.known;
      continue;
    }
    server->spool.Remember(key);
    server->batch += line;
    ++server->batchCount;
    queued = true;
  }
  // queued_ counts frames queued for at least one server; ShareLog reports it.
  if (queued) ++queued_;
}

// Before the first live frame: what the recordings hold and no spool knows
// goes first, in order, so that nothing recorded is left unshared.
void FrameSharing::CatchUp() {
  if (settings_.catchUp.empty()) return;
  // Catch-up always skips known keys, whatever the setting, so frames already spooled are not
  // queued twice.
  skipKnown_ = true;
  for (const std::string& path : settings_.catchUp) {
    // Only a file is read: a FIFO would wait for a writer, and keeps nothing.
    std::error_code error;
    // A path that is not a regular file, or cannot be checked, is skipped without a message.
    if (!std::filesystem::is_regular_file(path, error)) continue;
    const LogShared shared = ShareLog(path);
    if (shared.readError != 0) {
      Tell(path + " cannot be read: " + std::strerror(shared.readError) +
           "; frames recorded in it before may not be shared");
    }
    if (shared.queued > 0) {
      Tell(std::to_string(shared.queued) + (shared.queued == 1 ? " frame" : " frames") + " recorded in " + path +
           " and not queued before " + (shared.queued == 1 ? "is" : "are") + " queued now");
    }
  }
  skipKnown_ = settings_.skipKnown;
  if (!skipKnown_) {
    // When live frames do not skip, the keys kept for catch-up are dropped.
    for (auto& server : servers_) server->spool.ForgetKeys();
  }
}

LogShared FrameSharing::ShareLog(const std::string& path, const std::function<void()>& afterChunk) {
  LogShared shared;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    shared.readError = errno;
    return shared;
  }
  // Reset so the count covers this log only.
  queued_ = 0;
  std::vector<std::uint8_t> chunk(256 * 1024);
  KissFrameScanner scanner;
  bool first = true;
  while (in) {
    in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    if (in.bad()) shared.readError = errno != 0 ? errno : EIO;
    if (n == 0) break;
    const std::span<const std::uint8_t> bytes(chunk.data(), n);
    // Only the first chunk is checked; a network export is reported in networkExport and not
    // shared.
    if (first && LooksLikeNetworkExport(bytes)) {
      shared.networkExport = true;
      break;
    }
    first = false;
    scanner.Feed(bytes, [&](const FoundFrame& frame) {
      ++shared.satelliteFrames;
      // Frames without a stamp are counted but not offered.
      if (!frame.milliseconds) {
        ++shared.withoutStamp;
        return;
      }
      Offer(frame.satellite, *frame.milliseconds, frame.ax25);
    });
    // A Flush per chunk keeps lines_ to one chunk's frames and lets afterChunk report progress.
    Flush();
    if (afterChunk) afterChunk();
  }
  shared.queued = queued_;
  return shared;
}

void FrameSharing::Flush() {
  // Waits until the spooler has written every chunk handed over, so all that was offered before
  // this call reaches the spools.
  WaitUntilSpooled();
  WriteLines();
}

void FrameSharing::WriteLines() {
  for (auto& server : servers_) {
    Server& s = *server;
    std::string message;
    {
      const std::lock_guard<std::mutex> hold(s.mutex);
      if (lineCount_ > 0) {
        // With one server and an empty batch, lines_ is swapped in rather than copied; the cleared
        // old batch ends up in lines_.
        if (s.batch.empty() && servers_.size() == 1) {
          s.batch.swap(lines_);  // one server: no copy
        } else {
          s.batch += lines_;
        }
        s.batchCount += lineCount_;
      }
      if (s.batchCount == 0) continue;
      bool full = false;
      // full tells whether the append was refused because the spool is full.
      const Outcome appended = s.spool.Append(s.batch, s.batchCount, full);
      if (appended) {
        // A recovery message is told only after a full or failed state.
        if (s.full || s.writeFailed) message = "frames are queued for " + s.host + " again";
        s.full = s.writeFailed = false;
      } else {
        // A refused batch is counted as not queued and dropped from memory; the frames stay in the
        // recording.
        s.counts.notQueued += s.batchCount;
        // Each state is told once on entering it. Going from full to a write failure, or back, is
        // told again.
        if (full && !s.full) {
          // kSpoolMaxBytes is shown in whole MiB.
          message = s.spoolPath + " is full (" + std::to_string(kSpoolMaxBytes / (1024 * 1024)) + " MiB, " +
                    std::to_string(s.spool.Waiting()) + " frames waiting); frames are not queued for " + s.host +
                    " until it drains, and stay in the recording: share them later with qb2decode --submit " + s.url +
                    " LOG";
        } else if (!full && !s.writeFailed) {
          message = s.spoolPath + " " + appended.reason + "; frames are not queued for " + s.host +
                    " meanwhile, and stay in the recording";
        }
        s.full = full;
        s.writeFailed = !full;
      }
      s.batch.clear();
      s.batchCount = 0;
    }
    // Wakes the sender only after an append was tried; servers with nothing to append were skipped
    // above.
    s.wake.notify_all();
    if (!message.empty()) Tell(std::move(message));
  }
  // Cleared only after every server has taken its copy.
  lines_.clear();
  lineCount_ = 0;
}

void FrameSharing::Finish(std::chrono::milliseconds wait, bool untilIdle) {
  // Flush comes first, so everything offered is in the spools before the senders count what waits.
  Flush();
  for (auto& server : servers_) {
    {
      const std::lock_guard<std::mutex> hold(server->mutex);
      server->finishing = true;
      server->untilIdle = untilIdle;
      server->wait = wait;
      server->finishFrom = Steady::now();
      // A request still running past the wait is aborted by OnProgress.
      server->abortAt = (server->finishFrom + wait).time_since_epoch().count();
    }
    server->wake.notify_all();
  }
}

bool FrameSharing::Finished() const {
  // True once each sender has left its loop, and at once when there are no servers.
  return std::all_of(servers_.begin(), servers_.end(), [](const auto& s) { return s->ended.load(); });
}

void FrameSharing::WaitForChange(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(messagesMutex_);
  // Also wakes when the last sender ends, since Send notifies changed_ on its way out.
  changed_.wait_for(hold, timeout, [&] { return !messages_.empty() || Finished(); });
}

// The sender of one server: the oldest waiting frame, again and again.
void FrameSharing::Send(Server& s) {
  YieldToReception();
  const CurlLibrary& c = *curl_;
  // If easyInit fails, the loop tells so and stops once a frame waits.
  CURL* curl = c.easyInit();
  Transfer transfer;
  transfer.abortAt = &s.abortAt;
  transfer.curl = curl_;
  char curlError[CURL_ERROR_SIZE] = {};
  curl_slist* headers = c.slistAppend(nullptr, "Content-Type: application/x-www-form-urlencoded");
  // An empty "Expect:" removes the Expect: 100-continue header curl would otherwise add to a POST.
  headers = c.slistAppend(headers, "Expect:");
  const std::string agent = settings_.version;
  if (curl != nullptr) {
    c.easySetopt(curl, CURLOPT_URL, s.url.c_str());
    c.easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Without signals, curl's timeouts do not interfere with the blocked signal mask of this
    // thread.
    c.easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    c.easySetopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.timing.connectTimeout.count()));
    c.easySetopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timing.totalTimeout.count()));
    c.easySetopt(curl, CURLOPT_HTTPHEADER, headers);
    c.easySetopt(curl, CURLOPT_USERAGENT, agent.c_str());
    c.easySetopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    c.easySetopt(curl, CURLOPT_WRITEDATA, &transfer);
    c.easySetopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    c.easySetopt(curl, CURLOPT_HEADERDATA, &transfer);
    // Progress callbacks are needed for OnProgress to abort a request.
    c.easySetopt(curl, CURLOPT_NOPROGRESS, 0L);
    c.easySetopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    c.easySetopt(curl, CURLOPT_XFERINFODATA, &transfer);
    c.easySetopt(curl, CURLOPT_ERRORBUFFER, curlError);
    // Certificates are always checked (libcurl's default, never turned off);
    // proxies come from http_proxy, https_proxy and no_proxy as libcurl reads them.
  }

  std::int64_t failures = 0;   // in a row
  bool down = false;           // an outage was told and has not ended
  // A default time point lies in the past, so the first request goes at once.
  Steady::time_point retryAt;  // no request before this
  Steady::time_point lastSync = Steady::now();
  std::int64_t refusalsTold = 0;

  std::unique_lock<std::mutex> hold(s.mutex);
  // The sync waits for the disk: the lock is let go meanwhile, so that the
  // reception never waits for it. Only this thread replaces the descriptor.
  auto syncWhenDue = [&](bool now) {
    // With now false, a sync happens at most once per kSyncInterval.
    if (!now && Steady::now() < lastSync + kSyncInterval) return;
    lastSync = Steady::now();
    const int fd = s.spool.TakeSync();
    // A negative descriptor means there is nothing to sync.
    if (fd < 0) return;
    hold.unlock();
    const int failed = SyncData(fd);
    hold.lock();
    if (failed != 0) Tell(s.spoolPath + " cannot be written: " + std::strerror(failed));
  };
  while (!s.stopNow) {
    const auto now = Steady::now();
    const auto deadline = s.finishFrom + s.wait;
    // Finishing ends when the spool is empty or the deadline has passed; the spool is compacted
    // first.
    if (s.finishing && (s.spool.Waiting() == 0 || now >= deadline)) {
      if (const Outcome compacted = s.spool.CompactWhenDue(); !compacted) Tell(s.spoolPath + " " + compacted.reason);
      break;
    }
    // Idle: compact and sync, then sleep up to a second or until WriteLines, Finish or the
    // destructor wakes it.
    if (s.spool.Waiting() == 0) {
      if (const Outcome compacted = s.spool.CompactWhenDue(); !compacted) Tell(s.spoolPath + " " + compacted.reason);
      syncWhenDue(true);
      s.wake.wait_for(hold, kSyncInterval);
      continue;
    }
    if (now < retryAt) {
      syncWhenDue(false);
      // While backing off it wakes at retryAt, or at the deadline when finishing, otherwise within
      // a second so the sync stays due.
      s.wake.wait_until(hold, s.finishing ? std::min(retryAt, deadline) : std::min(retryAt, now + kSyncInterval));
      continue;
    }
    const Result<std::optional<SpoolEntry>> oldest = s.spool.Oldest();
    const std::optional<SpoolEntry>& entry = oldest.value;
    // A spool that cannot give its oldest entry stops this sender; the frames stay in the spool.
    if (!entry) {
      Tell(s.spoolPath + " " + oldest.reason + "; sharing with " + s.host + " stopped");
      break;
    }
    if (curl == nullptr) {
      Tell("cannot share with " + s.host + ": libcurl could not be started");
      break;
    }
    // The lock is let go during the request, so WriteLines and Counts never wait for the network.
    hold.unlock();

    // One request, with nothing held: the reception appends meanwhile.
    const std::string body =
        SidsRequestBody(settings_.station, entry->norad, entry->milliseconds, entry->hex, settings_.version);
    transfer.body.clear();
    transfer.retryAfter.reset();
    curlError[0] = '\0';
    // The size is set explicitly, and body lives until after easyPerform, since POSTFIELDS does
    // not copy.
    c.easySetopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    c.easySetopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    Answer answer;
    answer.code = c.easyPerform(curl);
    // status stays 0 when no answer arrived.
    c.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.body = std::move(transfer.body);
    answer.retryAfter = transfer.retryAfter;
    // The error buffer's text is used when filled, as it says more than the generic message.
    answer.error = curlError[0] != '\0' ? curlError : c.easyStrerror(answer.code);

    hold.lock();
    // A 2xx status is the server's word that it took the frame, even when
    // the rest of its answer is lost.
    const bool delivered = answer.status >= 200 && answer.status <= 299;
    // Only a completed 4xx counts as refused; 408 and 429 are retried like outages. So 400 goes to
    // the rejects file, while 429 backs off.
    const bool refused = !delivered && answer.code == CURLE_OK && answer.status >= 400 && answer.status <= 499 &&
                         answer.status != 408 && answer.status != 429;
    if (delivered || refused) {
      if (refused) {
        const std::string reason = "HTTP " + std::to_string(answer.status) +
                                   (AnswerLine(answer.body).empty() ? "" : ": " + AnswerLine(answer.body));
        const std::string record = "REFUSED " + SidsTimestamp(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::system_clock::now().time_since_epoch())
                                                    .count()) +
                                   " " + reason + "\n" + SpoolLine(*entry);
        // The rejects file is created with mode 0600 and appended, and its data is synced before
        // the frame is marked done.
        const int fd = ::open(s.rejectsPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        bool written = fd >= 0 && ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size()) &&
                       ::fdatasync(fd) == 0;
        // errno is taken before close can change it.
        const int writeError = errno;
        if (fd >= 0) ::close(fd);
        if (!written) {
          // The frame stays waiting rather than being lost; told like an outage.
          Tell(s.rejectsPath + " cannot be written: " + std::strerror(writeError) + "; the frame " + s.host +
               " refused waits");
          // The frame is not marked done: the next try waits the longest retry delay.
          failures = std::max<std::int64_t>(failures, 1);
          retryAt = Steady::now() + settings_.timing.maxRetry;
          // The loop goes on with the lock held, as its top expects.
          continue;
        }
        ++s.counts.refused;
        // Refusals 1 to 10 are told, the tenth with a note; later ones are only counted.
        if (++refusalsTold <= kRefusalsTold) {
          Tell(s.host + " refused a frame (" + reason + "); it is set aside in " + s.rejectsPath +
               (refusalsTold == kRefusalsTold ? "; further refusals are only counted" : ""));
        }
      } else {
        ++s.counts.shared;
      }
      // MarkDone removes the oldest entry, and refused tells the spool how it ended.
      if (const Outcome done = s.spool.MarkDone(refused); !done) {
        Tell(s.spoolPath + " " + done.reason + "; sharing with " + s.host + " stopped");
        break;
      }
      if (down) {
        // failures+1 counts the successful try too: 3 failures give "after 4 attempts".
        Tell("sharing with " + s.host + " again after " + std::to_string(failures + 1) + " attempts");
      }
      down = false;
      failures = 0;
      retryAt = {};
      // With untilIdle, each delivery restarts both the finish wait and the abort deadline.
      if (s.finishing && s.untilIdle) {
        s.finishFrom = Steady::now();
        s.abortAt = (s.finishFrom + s.wait).time_since_epoch().count();
      }
      syncWhenDue(false);
      continue;
    }
    // A failure caused by stopping or by the finish deadline is neither counted nor told.
    if (s.stopNow || (s.finishing && Steady::now() >= s.finishFrom + s.wait)) break;  // aborted on purpose
    ++failures;
    std::string reason = answer.code != CURLE_OK
                             ? answer.error
                             : "HTTP " + std::to_string(answer.status) +
                                   (AnswerLine(answer.body).empty() ? "" : ": " + AnswerLine(answer.body).substr(0, 120));
    auto delay = settings_.timing.firstRetry;
    // The delay doubles per failure until it reaches maxRetry. With firstRetry 1 s and maxRetry 60
    // s, failure 1 waits 1 s, failure 3 waits 4 s, and failure 8 reaches 64 s, capped below to 60
    // s.
    for (std::int64_t i = 1; i < failures && delay < settings_.timing.maxRetry; ++i) delay *= 2;
    // Retry-After counts only on 429 and 503; it is raised to at least firstRetry, then capped by
    // maxRetry.
    if (answer.retryAfter && (answer.status == 429 || answer.status == 503)) {
      delay = std::max<std::chrono::milliseconds>(*answer.retryAfter, settings_.timing.firstRetry);
    }
    delay = std::min(delay, settings_.timing.maxRetry);
    retryAt = Steady::now() + delay;
    // Only the first failure of an outage is told.
    if (!down) {
      down = true;
      Tell("cannot share frames with " + s.host + ": " + reason + "; trying again");
    }
  }
  // A last sync puts appended lines on disk before the thread ends.
  syncWhenDue(true);
  s.counts.waiting = s.spool.Waiting();
  // Set under the lock, before changed_ is notified below.
  s.ended = true;
  hold.unlock();
  if (curl != nullptr) c.easyCleanup(curl);
  c.slistFreeAll(headers);
  {
    // Locking and releasing messagesMutex_ first means a WaitForChange that just found Finished()
    // false is already waiting, so this notify is not missed.
    const std::lock_guard<std::mutex> told(messagesMutex_);
  }
  changed_.notify_all();
}

}  // namespace qb2
