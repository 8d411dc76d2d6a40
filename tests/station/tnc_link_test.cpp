#include "station/tnc_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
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

}  // namespace
}  // namespace qb2
