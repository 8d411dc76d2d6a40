// A connection to a KISS TNC, made again after a drop or a failed attempt until
// it is stopped: TCP (Direwolf's KISSPORT, soundmodem, ...) or a serial device
// (a hardware TNC on /dev/ttyUSB0 or /dev/rfcomm0, Direwolf's pseudo terminal).
// Plain POSIX, non-blocking: a command-line loop calls Poll(), which waits at
// most the time it is given; an event loop watches what Wait() names and calls
// Service() when it is ready, so it never waits inside the link.
#pragma once

#include <netdb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "decoding/outcome.h"

namespace qb2 {

// After a drop or a failed attempt, the link waits this long before the next.
inline constexpr std::chrono::milliseconds kDefaultRetryInterval{5000};

inline constexpr int kDefaultBaudRate = 9600;
// The rates a serial TNC is offered at, and the only ones taken.
inline constexpr int kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
bool IsBaudRate(int baud);

struct TncAddress {
  TncAddress() = default;
  TncAddress(std::string hostName, std::uint16_t tcpPort) : host(std::move(hostName)), port(tcpPort) {}

  std::string host;  // empty for a serial device
  std::uint16_t port = 0;
  std::string device;  // a serial device's path, e.g. /dev/ttyUSB0; empty for TCP
  int baud = kDefaultBaudRate;
  bool IsDevice() const { return !device.empty(); }
  std::string Text() const;  // "host:port", "[::1]:8001", or the device's path
};

// Parses "HOST:PORT" or "[IPV6]:PORT" (port 1..65535), also with the \xNN
// escapes of systemd-escape ("\x5b::1\x5d:8001"), or a serial device's path
// (any text that starts with "/"), at kDefaultBaudRate; a failure says why.
Result<TncAddress> ParseTncAddress(std::string_view text);

// How a connection ended or why none was made.
enum class LinkLoss {
  ConnectFailed,  // no connection came about (name not found, refused, timed out)
  Closed,         // the TNC closed the connection
  Broken,         // the connection broke (reset, network error)
};

// What the link reports; called from within Poll(). A callback may Stop() the link.
class LinkListener {
 public:
  virtual ~LinkListener() = default;
  virtual void LinkConnected() = 0;
  virtual void LinkBytes(std::span<const std::uint8_t> bytes) = 0;
  // `reason` is a short text for the user, e.g. "cannot connect to localhost:8001: Connection refused".
  virtual void LinkLost(LinkLoss loss, const std::string& reason) = 0;
};

// TCP keepalive: after `idle` without bytes the system probes the peer, every
// `interval`, and a connection that answers none of `probes` breaks.
struct KeepAliveTiming {
  std::chrono::seconds idle{60};
  std::chrono::seconds interval{10};
  int probes = 3;
};

// The longest idle timeout either program takes: a day.
inline constexpr int kMaxIdleSeconds = 86400;

struct LinkTiming {
  std::chrono::milliseconds retryInterval = kDefaultRetryInterval;
  std::chrono::milliseconds connectTimeout{10000};  // one attempt at one address
  // A connection that brings nothing for this long is taken as dropped and made
  // again; 0: never (a quiet sky is normal).
  std::chrono::milliseconds idleTimeout{0};
  KeepAliveTiming keepAlive;
};

// "300 s", "0.05 s": a duration as the user gave it.
std::string SecondsText(std::chrono::milliseconds duration);

enum class LinkState { Idle, Connecting, Connected, Waiting, Stopped };

// What the link waits for next: `fd` ready for reading (or for writing), or the
// time `deadline`, whichever comes first. No `fd` and no deadline: nothing.
struct LinkWait {
  int fd = -1;
  bool forWriting = false;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Looks up a host's addresses as getaddrinfo() does and returns its code.
// Called on a thread of its own, so a slow name service never stalls Poll().
using HostResolver = std::function<int(const std::string& host, const std::string& port, const addrinfo& hints,
                                       addrinfo** result)>;

struct HostLookup;  // one lookup in progress, shared with its thread

class TncLink {
 public:
  // `resolve` is getaddrinfo() unless given.
  TncLink(TncAddress address, LinkListener& listener, LinkTiming timing = {}, HostResolver resolve = {});
  ~TncLink();
  TncLink(const TncLink&) = delete;
  TncLink& operator=(const TncLink&) = delete;

  // Makes the first attempt: the host name is looked up in the background,
  // and Poll() connects once the addresses are known.
  void Start();
  // Closes the connection; nothing is tried again.
  void Stop();
  // Waits up to `timeoutMs` (0: not at all) for the connection, then does what
  // is due: completes an attempt, reads what has come (up to a bound per call,
  // so a fast TNC cannot starve a window), or makes the next attempt.
  void Poll(int timeoutMs);
  // What the link waits for now; changes after Start(), Stop() and Service().
  LinkWait Wait() const;
  // Does what is due without waiting (an event loop calls it when what Wait()
  // named is ready; calling it early does no harm).
  void Service();

  LinkState State() const { return state_; }
  const TncAddress& Address() const { return address_; }
  const LinkTiming& Timing() const { return timing_; }

 private:
  void Attempt();
  void OpenDevice();
  void CheckConnect();
  void LookupDone();
  void AbandonLookup();
  void TryNextAddress();
  void Fail(LinkLoss loss, const std::string& reason);
  void ReadAvailable();
  void CloseSocket();
  void BecomeConnected();

  TncAddress address_;
  LinkListener& listener_;
  LinkTiming timing_;
  LinkState state_ = LinkState::Idle;
  HostResolver resolve_;
  std::shared_ptr<HostLookup> lookup_;  // while the host is being looked up
  int fd_ = -1;
  addrinfo* addresses_ = nullptr;
  addrinfo* next_ = nullptr;  // the address to try after the current one
  std::string lastError_;
  std::chrono::steady_clock::time_point deadline_;  // of a connect attempt, or of the wait before the next
  std::chrono::steady_clock::time_point lastBytes_;  // when the connection was made or last brought bytes
  std::unique_ptr<std::uint8_t[]> readBuffer_;       // made at the first read
};

}  // namespace qb2
