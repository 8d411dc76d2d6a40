// A stand-in serial KISS TNC for tests: a pseudo-terminal pair whose slave is
// reached through a symbolic link, as Direwolf's /tmp/kisstnc is. Unplug()
// closes the master, as pulling a USB TNC does to its device; Plug() makes a
// new pair behind the same link.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace qb2::test {

class StandInSerialTnc {
 public:
  explicit StandInSerialTnc(std::string link) : link_(std::move(link)) { Plug(); }
  ~StandInSerialTnc() {
    Unplug();
    ::unlink(link_.c_str());
  }
  StandInSerialTnc(const StandInSerialTnc&) = delete;
  StandInSerialTnc& operator=(const StandInSerialTnc&) = delete;

  const std::string& Path() const { return link_; }

  void Plug() {
    Unplug();
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
    const std::string slave = ::ptsname(master_);
    ::unlink(link_.c_str());
    if (::symlink(slave.c_str(), link_.c_str()) != 0) throw std::runtime_error("cannot link " + link_);
  }
  void Unplug() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Writes `bytes` in seeded random pieces of 1..maxChunk bytes, calling
  // `between` after each piece (the reader runs there when both share one
  // thread: a pseudo terminal holds only a few KiB).
  template <typename Between>
  void Send(const std::vector<std::uint8_t>& bytes, unsigned seed, std::size_t maxChunk, Between between) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> size(1, maxChunk);
    for (std::size_t sent = 0; sent < bytes.size();) {
      pollfd p{master_, POLLOUT, 0};
      if (::poll(&p, 1, 0) > 0) {
        const ssize_t n = ::write(master_, bytes.data() + sent, std::min(size(random), bytes.size() - sent));
        if (n < 0 && errno != EAGAIN && errno != EINTR) throw std::runtime_error("pty write failed");
        if (n > 0) sent += static_cast<std::size_t>(n);
      }
      between();
    }
  }

 private:
  std::string link_;
  int master_ = -1;
};

}  // namespace qb2::test
