#include "station/tnc_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace qb2 {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kReadBudgetPerPoll = 1024 * 1024;

int MillisecondsUntil(Clock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

}  // namespace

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

TncLink::TncLink(TncAddress address, LinkListener& listener, LinkTiming timing)
    : address_(std::move(address)), listener_(listener), timing_(timing) {}

TncLink::~TncLink() { Stop(); }

void TncLink::Start() {
  if (state_ == LinkState::Idle || state_ == LinkState::Stopped) Attempt();
}

void TncLink::Stop() {
  CloseSocket();
  state_ = LinkState::Stopped;
}

void TncLink::CloseSocket() {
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
  const std::string port = std::to_string(address_.port);
  const int rc = getaddrinfo(address_.host.c_str(), port.c_str(), &hints, &addresses_);
  if (rc != 0) {
    addresses_ = nullptr;
    const std::string why = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    Fail(LinkLoss::ConnectFailed, "cannot find the host " + address_.host + ": " + why);
    return;
  }
  next_ = addresses_;
  TryNextAddress();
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
