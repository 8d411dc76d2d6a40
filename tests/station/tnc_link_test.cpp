#include "station/tnc_link.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "stand_in_tnc.h"

namespace qb2 {
namespace {

using namespace std::chrono_literals;

struct Listener : LinkListener {
  void LinkConnected() override { ++connected; }
  void LinkBytes(std::span<const std::uint8_t> b) override { bytes.insert(bytes.end(), b.begin(), b.end()); }
  void LinkLost(LinkLoss, const std::string& reason) override { lost.push_back(reason); }
  int connected = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> lost;
};

// A name service that answers only when the test lets it. It gives up after
// 20 s so that a link which waits for it (and so stalls its caller) fails the
// test instead of hanging it.
struct HeldResolver {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::shared_ptr<std::atomic<bool>> gaveUp = std::make_shared<std::atomic<bool>>(false);
  HostResolver Resolver() const {
    return [released = released, gaveUp = gaveUp](const std::string& host, const std::string& port,
                                                   const addrinfo& hints, addrinfo** result) {
      if (released.wait_for(20s) != std::future_status::ready) *gaveUp = true;
      return getaddrinfo(host.c_str(), port.c_str(), &hints, result);
    };
  }
};

// A slow name service never stalls the loop that polls the link (a window's
// timer): Start and Poll return while the host is looked up, the connection
// comes with the answer, and a link stopped meanwhile does not wait for it.
TEST(TncLinkTest, HostLookupNeverStallsPoll) {
  const std::vector<std::uint8_t> frame = {0xC0, 0x00, 0x41, 0xC0};
  test::StandInTnc tnc({{frame, test::TncSession::End::Hold, 0ms, 0}});

  HeldResolver held;
  Listener listener;
  TncLink link({"127.0.0.1", tnc.Port()}, listener, {}, held.Resolver());
  link.Start();
  link.Poll(0);
  link.Poll(20);
  EXPECT_EQ(link.State(), LinkState::Connecting);
  EXPECT_EQ(listener.connected, 0);
  held.release.set_value();
  for (int i = 0; i < 500 && listener.bytes.size() < frame.size(); ++i) link.Poll(20);
  EXPECT_FALSE(*held.gaveUp);
  EXPECT_EQ(listener.connected, 1);
  EXPECT_EQ(listener.bytes, frame);
  link.Stop();

  HeldResolver never;
  Listener stopped;
  {
    TncLink abandoned({"127.0.0.1", tnc.Port()}, stopped, {}, never.Resolver());
    abandoned.Start();
    abandoned.Poll(0);
    abandoned.Stop();
  }  // gone while its lookup still runs
  never.release.set_value();
  EXPECT_FALSE(*never.gaveUp);
  EXPECT_EQ(stopped.connected, 0);
  EXPECT_TRUE(stopped.lost.empty());
}

// A TNC that vanishes without closing the connection is probed for: keepalive
// after a minute of silence, three probes ten seconds apart.
TEST(TncLinkTest, TcpConnectionsAreKeptAlive) {
  test::StandInTnc tnc({{{0xC0, 0x00, 0x41, 0xC0}, test::TncSession::End::Hold, 0ms, 0}});
  Listener listener;
  TncLink link({"127.0.0.1", tnc.Port()}, listener);
  link.Start();
  for (int i = 0; i < 500 && link.State() != LinkState::Connected; ++i) link.Poll(20);
  ASSERT_EQ(link.State(), LinkState::Connected);
  const int fd = link.Wait().fd;
  struct Case {
    int level;
    int option;
    int value;
  } cases[] = {{SOL_SOCKET, SO_KEEPALIVE, 1}, {IPPROTO_TCP, TCP_KEEPIDLE, 60}, {IPPROTO_TCP, TCP_KEEPINTVL, 10},
               {IPPROTO_TCP, TCP_KEEPCNT, 3}};
  for (const Case& c : cases) {
    int value = -1;
    socklen_t size = sizeof value;
    ASSERT_EQ(::getsockopt(fd, c.level, c.option, &value, &size), 0);
    EXPECT_EQ(value, c.value) << c.option;
  }
  link.Stop();
}

// Polls `link` until `done` holds or 20 s have passed.
template <typename Done>
bool PollUntil(TncLink& link, Done done) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    link.Poll(20);
  }
  return true;
}

// A TNC that stops sending but keeps its connection open is connected to again
// once nothing has come for the idle timeout; without one, silence is normal.
TEST(TncLinkTest, SilentConnectionIsMadeAgainAfterTheIdleTimeout) {
  const std::vector<std::uint8_t> first = {0xC0, 0x00, 0x41, 0xC0};
  const std::vector<std::uint8_t> second = {0xC0, 0x00, 0x42, 0xC0};
  {
    test::StandInTnc quiet({{first, test::TncSession::End::Hold, 0ms, 0}});
    Listener listener;
    TncLink link({"127.0.0.1", quiet.Port()}, listener);
    link.Start();
    ASSERT_TRUE(PollUntil(link, [&] { return listener.bytes.size() == first.size(); }));
    for (int i = 0; i < 25; ++i) link.Poll(20);
    EXPECT_EQ(link.State(), LinkState::Connected);
    EXPECT_TRUE(listener.lost.empty());
  }

  test::StandInTnc tnc({{first, test::TncSession::End::Silent, 0ms, 0}, {second, test::TncSession::End::Close, 0ms, 0}});
  Listener listener;
  LinkTiming timing;
  timing.retryInterval = 20ms;
  timing.idleTimeout = 300ms;
  TncLink link({"127.0.0.1", tnc.Port()}, listener, timing);
  link.Start();
  ASSERT_TRUE(PollUntil(link, [&] { return listener.bytes.size() == first.size(); }));
  const auto lastBytes = std::chrono::steady_clock::now();
  ASSERT_TRUE(PollUntil(link, [&] { return !listener.lost.empty(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - lastBytes, 300ms);
  ASSERT_TRUE(PollUntil(link, [&] { return listener.lost.size() == 2; }));
  const std::string address = "127.0.0.1:" + std::to_string(tnc.Port());
  EXPECT_EQ(listener.lost,
            (std::vector<std::string>{"nothing received from " + address + " for 0.3 s", address + " closed the connection"}));
  EXPECT_EQ(listener.connected, 2);
  std::vector<std::uint8_t> both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(listener.bytes, both);
}

// Brings the loopback of the calling thread's network namespace up or down.
bool SetLoopbackUp(bool up) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  bool done = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (done) {
    request.ifr_flags = static_cast<short>(up ? request.ifr_flags | IFF_UP : request.ifr_flags & ~IFF_UP);
    done = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  if (fd >= 0) ::close(fd);
  return done;
}

// Runs `body` on a thread of its own inside a private network namespace with a
// loopback of its own, which the test may take away under a connection (a TNC
// whose host vanished without a FIN or RST reaching us) without touching the
// machine's. Returns why not where such a namespace cannot be made.
std::string InPrivateNetwork(const std::function<void()>& body) {
  std::string problem;
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      problem = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    } else if (!SetLoopbackUp(true)) {
      problem = std::string("the private loopback cannot be brought up: ") + std::strerror(errno);
    } else {
      body();  // threads it starts share its namespace
    }
  }).join();
  return problem;
}

// The TNC's host vanishes under a live connection (here its loopback goes
// down): keepalive probes go unanswered, or the idle timeout runs out first;
// either way the link says why and connects again once the host is back.
TEST(TncLinkTest, VanishedTncIsNoticedAndConnectedToAgain) {
  struct Case {
    const char* name;
    KeepAliveTiming keepAlive;
    std::chrono::milliseconds idleTimeout;
    std::string reason;  // after the address
  } cases[] = {
      // Shortened only here: the defaults wait a minute before the first probe.
      {"keepalive", {1s, 1s, 2}, 0ms, " is dead: it answered no keepalive probe"},
      {"idle timeout", {}, 500ms, " for 0.5 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string problem = InPrivateNetwork([&] {
      const std::vector<std::uint8_t> frame = {0xC0, 0x00, 0x41, 0xC0};
      test::StandInTnc tnc({{frame, test::TncSession::End::Silent, 0ms, 0}});
      const std::string address = "127.0.0.1:" + std::to_string(tnc.Port());
      Listener listener;
      LinkTiming timing;
      timing.retryInterval = 50ms;
      timing.connectTimeout = 300ms;
      timing.keepAlive = c.keepAlive;
      timing.idleTimeout = c.idleTimeout;
      TncLink link({"127.0.0.1", tnc.Port()}, listener, timing);
      link.Start();
      ASSERT_TRUE(PollUntil(link, [&] { return listener.bytes == frame; }));
      ASSERT_TRUE(SetLoopbackUp(false));
      ASSERT_TRUE(PollUntil(link, [&] { return listener.lost.size() >= 2; }));
      const std::string first = c.idleTimeout.count() > 0 ? "nothing received from " + address : "the connection to " + address;
      EXPECT_EQ(listener.lost[0], first + c.reason);
      // Nothing answers while the host is away.
      EXPECT_EQ(listener.lost[1], "cannot connect to " + address + ": no answer within 0.3 s");
      ASSERT_TRUE(SetLoopbackUp(true));
      ASSERT_TRUE(PollUntil(link, [&] { return listener.connected == 2; }));
      link.Stop();
    });
    if (!problem.empty()) GTEST_SKIP() << "no private network namespace here (" << problem << "): a vanished TNC is not tried";
  }
}

}  // namespace
}  // namespace qb2
