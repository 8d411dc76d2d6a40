#include "station/tnc_link.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace qb2 {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kReadBudgetPerPoll = 1024 * 1024;

// How often Poll() looks whether a lookup has finished while it waits.
constexpr auto kLookupPollStep = std::chrono::milliseconds(5);

int MillisecondsUntil(Clock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

}  // namespace

struct HostLookup {
  std::mutex mutex;
  bool done = false;       // the thread has stored its answer
  bool abandoned = false;  // the link no longer wants it: the thread frees it
  int code = 0;
  int error = 0;  // errno, for EAI_SYSTEM
  addrinfo* result = nullptr;
};

std::string TncAddress::Text() const {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<TncAddress> ParseTncAddress(std::string_view text, std::string& error) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) {
    error = "'" + std::string(text) + "' is not HOST:PORT";
    return std::nullopt;
  }
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (host.front() == '[' && host.back() == ']' && host.size() > 2) host = host.substr(1, host.size() - 2);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
    error = "'" + std::string(port) + "' is not a port number from 1 to 65535";
    return std::nullopt;
  }
  return TncAddress{std::string(host), static_cast<std::uint16_t>(value)};
}

TncLink::TncLink(TncAddress address, LinkListener& listener, LinkTiming timing, HostResolver resolve)
    : address_(std::move(address)), listener_(listener), timing_(timing), resolve_(std::move(resolve)) {
  if (!resolve_) {
    resolve_ = [](const std::string& host, const std::string& port, const addrinfo& hints, addrinfo** result) {
      return getaddrinfo(host.c_str(), port.c_str(), &hints, result);
    };
  }
}

TncLink::~TncLink() { Stop(); }

void TncLink::Start() {
  if (state_ == LinkState::Idle || state_ == LinkState::Stopped) Attempt();
}

void TncLink::Stop() {
  CloseSocket();
  state_ = LinkState::Stopped;
}

void TncLink::CloseSocket() {
  AbandonLookup();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (addresses_ != nullptr) freeaddrinfo(addresses_);
  addresses_ = next_ = nullptr;
}

void TncLink::Attempt() {
  CloseSocket();
  state_ = LinkState::Connecting;
  lastError_.clear();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  auto lookup = std::make_shared<HostLookup>();
  // The thread takes no signals: they stay with the thread that polls.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    std::thread([lookup, resolve = resolve_, host = address_.host, port = std::to_string(address_.port), hints] {
      addrinfo* result = nullptr;
      const int code = resolve(host, port, hints, &result);
      const int error = errno;
      const std::lock_guard<std::mutex> hold(lookup->mutex);
      if (lookup->abandoned) {
        if (code == 0 && result != nullptr) freeaddrinfo(result);
        return;
      }
      lookup->code = code;
      lookup->error = error;
      lookup->result = code == 0 ? result : nullptr;
      lookup->done = true;
    }).detach();
  } catch (const std::system_error& e) {
    lookup->code = EAI_SYSTEM;
    lookup->error = e.code().value();
    lookup->done = true;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  lookup_ = std::move(lookup);
}

// Takes the finished lookup's answer and tries its addresses.
void TncLink::LookupDone() {
  const std::shared_ptr<HostLookup> lookup = std::move(lookup_);
  if (lookup->code != 0) {
    const std::string why = lookup->code == EAI_SYSTEM ? std::strerror(lookup->error) : gai_strerror(lookup->code);
    Fail(LinkLoss::ConnectFailed, "cannot find the host " + address_.host + ": " + why);
    return;
  }
  addresses_ = lookup->result;
  lookup->result = nullptr;
  next_ = addresses_;
  TryNextAddress();
}

// A lookup still running is left to finish on its own; it frees its answer.
void TncLink::AbandonLookup() {
  if (lookup_ == nullptr) return;
  {
    const std::lock_guard<std::mutex> hold(lookup_->mutex);
    if (lookup_->done) {
      if (lookup_->result != nullptr) freeaddrinfo(lookup_->result);
      lookup_->result = nullptr;
    } else {
      lookup_->abandoned = true;
    }
  }
  lookup_.reset();
}

void TncLink::TryNextAddress() {
  while (next_ != nullptr) {
    const addrinfo* a = next_;
    next_ = next_->ai_next;
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd_ < 0) {
      lastError_ = std::strerror(errno);
      continue;
    }
    if (::connect(fd_, a->ai_addr, a->ai_addrlen) == 0) {
      state_ = LinkState::Connected;
      listener_.LinkConnected();
      return;
    }
    if (errno == EINPROGRESS) {
      deadline_ = Clock::now() + timing_.connectTimeout;
      return;  // Poll() sees it complete
    }
    lastError_ = std::strerror(errno);
  }
  Fail(LinkLoss::ConnectFailed,
       "cannot connect to " + address_.Text() + ": " + (lastError_.empty() ? "no address" : lastError_));
}

void TncLink::Fail(LinkLoss loss, const std::string& reason) {
  CloseSocket();
  state_ = LinkState::Waiting;
  deadline_ = Clock::now() + timing_.retryInterval;
  listener_.LinkLost(loss, reason);  // may Stop() the link
}

void TncLink::Poll(int timeoutMs) {
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  switch (state_) {
    case LinkState::Idle:
    case LinkState::Stopped:
      if (timeoutMs > 0) ::poll(nullptr, 0, timeoutMs);
      return;
    case LinkState::Waiting: {
      const int wait = std::min(MillisecondsUntil(deadline_), MillisecondsUntil(until));
      if (wait > 0) ::poll(nullptr, 0, wait);
      if (state_ == LinkState::Waiting && Clock::now() >= deadline_) Attempt();
      return;
    }
    case LinkState::Connecting: {
      if (lookup_ != nullptr) {
        for (;;) {
          {
            const std::lock_guard<std::mutex> hold(lookup_->mutex);
            if (lookup_->done) break;
          }
          const int wait = std::min<int>(MillisecondsUntil(until), static_cast<int>(kLookupPollStep.count()));
          if (wait <= 0) return;
          ::poll(nullptr, 0, wait);
        }
        LookupDone();
        return;
      }
      pollfd p{fd_, POLLOUT, 0};
      const int ready = ::poll(&p, 1, std::min(MillisecondsUntil(deadline_), MillisecondsUntil(until)));
      if (ready > 0) {
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        if (error == 0) {
          state_ = LinkState::Connected;
          listener_.LinkConnected();
          return;
        }
        lastError_ = std::strerror(error);
        TryNextAddress();
      } else if (ready == 0 && Clock::now() >= deadline_) {
        lastError_ = "no answer within " + std::to_string(timing_.connectTimeout.count() / 1000) + " s";
        TryNextAddress();
      }
      return;
    }
    case LinkState::Connected: {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, MillisecondsUntil(until)) > 0) ReadAvailable();
      return;
    }
  }
}

void TncLink::ReadAvailable() {
  std::uint8_t buffer[kReadChunk];
  std::size_t total = 0;
  while (state_ == LinkState::Connected && total < kReadBudgetPerPoll) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      total += static_cast<std::size_t>(n);
      listener_.LinkBytes({buffer, static_cast<std::size_t>(n)});
    } else if (n == 0) {
      Fail(LinkLoss::Closed, address_.Text() + " closed the connection");
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return;
    } else {
      Fail(LinkLoss::Broken, "the connection to " + address_.Text() + " broke: " + std::strerror(errno));
    }
  }
}

}  // namespace qb2
