// A stand-in KISS TNC for tests: a loopback TCP server on its own thread that
// serves one scripted session per accepted connection, in seeded random chunks.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loopback_listener.h"

namespace qb2::test {

struct TncSession {
  enum class End {
    Close,  // an orderly close, as a TNC that shuts down
    Reset,  // the connection breaks (RST)
    Hold,   // stays open until the stand-in is destroyed
    Silent,  // sends nothing more and never closes; the next session begins once the peer closes
  };
  std::vector<std::uint8_t> bytes;
  End end = End::Close;
  std::chrono::milliseconds pause{0};  // between chunks
  std::size_t maxChunk = 2048;          // chunk sizes are 1..maxChunk; 0: one well-formed frame a chunk
  bool stepped = false;                 // each chunk waits for a StandInTnc::Step(), so tests know where chunks end
};

class StandInTnc {
 public:
  // `port`: 0 for any free one. `refuseAfterLast`: once the last session is
  // accepted, the stand-in listens no more, so that later attempts are refused.
  explicit StandInTnc(std::vector<TncSession> sessions, unsigned seed = 1, std::uint16_t port = 0,
                      bool refuseAfterLast = false)
      : sessions_(std::move(sessions)), random_(seed), refuseAfterLast_(refuseAfterLast) {
    port_ = port;
    listener_ = ListenOnLoopback(port_, 4, "stand-in TNC");
    thread_ = std::thread([this] { Serve(); });
  }
  ~StandInTnc() {
    stop_ = true;
    thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  StandInTnc(const StandInTnc&) = delete;
  StandInTnc& operator=(const StandInTnc&) = delete;

  std::uint16_t Port() const { return port_; }
  int Accepted() const { return accepted_; }
  // Whether every session has been served to its end.
  bool Done() const { return done_; }
  // Lets a stepped session send `chunks` more chunks.
  void Step(int chunks = 1) { steps_ += chunks; }

 private:
  void Serve() {
    for (const TncSession& session : sessions_) {
      const int fd = AcceptOne();
      if (fd < 0) return;
      ++accepted_;
      if (refuseAfterLast_ && &session == &sessions_.back()) {
        ::close(listener_);
        listener_ = -1;
      }
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::size_t sent = 0;
      while (sent < session.bytes.size() && !stop_) {
        if (session.stepped) {
          while (!stop_ && steps_ <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          if (stop_) break;
          --steps_;
        }
        std::size_t n = 0;
        if (session.maxChunk == 0) {
          const auto close = std::find(session.bytes.begin() + static_cast<long>(sent) + 1, session.bytes.end(),
                                       std::uint8_t{0xC0});
          n = static_cast<std::size_t>(std::min(close + 1, session.bytes.end()) - session.bytes.begin()) - sent;
        } else {
          std::uniform_int_distribution<std::size_t> size(1, session.maxChunk);
          n = std::min(size(random_), session.bytes.size() - sent);
        }
        const ssize_t w = ::send(fd, session.bytes.data() + sent, n, MSG_NOSIGNAL);
        if (w <= 0) break;
        sent += static_cast<std::size_t>(w);
        if (session.pause.count() > 0) std::this_thread::sleep_for(session.pause);
      }
      if (session.end == TncSession::End::Hold) {
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      } else if (session.end == TncSession::End::Silent) {
        char sink[256];
        pollfd p{fd, POLLIN, 0};
        while (!stop_ && ::poll(&p, 1, 20) >= 0) {
          if (p.revents != 0 && ::recv(fd, sink, sizeof sink, 0) <= 0) break;
        }
      } else if (session.end == TncSession::End::Reset) {
        // A reset throws away what the peer has not acknowledged, and what it
        // has not read yet: wait for both first.
        int unacknowledged = 1;
        for (int i = 0; i < 400 && unacknowledged > 0 && ::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      } else {
        ::shutdown(fd, SHUT_WR);
        char sink[256];  // let the peer read to the end before the socket goes
        pollfd p{fd, POLLIN, 0};
        while (!stop_ && ::poll(&p, 1, 20) >= 0) {
          if (p.revents != 0 && ::recv(fd, sink, sizeof sink, 0) <= 0) break;
        }
      }
      ::close(fd);
    }
    done_ = true;
  }
  int AcceptOne() {
    pollfd p{listener_, POLLIN, 0};
    while (!stop_) {
      if (::poll(&p, 1, 20) > 0) return ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    return -1;
  }

  std::vector<TncSession> sessions_;
  std::mt19937 random_;
  bool refuseAfterLast_ = false;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> steps_{0};
};

// A port on which nothing listens (bound, then closed).
inline std::uint16_t RefusingPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}

inline std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline std::string ReadText(const std::string& path) {
  const auto bytes = ReadFileBytes(path);
  return {bytes.begin(), bytes.end()};
}

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The frames of a well-formed log (each C0 ... C0, nothing between), as sent.
inline std::vector<std::vector<std::uint8_t>> WellFormedFrames(const std::vector<std::uint8_t>& log) {
  std::vector<std::vector<std::uint8_t>> frames;
  for (std::size_t i = 0; i < log.size();) {
    const auto close = std::find(log.begin() + static_cast<long>(i) + 1, log.end(), std::uint8_t{0xC0});
    const std::size_t end = static_cast<std::size_t>(close - log.begin()) + 1;
    frames.emplace_back(log.begin() + static_cast<long>(i), log.begin() + static_cast<long>(end));
    i = end;
  }
  return frames;
}

}  // namespace qb2::test
