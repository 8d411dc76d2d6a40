// A TCP connection to a KISS TNC (Direwolf's KISSPORT, soundmodem, ...) that is
// made again after a drop or a failed attempt, until it is stopped. Plain POSIX
// sockets, non-blocking: one Poll() call waits at most the time it is given, so
// a command-line loop and a window's timer drive it alike.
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

namespace qb2 {

struct TncAddress {
  std::string host;
  std::uint16_t port = 0;
  std::string Text() const;  // "host:port", "[::1]:8001"
};

// Parses "HOST:PORT" or "[IPV6]:PORT" (port 1..65535). nullopt with `error` set
// otherwise.
std::optional<TncAddress> ParseTncAddress(std::string_view text, std::string& error);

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

struct LinkTiming {
  std::chrono::milliseconds retryInterval{5000};    // after a drop or a failed attempt
  std::chrono::milliseconds connectTimeout{10000};  // one attempt at one address
};

enum class LinkState { Idle, Connecting, Connected, Waiting, Stopped };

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

  LinkState State() const { return state_; }
  const TncAddress& Address() const { return address_; }
  const LinkTiming& Timing() const { return timing_; }

 private:
  void Attempt();
  void LookupDone();
  void AbandonLookup();
  void TryNextAddress();
  void Fail(LinkLoss loss, const std::string& reason);
  void ReadAvailable();
  void CloseSocket();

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
};

}  // namespace qb2
