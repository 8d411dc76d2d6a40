// A listening TCP socket on 127.0.0.1 for the tests' stand-in servers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qb2::test {

// Listens on the loopback at `port` (0: any free one) and sets `port` to the
// one taken; returns the socket. Throws naming `what` when it cannot listen.
inline int ListenOnLoopback(std::uint16_t& port, int backlog, const std::string& what) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, backlog) != 0) {
    if (listener >= 0) ::close(listener);
    throw std::runtime_error(what + " cannot listen");
  }
  socklen_t size = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
  port = ntohs(a.sin_port);
  return listener;
}

}  // namespace qb2::test
