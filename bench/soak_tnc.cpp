// The soak's stand-in TNC (bench/soak_station.sh runs it): serves the first
// FRAMES frames of a busy station's mix (bench_logs.h) on the loopback, sped
// up, as a TNC whose link is poor: the connection drops every few thousand
// frames, always between two frames, so every frame it sends is whole; and
// once it stops sending and never closes (a half-open connection), until the
// receiver connects again.
//
//   soak_tnc serve --dir DIR --frames N [--drop-every MIN:MAX] [--rate FRAMES_PER_S]
//                  [--half-open-at FRAME] [--close-drops]
//     Prints "port P" as soon as it listens, its figures at the end and "done"
//     once the receiver has every byte; it exits when the receiver closes the
//     last connection. DIR/sent.kss holds the frames sent, in order.
//     --close-drops: every other drop is an orderly close (for a receiver that
//     treats it as a drop); otherwise every drop is a reset.
//   soak_tnc unstamp RECORDING OUT
//     Writes RECORDING without the stamp records a receiver adds, and prints
//     how many frames and stamps it held.
//   soak_tnc mix FRAMES OUT
//     Writes the first FRAMES frames of the mix to OUT (bench/process_ratio.sh).
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_logs.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "soak_tnc: %s\n", why.c_str());
  std::exit(1);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(path + ": cannot be read");
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) Fail(path + ": cannot be written");
}

// The end offsets of a log's frames, each FEND ... FEND with FENDs of its own.
// False when the log is not made of such frames alone.
bool FrameEnds(const Bytes& log, std::vector<std::size_t>& ends) {
  for (std::size_t i = 0; i < log.size();) {
    if (log[i] != qb2::FEND) return false;
    const void* close = std::memchr(log.data() + i + 1, qb2::FEND, log.size() - i - 1);
    if (close == nullptr) return false;
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(close) - log.data()) + 1;
    ends.push_back(i);
  }
  return true;
}

// The first `frames` frames of the busy-station mix.
Bytes MixOfFrames(std::size_t frames, const std::string& dir) {
  const std::string path = dir + "/mix.kss";
  for (std::int64_t bytes = static_cast<std::int64_t>(frames) * 100 + 70000;; bytes *= 2) {
    qb2::bench::WriteRealisticLog(path, bytes);
    Bytes log = ReadFile(path);
    std::vector<std::size_t> ends;
    if (!FrameEnds(log, ends)) Fail(path + ": not made of whole frames");
    if (ends.size() >= frames) {
      log.resize(ends[frames - 1]);
      std::remove(path.c_str());
      return log;
    }
  }
}

void WaitUntilAcknowledged(int fd) {
  int unacknowledged = 1;
  for (int i = 0; i < 2000 && unacknowledged > 0 && ::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Waits up to `seconds` for the peer to close; false on timeout.
bool WaitForPeerClose(int fd, int seconds) {
  char sink[4096];
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (seconds == 0 || Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) < 0) return false;
    if (p.revents != 0 && ::recv(fd, sink, sizeof sink, 0) <= 0) return true;
  }
  return false;
}

int Serve(int argc, char** argv) {
  std::string dir;
  std::size_t frames = 0;
  std::size_t dropMin = 2000;
  std::size_t dropMax = 5000;
  double rate = 2500;
  std::size_t halfOpenAt = 0;  // 0: half of the frames
  bool closeDrops = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--dir" && hasValue) {
      dir = argv[++i];
    } else if (a == "--frames" && hasValue) {
      frames = std::stoul(argv[++i]);
    } else if (a == "--drop-every" && hasValue) {
      const std::string v = argv[++i];
      dropMin = std::stoul(v);
      dropMax = std::stoul(v.substr(v.find(':') + 1));
    } else if (a == "--rate" && hasValue) {
      rate = std::stod(argv[++i]);
    } else if (a == "--half-open-at" && hasValue) {
      halfOpenAt = std::stoul(argv[++i]);
    } else if (a == "--close-drops") {
      closeDrops = true;
    } else {
      Fail("unknown option " + a);
    }
  }
  if (dir.empty() || frames == 0 || dropMin == 0 || dropMax < dropMin || rate <= 0) Fail("bad options");
  if (halfOpenAt == 0) halfOpenAt = frames / 2;

  const Bytes log = MixOfFrames(frames, dir);
  std::vector<std::size_t> ends;
  FrameEnds(log, ends);
  WriteFile(dir + "/sent.kss", log);

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 8) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    Fail("cannot listen on the loopback");
  }
  std::printf("port %u\n", static_cast<unsigned>(ntohs(a.sin_port)));
  std::fflush(stdout);

  auto accept = [&] {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 120000) != 1) Fail("no connection within 120 s");
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) Fail("accept failed");
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
  };

  std::mt19937 random(1);
  auto nextDrop = [&](std::size_t from) {
    return from + std::uniform_int_distribution<std::size_t>(dropMin, dropMax)(random);
  };
  std::uniform_int_distribution<std::size_t> chunk(1, 4096);
  const double bytesPerSecond = rate * static_cast<double>(log.size()) / static_cast<double>(frames);

  std::size_t frame = 0;  // frames sent whole
  std::size_t pos = 0;    // bytes sent
  std::size_t dropAt = nextDrop(0);
  bool halfOpenDone = false;
  int closes = 0;
  int resets = 0;
  double halfOpenSeconds = -1;
  std::vector<int> heldOpen;
  const auto start = Clock::now();
  std::int64_t paced = 0;  // bytes the pacing has accounted for

  int fd = accept();
  while (frame < frames) {
    // Send up to the next frame where something happens.
    std::size_t stop = frames;
    if (dropAt < stop) stop = dropAt;
    if (!halfOpenDone && halfOpenAt < stop) stop = halfOpenAt;
    const std::size_t stopByte = ends[stop - 1];
    while (pos < stopByte) {
      const std::size_t n = std::min(chunk(random), stopByte - pos);
      const ssize_t w = ::send(fd, log.data() + pos, n, MSG_NOSIGNAL);
      if (w <= 0) Fail("the receiver closed a connection that was not dropped (" + std::string(std::strerror(errno)) + ")");
      pos += static_cast<std::size_t>(w);
      paced += w;
      const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(static_cast<double>(paced) / bytesPerSecond));
      if (due > Clock::now()) std::this_thread::sleep_until(due);
    }
    frame = stop;
    if (frame == frames) break;
    if (!halfOpenDone && frame == halfOpenAt) {
      // Stops sending and never closes: only the receiver's idle timeout notices.
      halfOpenDone = true;
      const auto lastByte = Clock::now();
      heldOpen.push_back(fd);
      fd = accept();
      halfOpenSeconds = std::chrono::duration<double>(Clock::now() - lastByte).count();
      paced = static_cast<std::int64_t>(std::chrono::duration<double>(Clock::now() - start).count() * bytesPerSecond);
      if (dropAt <= frame) dropAt = nextDrop(frame);
      continue;
    }
    // A drop, between two frames, once the receiver has every byte before it.
    WaitUntilAcknowledged(fd);
    const bool close = closeDrops && (closes + resets) % 2 == 0;
    if (close) {
      ::shutdown(fd, SHUT_WR);
      if (!WaitForPeerClose(fd, 30)) Fail("the receiver did not close after an orderly close");
      ++closes;
    } else {
      // Every byte before the drop is acknowledged; the pause lets the receiver read them before the reset.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const linger abort{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      ++resets;
    }
    ::close(fd);
    dropAt = nextDrop(frame);
    fd = accept();
    paced = static_cast<std::int64_t>(std::chrono::duration<double>(Clock::now() - start).count() * bytesPerSecond);
  }
  WaitUntilAcknowledged(fd);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("frames sent: %zu (%zu bytes) in %.1f s\n", frames, log.size(), seconds);
  std::printf("drops: %d (%d orderly closes, %d resets)\n", closes + resets, closes, resets);
  if (halfOpenSeconds >= 0) {
    std::printf("half-open at frame %zu: connected again %.1f s after its last byte\n", halfOpenAt, halfOpenSeconds);
  }
  std::printf("done\n");
  std::fflush(stdout);
  WaitForPeerClose(fd, 0);
  for (int held : heldOpen) ::close(held);
  ::close(fd);
  return 0;
}

// A stamp record a receiver adds: 09 "YYYY-MM-DD HH:MM:SS UTC". The mix's own
// metadata records carry more after the stamp, so none looks like this.
bool IsAddedStamp(const std::uint8_t* content, std::size_t n) {
  static constexpr char kShape[] = "dddd-dd-dd dd:dd:dd UTC";
  if (n != sizeof kShape || content[0] != qb2::kMetadataType) return false;
  for (std::size_t k = 0; k + 1 < sizeof kShape; ++k) {
    const char c = static_cast<char>(content[k + 1]);
    if (kShape[k] == 'd' ? (c < '0' || c > '9') : c != kShape[k]) return false;
  }
  return true;
}

int Unstamp(const std::string& recording, const std::string& outPath) {
  const Bytes rec = ReadFile(recording);
  std::vector<std::size_t> ends;
  if (!FrameEnds(rec, ends)) Fail(recording + ": not made of whole frames");
  Bytes out;
  out.reserve(rec.size());
  std::size_t begin = 0;
  std::size_t stamps = 0;
  for (std::size_t end : ends) {
    if (IsAddedStamp(rec.data() + begin + 1, end - begin - 2)) {
      ++stamps;
    } else {
      out.insert(out.end(), rec.begin() + static_cast<long>(begin), rec.begin() + static_cast<long>(end));
    }
    begin = end;
  }
  WriteFile(outPath, out);
  std::printf("frames recorded: %zu\nstamps: %zu\n", ends.size() - stamps, stamps);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "serve") == 0) return Serve(argc, argv);
  if (argc == 4 && std::strcmp(argv[1], "unstamp") == 0) return Unstamp(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "mix") == 0) {
    const std::string out = argv[3];
    const std::string dir = std::filesystem::path(out).parent_path().string();
    WriteFile(out, MixOfFrames(std::stoul(argv[2]), dir.empty() ? "." : dir));
    return 0;
  }
  std::fprintf(stderr, "usage: soak_tnc serve --dir DIR --frames N [...] | soak_tnc unstamp RECORDING OUT | soak_tnc mix FRAMES OUT\n");
  return 2;
}
