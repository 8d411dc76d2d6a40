// A stand-in telemetry server for tests: an HTTP/1.1 server on the loopback,
// on a thread of its own, that answers each POST as a script says (a status
// and body, a hang, a close before or in the middle of the answer) and keeps
// every request's body and which were answered 2xx in full.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loopback_listener.h"

namespace qb2::test {

struct HttpReply {
  enum class Kind {
    Answer,             // the status, headers and body; the connection stays open
    Hang,               // no answer at all until the client gives up
    CloseBeforeStatus,  // closes after reading the request
    CloseMidBody,       // the status line and headers, half the body, then a close
  };
  Kind kind = Kind::Answer;
  int status = 200;
  std::string headers;  // more header lines, each ending "\r\n"
  std::string body = "OK";
  std::chrono::milliseconds delay{0};  // before answering
};

struct HttpRequest {
  std::string head;  // request line and headers
  std::string body;
  std::chrono::steady_clock::time_point at;
};

class StandInServer {
 public:
  // Answers request n (0, 1, ...) as `script` says. `port` 0: any free one.
  using Script = std::function<HttpReply(int number, const HttpRequest& request)>;
  // `keep` false: nothing is kept (a long run's script keeps what it needs).
  explicit StandInServer(Script script, std::uint16_t port = 0, bool keep = true)
      : script_(std::move(script)), keep_(keep) {
    port_ = port;
    listener_ = ListenOnLoopback(port_, 8, "stand-in server");
    thread_ = std::thread([this] { Serve(); });
  }
  ~StandInServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  StandInServer(const StandInServer&) = delete;
  StandInServer& operator=(const StandInServer&) = delete;

  std::uint16_t Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/telemetry/"; }
  std::vector<HttpRequest> Requests() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }
  // The bodies of the requests answered with a 2xx in full, in order.
  std::vector<std::string> Accepted() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return accepted_;
  }
  // Waits up to `timeout` for `count` accepted requests.
  bool WaitForAccepted(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (Accepted().size() < count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  // Waits for `fd` to be readable; false when stopped.
  bool Readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  void Serve() {
    int number = 0;
    while (Readable(listener_)) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string in;
      bool open = true;
      while (open && !stop_) {
        // One request: the head, then Content-Length bytes.
        std::size_t headEnd;
        while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
          if (!Read(fd, in)) {
            open = false;
            break;
          }
        }
        if (!open) break;
        HttpRequest request;
        request.head = in.substr(0, headEnd);
        std::size_t length = 0;
        std::string lower = request.head;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (const auto at = lower.find("content-length:"); at != std::string::npos) {
          length = std::stoul(lower.substr(at + 15));
        }
        while (in.size() < headEnd + 4 + length) {
          if (!Read(fd, in)) {
            open = false;
            break;
          }
        }
        if (!open) break;
        request.body = in.substr(headEnd + 4, length);
        in.erase(0, headEnd + 4 + length);
        request.at = std::chrono::steady_clock::now();
        if (keep_) {
          const std::lock_guard<std::mutex> hold(mutex_);
          requests_.push_back(request);
        }
        const HttpReply reply = script_(number++, request);
        const auto until = std::chrono::steady_clock::now() + reply.delay;
        while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\nContent-Length: " +
                                 std::to_string(reply.body.size()) + "\r\n" + reply.headers + "\r\n";
        switch (reply.kind) {
          case HttpReply::Kind::Answer:
            if (Write(fd, head + reply.body) && reply.status >= 200 && reply.status <= 299 && keep_) {
              const std::lock_guard<std::mutex> hold(mutex_);
              accepted_.push_back(request.body);
            }
            break;
          case HttpReply::Kind::Hang:
            while (Read(fd, in)) {
            }
            open = false;
            break;
          case HttpReply::Kind::CloseBeforeStatus:
            open = false;
            break;
          case HttpReply::Kind::CloseMidBody:
            Write(fd, head + reply.body.substr(0, reply.body.size() / 2));
            open = false;
            break;
        }
      }
      ::close(fd);
    }
  }
  bool Read(int fd, std::string& into) {
    if (!Readable(fd)) return false;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  static bool Write(int fd, const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  Script script_;
  bool keep_ = true;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::vector<std::string> accepted_;
  std::thread thread_;
};

}  // namespace qb2::test
