#include "station/live_reception.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kiss_log_builder.h"
#include "stand_in_serial.h"
#include "stand_in_tnc.h"
#include "temp_folder_test.h"

namespace qb2 {
namespace {

using test::Bytes;
using test::StandInTnc;
using test::TncSession;
using namespace std::chrono_literals;

// Keeps what the live path tells, and checks that it tells each record once, in order.
struct RecordingView : LiveView {
  const DecodingState* state = nullptr;
  std::vector<std::string> decoded;  // RawLine of each record, as told
  std::int64_t arrived = 0;
  std::int64_t left = 0;
  int changes = 0;
  void RecordDecoded(std::int64_t number, int slot) override {
    EXPECT_EQ(number, static_cast<std::int64_t>(decoded.size()) + 1);
    EXPECT_EQ(slot, state->recordCount);
    decoded.push_back(state->recordTable[slot].RawLine);
  }
  void RecordsArrived(std::int64_t added, std::int64_t l) override {
    arrived += added;
    left += l;
  }
  void ReceptionChanged() override { ++changes; }
  void ClearValueBoxes() override {}
  void ShowBusyPointer() override {}
  void ShowSatellite(std::string_view) override {}
  void ShowCandidateLineCount(std::int64_t) override {}
};

// `blocks` QB-2B blocks, a metadata record before every tenth; payload byte 11 counts.
Bytes BlockLog(int blocks) {
  test::KissLogBuilder b;
  for (int i = 0; i < blocks; ++i) {
    if (i % 10 == 0) b.meta("2026-12-13 18:" + std::to_string(10 + i / 600 % 50) + ":00 UTC;1");
    test::Payload p = test::ValidPayload();
    p[11] = static_cast<std::uint8_t>(i);
    p[12] = static_cast<std::uint8_t>(i >> 8);
    b.sat("ZQ7KC", test::Block(p));
  }
  return b.bytes();
}

// The records of `log` read as a file, by their candidate lines.
std::vector<std::string> FileRecords(const Bytes& log) {
  auto state = std::make_unique<DecodingState>();
  NullLoadView view;
  StartOpen(*state);
  LoadKissBytes(*state, log, view);
  std::vector<std::string> lines;
  for (int i = 1; i <= state->recordCount; ++i) lines.push_back(state->recordTable[i].RawLine);
  return lines;
}

std::vector<std::string> TableRecords(const DecodingState& state) {
  std::vector<std::string> lines;
  for (int i = 1; i <= state.recordCount; ++i) lines.push_back(state.recordTable[i].RawLine);
  return lines;
}

class LiveReceptionTest : public test::TempFolderTest {
 protected:
  LiveReceptionTest() : TempFolderTest("qb2-live-") { view_.state = state_.get(); }

  ReceptionSettings Settings(TncAddress tnc) const {
    ReceptionSettings s;
    s.tnc = std::move(tnc);
    s.recordingPath = Path("rec.kss");
    s.timing.retryInterval = 20ms;
    return s;
  }
  // Drives `live` as an event loop does, through Wait() and Service(), until `done` or 20 s.
  template <typename Done>
  static bool ServeUntil(LiveReception& live, Done done) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      const LinkWait wait = live.Wait();
      int ms = 20;
      if (wait.deadline) {
        ms = std::clamp<int>(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                                                  *wait.deadline - std::chrono::steady_clock::now())
                                                  .count()),
                             0, 20);
      }
      pollfd p{wait.fd, static_cast<short>(wait.forWriting ? POLLOUT : POLLIN), 0};
      ::poll(wait.fd >= 0 ? &p : nullptr, wait.fd >= 0 ? 1 : 0, ms);
      live.Service();
    }
    return true;
  }

  std::unique_ptr<DecodingState> state_ = std::make_unique<DecodingState>();
  RecordingView view_;
};

// Over TCP, driven by readiness: the table, what the view was told, and the
// recording read as a file all agree, past the table's 2000 records.
TEST_F(LiveReceptionTest, TableViewAndRecordingAgree) {
  const Bytes log = BlockLog(2100);
  StandInTnc tnc({{log, TncSession::End::Hold, 0ms, 3000}}, 7);
  LiveReception live(*state_, Settings({"127.0.0.1", tnc.Port()}), view_);
  ASSERT_TRUE(live.Start());
  ASSERT_TRUE(ServeUntil(live, [&] { return live.RecordsReceived() == 2100; }));
  live.Stop();
  EXPECT_EQ(view_.arrived, 2100);
  EXPECT_EQ(view_.left, 100);
  EXPECT_EQ(live.RecordsLeft(), 100);
  EXPECT_EQ(state_->recordCount, 2000);
  const auto all = FileRecords(test::ReadFileBytes(Path("rec.kss")));
  ASSERT_EQ(view_.decoded.size(), 2100u);
  EXPECT_EQ(TableRecords(*state_), std::vector<std::string>(view_.decoded.begin() + 100, view_.decoded.end()));
  EXPECT_EQ(std::vector<std::string>(view_.decoded.begin(), view_.decoded.begin() + 2000), all);
  EXPECT_EQ(live.StatusText().rfind("Reception from 127.0.0.1:" + std::to_string(tnc.Port()) +
                                        " ended: 2310 frames, 2000 records (100 older records left the table of 2000)",
                                    0),
            0u)
      << live.StatusText();
}

// A serial TNC: frames written in random pieces to a pseudo terminal arrive
// as records through the device's path; unplugged, the device is waited for
// and opened again when it is back.
TEST_F(LiveReceptionTest, SerialDeviceIsReceivedFromAndOpenedAgainAfterUnplugging) {
  test::StandInSerialTnc serial(Path("kisstnc"));
  auto address = ParseTncAddress(serial.Path());
  ASSERT_TRUE(address.ok) << address.reason;
  address.value.baud = 19200;
  LiveReception live(*state_, Settings(address.value), view_);
  ASSERT_TRUE(live.Start());
  ASSERT_TRUE(ServeUntil(live, [&] { return live.Connection().Phase() == ReceptionPhase::Receiving; }))
      << live.StatusText();

  Bytes first = test::ReadFileBytes(QB2_SAMPLE_PASS);
  const auto expectedFirst = FileRecords(first);
  serial.Send(first, 3, 300, [&] { live.Service(); });
  ASSERT_TRUE(ServeUntil(live, [&] { return view_.decoded.size() == expectedFirst.size(); }))
      << view_.decoded.size() << " of " << expectedFirst.size();

  serial.Unplug();
  ASSERT_TRUE(ServeUntil(live, [&] { return live.Connection().Phase() == ReceptionPhase::Waiting; }));
  EXPECT_EQ(live.Connection().Problem(), "the connection to " + serial.Path() + " broke: the device hung up");
  // Not there: tried again every retry interval.
  ASSERT_TRUE(ServeUntil(live, [&] { return live.Connection().Problem().starts_with("cannot open "); }));

  serial.Plug();
  ASSERT_TRUE(ServeUntil(live, [&] { return live.Connection().Phase() == ReceptionPhase::Receiving; }))
      << live.StatusText();
  const Bytes second = BlockLog(50);
  serial.Send(second, 4, 64, [&] { live.Service(); });
  ASSERT_TRUE(ServeUntil(live, [&] { return view_.decoded.size() == expectedFirst.size() + 50; }));
  live.Stop();
  EXPECT_EQ(live.Connection().Counts().connections, 2);
  EXPECT_EQ(TableRecords(*state_), FileRecords(test::ReadFileBytes(Path("rec.kss"))));
}

TEST(TncAddressTest, DevicePathsAndBaudRates) {
  const auto device = ParseTncAddress("/dev/ttyUSB0");
  ASSERT_TRUE(device.ok);
  EXPECT_TRUE(device.value.IsDevice());
  EXPECT_EQ(device.value.Text(), "/dev/ttyUSB0");
  EXPECT_EQ(device.value.baud, 9600);
  EXPECT_EQ(OutcomeText(ParseTncAddress("ttyUSB0")), "'ttyUSB0' is not HOST:PORT");
  for (const int rate : kBaudRates) EXPECT_TRUE(IsBaudRate(rate)) << rate;
  for (const int rate : {0, 300, 9601, 1000000}) EXPECT_FALSE(IsBaudRate(rate)) << rate;
}

// The station unit passes its instance as written (%i): a host name keeps its
// "-", and what systemd-escape wrote is read back.
TEST(TncAddressTest, UnitInstancesAsSystemdPassesThem) {
  struct Case {
    const char* instance;
    const char* host;
    std::uint16_t port;
    const char* text;
  };
  const Case cases[] = {
      {"my-tnc:8001", "my-tnc", 8001, "my-tnc:8001"},
      {R"(my\x2dtnc:8001)", "my-tnc", 8001, "my-tnc:8001"},  // systemd-escape 'my-tnc:8001'
      {R"(\x5b::1\x5d:8001)", "::1", 8001, "[::1]:8001"},    // systemd-escape '[::1]:8001'
      {R"(fe80::1\x25eth0:8001)", "fe80::1%eth0", 8001, "[fe80::1%eth0]:8001"},
      {"ip6-localhost:8001", "ip6-localhost", 8001, "ip6-localhost:8001"},
      {R"(a\x2:1)", R"(a\x2)", 1, R"(a\x2:1)"},  // not an escape: taken as it is
      {R"(a\x0a:1)", R"(a\x0a)", 1, R"(a\x0a:1)"},  // a control character is never made
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instance);
    const auto address = ParseTncAddress(c.instance);
    ASSERT_TRUE(address.ok) << address.reason;
    EXPECT_FALSE(address.value.IsDevice());
    EXPECT_EQ(address.value.host, c.host);
    EXPECT_EQ(address.value.port, c.port);
    EXPECT_EQ(address.value.Text(), c.text);
  }
  // the failure names the address unescaped
  EXPECT_EQ(OutcomeText(ParseTncAddress(R"(my\x2dtnc)")), "'my-tnc' is not HOST:PORT");
}

}  // namespace
}  // namespace qb2
