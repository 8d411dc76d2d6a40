#include "station/tnc_link.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <termios.h>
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

// A TNC sending back to back fills whole reads: large ones take fewer calls
// (each chunk also costs a write and a check of the recording).
constexpr std::size_t kReadChunk = 256 * 1024;
constexpr std::size_t kReadBudgetPerPoll = 1024 * 1024;

int MillisecondsUntil(Clock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

speed_t BaudConstant(int baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
  }
}

// Raw 8N1 at `baud`, no flow control: KISS bytes pass unchanged, and nothing
// waits for a handshake line a TNC may not wire.
bool MakeRaw(int fd, int baud, std::string& error) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) {
    error = errno == ENOTTY ? std::string("it is not a serial device") : std::strerror(errno);
    return false;
  }
  ::cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, BaudConstant(baud)) != 0 || ::cfsetospeed(&t, BaudConstant(baud)) != 0 ||
      ::tcsetattr(fd, TCSANOW, &t) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

// A TNC that vanishes without a word (power lost, cable pulled) is noticed:
// after a minute without bytes (by default) the system probes the peer, and a
// connection that answers none of three probes ten seconds apart breaks.
void KeepAlive(int fd, const KeepAliveTiming& timing) {
  const int on = 1;
  const int idle = static_cast<int>(timing.idle.count());
  const int interval = static_cast<int>(timing.interval.count());
  const int probes = timing.probes;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

}  // namespace

// The answer of a lookup, and an eventfd that the thread signals when it is
// stored, so that an event loop waits for it instead of looking again and again.
struct HostLookup {
  HostLookup() : ready(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~HostLookup() {
    if (ready >= 0) ::close(ready);
  }
  HostLookup(const HostLookup&) = delete;
  HostLookup& operator=(const HostLookup&) = delete;

  std::mutex mutex;
  const int ready;
  bool done = false;       // the thread has stored its answer
  bool abandoned = false;  // the link no longer wants it: the thread frees it
  int code = 0;
  int error = 0;  // errno, for EAI_SYSTEM
  addrinfo* result = nullptr;
};

bool IsBaudRate(int baud) { return BaudConstant(baud) != B0; }

std::string SecondsText(std::chrono::milliseconds duration) {
  std::string text = std::to_string(std::chrono::duration<double>(duration).count());
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text + " s";
}

std::string TncAddress::Text() const {
  if (IsDevice()) return device;
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

namespace {

// The \xNN escapes of systemd-escape ("\x5b::1\x5d:8001" for "[::1]:8001"),
// as a unit's instance (%i) passes them; no host name holds a backslash. A
// device's path is taken as given.
std::string WithoutSystemdEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned value = 0;
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      const char* first = text.data() + i + 2;
      const auto [end, ec] = std::from_chars(first, first + 2, value, 16);
      if (ec == std::errc() && end == first + 2 && value > 0x20 && value < 0x7f) {  // visible ASCII only
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

Result<TncAddress> ParseTncAddress(std::string_view given) {
  Result<TncAddress> parsed;
  const auto fail = [&parsed](std::string why) {
    parsed.ok = false;
    parsed.reason = std::move(why);
    return parsed;
  };
  if (given.starts_with('/')) {
    parsed.value.device = std::string(given);
    return parsed;
  }
  const std::string unescaped = WithoutSystemdEscapes(given);
  const std::string_view text = unescaped;
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return fail("'" + std::string(text) + "' is not HOST:PORT");
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (host.front() == '[' && host.back() == ']' && host.size() > 2) host = host.substr(1, host.size() - 2);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
    return fail("'" + std::string(port) + "' is not a port number from 1 to 65535");
  }
  parsed.value = TncAddress{std::string(host), static_cast<std::uint16_t>(value)};
  return parsed;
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
  if (address_.IsDevice()) {
    OpenDevice();
    return;
  }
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
      const std::uint64_t one = 1;
      if (lookup->ready >= 0) (void)!::write(lookup->ready, &one, sizeof one);
    }).detach();
  } catch (const std::system_error& e) {
    lookup->code = EAI_SYSTEM;
    lookup->error = e.code().value();
    lookup->done = true;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  lookup_ = std::move(lookup);
}

// A device is there or not: it is opened at once, and a device that is not
// there (unplugged, its TNC not started) is tried again like a refused connection.
void TncLink::OpenDevice() {
  state_ = LinkState::Connecting;
  fd_ = ::open(address_.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  std::string why;
  if (fd_ < 0) {
    why = std::strerror(errno);
  } else if (!MakeRaw(fd_, address_.baud, why)) {
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ < 0) {
    Fail(LinkLoss::ConnectFailed, "cannot open " + address_.device + ": " + why);
    return;
  }
  BecomeConnected();
}

void TncLink::BecomeConnected() {
  state_ = LinkState::Connected;
  lastBytes_ = Clock::now();
  listener_.LinkConnected();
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
    KeepAlive(fd_, timing_.keepAlive);
    if (::connect(fd_, a->ai_addr, a->ai_addrlen) == 0) {
      BecomeConnected();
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
  const LinkWait wait = Wait();
  int ms = std::max(timeoutMs, 0);
  if (wait.deadline) ms = std::min(ms, MillisecondsUntil(*wait.deadline));
  if (wait.fd >= 0) {
    pollfd p{wait.fd, static_cast<short>(wait.forWriting ? POLLOUT : POLLIN), 0};
    ::poll(&p, 1, ms);
  } else if (ms > 0) {
    ::poll(nullptr, 0, ms);
  }
  Service();
}

LinkWait TncLink::Wait() const {
  switch (state_) {
    case LinkState::Idle:
    case LinkState::Stopped:
      return {};
    case LinkState::Waiting:
      return {-1, false, deadline_};
    case LinkState::Connecting:
      if (lookup_ != nullptr) return {lookup_->ready, false, std::nullopt};
      return {fd_, true, deadline_};
    case LinkState::Connected:
      if (timing_.idleTimeout.count() > 0) return {fd_, false, lastBytes_ + timing_.idleTimeout};
      return {fd_, false, std::nullopt};
  }
  return {};
}

void TncLink::Service() {
  switch (state_) {
    case LinkState::Idle:
    case LinkState::Stopped:
      return;
    case LinkState::Waiting:
      if (Clock::now() >= deadline_) Attempt();
      return;
    case LinkState::Connecting:
      if (lookup_ != nullptr) {
        {
          const std::lock_guard<std::mutex> hold(lookup_->mutex);
          if (!lookup_->done) return;
        }
        LookupDone();
        return;
      }
      CheckConnect();
      return;
    case LinkState::Connected:
      ReadAvailable();
      // A TNC that is there but silent for longer than the user allows (its
      // host gone without a word, a radio that hangs) is connected to again.
      if (state_ == LinkState::Connected && timing_.idleTimeout.count() > 0 &&
          Clock::now() >= lastBytes_ + timing_.idleTimeout) {
        Fail(LinkLoss::Broken,
             "nothing received from " + address_.Text() + " for " + SecondsText(timing_.idleTimeout));
      }
      return;
  }
}

// Completes a connect that is under way, or gives up on it at its deadline.
void TncLink::CheckConnect() {
  pollfd p{fd_, POLLOUT, 0};
  const int ready = ::poll(&p, 1, 0);
  if (ready > 0) {
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error == 0) {
      BecomeConnected();
      return;
    }
    lastError_ = std::strerror(error);
    TryNextAddress();
  } else if (ready == 0 && Clock::now() >= deadline_) {
    lastError_ = "no answer within " + SecondsText(timing_.connectTimeout);
    TryNextAddress();
  }
}

void TncLink::ReadAvailable() {
  if (!readBuffer_) readBuffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kReadChunk);
  std::uint8_t* const buffer = readBuffer_.get();
  std::size_t total = 0;
  while (state_ == LinkState::Connected && total < kReadBudgetPerPoll) {
    const ssize_t n = ::read(fd_, buffer, kReadChunk);
    if (n > 0) {
      total += static_cast<std::size_t>(n);
      lastBytes_ = Clock::now();
      listener_.LinkBytes({buffer, static_cast<std::size_t>(n)});
    } else if (n == 0 && address_.IsDevice()) {
      // A device hung up (unplugged, its TNC ended): waited for, not an end.
      Fail(LinkLoss::Broken, "the connection to " + address_.Text() + " broke: the device hung up");
    } else if (n == 0) {
      Fail(LinkLoss::Closed, address_.Text() + " closed the connection");
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return;
    } else if (errno == ETIMEDOUT && !address_.IsDevice()) {
      // Nothing is ever sent to the TNC, so only keepalive probes go unanswered.
      Fail(LinkLoss::Broken, "the connection to " + address_.Text() + " is dead: it answered no keepalive probe");
    } else {
      Fail(LinkLoss::Broken, "the connection to " + address_.Text() + " broke: " + std::strerror(errno));
    }
  }
}

}  // namespace qb2
