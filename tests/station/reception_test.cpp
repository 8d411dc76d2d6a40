#include "station/reception.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <random>

#include "decoding/kiss_reader.h"
#include "kiss_log_builder.h"
#include "stand_in_tnc.h"
#include "temp_folder_test.h"

namespace qb2 {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::KissLogBuilder;
using test::StandInTnc;
using test::TncSession;
using namespace std::chrono_literals;

const auto kReceived = std::chrono::system_clock::time_point(std::chrono::seconds(1797003412));
const std::string kReceivedText = "2026-12-11 15:36:52 UTC";

struct CollectingSink : ReceptionSink {
  Bytes recorded;
  int changes = 0;
  // With `reception` set: the recorded bytes cut where it says its frames end.
  const Reception* reception = nullptr;
  std::vector<Bytes> cut;
  void Recorded(std::span<const std::uint8_t> bytes) override {
    recorded.insert(recorded.end(), bytes.begin(), bytes.end());
    if (reception == nullptr) return;
    std::size_t begin = 0;
    for (const std::uint32_t end : reception->RecordedFrameEnds()) {
      cut.emplace_back(bytes.begin() + static_cast<long>(begin), bytes.begin() + static_cast<long>(end));
      begin = end;
    }
    EXPECT_EQ(begin, bytes.size());
  }
  void ReceptionChanged() override { ++changes; }
};

class ReceptionTest : public test::TempFolderTest {
 protected:
  ReceptionTest() : TempFolderTest("qb2-reception-") {}

  ReceptionSettings Settings(std::uint16_t port, bool reconnectAfterClose = false) const {
    ReceptionSettings s;
    s.tnc = {"127.0.0.1", port};
    s.recordingPath = (dir_ / "rec.kss").string();
    s.timing.retryInterval = 50ms;
    s.reconnectAfterClose = reconnectAfterClose;
    return s;
  }
  // Polls until `done` holds or 20 s have passed.
  template <typename Done>
  static bool PollUntil(Reception& r, Done done) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      r.Poll(20);
    }
    return true;
  }
  // Lets a stepped stand-in send its frames one chunk at a time, each taken in
  // before the next is sent, so that where chunks end is known.
  static bool ReceiveOneByOne(StandInTnc& tnc, Reception& r, std::int64_t frames) {
    for (std::int64_t i = r.Counts().frames + 1; i <= frames; ++i) {
      tnc.Step();
      if (!PollUntil(r, [&] { return r.Counts().frames >= i; })) return false;
    }
    return true;
  }
  // Receives from `tnc` until the reception ends.
  Bytes ReceiveAll(StandInTnc& tnc, Reception& r) {
    EXPECT_TRUE(r.Start()) << r.Problem();
    EXPECT_TRUE(PollUntil(r, [&] { return !r.Active(); })) << ReceptionStatusText(r, 0, 0);
    (void)tnc;
    return test::ReadFileBytes(Settings(0).recordingPath);
  }

  CollectingSink sink_;
};

// What the recording must hold for these sessions' whole frames: each data
// frame after a stamp record unless the TNC's frame before it, on the same
// connection, was a type-9 record.
Bytes ExpectedRecording(const std::vector<std::vector<Bytes>>& sessions) {
  Bytes out;
  for (const auto& frames : sessions) {
    bool lastWasMetadata = false;
    for (const Bytes& f : frames) {
      const bool metadata = f[1] == 0x09;
      if (!metadata && !lastWasMetadata) {
        out.insert(out.end(), {0xC0, 0x09});
        out.insert(out.end(), kReceivedText.begin(), kReceivedText.end());
        out.push_back(0xC0);
      }
      out.insert(out.end(), f.begin(), f.end());
      lastWasMetadata = metadata;
    }
  }
  return out;
}

Bytes BuilderLog() {
  KissLogBuilder b;
  b.meta("2026-12-11 15:00:00 UTC;1");
  for (int i = 0; i < 30; ++i) {
    test::Payload p = test::ValidPayload();
    p[5] = static_cast<std::uint8_t>(0xC0 + (i % 2) * 0x1B);  // C0 and DB, escaped
    p[11] = static_cast<std::uint8_t>(i);
    b.sat(i % 3 == 0 ? "ZQ7KB" : "ZQ7KE", test::Block(p));
    if (i % 7 == 0) b.sat("DL1ABC", {1, 2, 3});
  }
  return b.bytes();
}

std::vector<std::string> Payloads(const Bytes& log) {
  auto state = std::make_unique<DecodingState>();
  NullLoadView view;
  StartOpen(*state);
  LoadKissBytes(*state, log, view);
  std::vector<std::string> out;
  for (int i = 1; i <= state->recordCount; ++i) {
    const std::string& line = state->recordTable[i].RawLine;
    out.push_back(line.substr(line.size() - kPayloadTextLength));
  }
  return out;
}

Bytes Join(const std::vector<Bytes>& frames) {
  Bytes out;
  for (const Bytes& f : frames) out.insert(out.end(), f.begin(), f.end());
  return out;
}

TEST_F(ReceptionTest, RecordsEveryWholeFrameAcrossADropMidFrame) {
  Bytes log = test::ReadFileBytes(QB2_SAMPLE_PASS);
  ASSERT_GT(log.size(), 10000u);
  const Bytes builder = BuilderLog();
  log.insert(log.end(), builder.begin(), builder.end());
  const std::vector<Bytes> frames = test::WellFormedFrames(log);
  ASSERT_EQ(Join(frames), log);

  // Frame `cut` is a data frame after a type-9 record; the connection breaks in its middle.
  std::size_t cut = 401;
  while (frames[cut - 1][1] != 0x09 || frames[cut][1] == 0x09) ++cut;
  const std::vector<Bytes> first(frames.begin(), frames.begin() + static_cast<long>(cut));
  const std::vector<Bytes> second(frames.begin() + static_cast<long>(cut) + 1, frames.end());
  Bytes session1 = Join(first);
  session1.insert(session1.end(), frames[cut].begin(), frames[cut].begin() + static_cast<long>(frames[cut].size() / 2));

  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    fs::remove(Settings(0).recordingPath);
    sink_ = {};
    StandInTnc tnc({{session1, TncSession::End::Reset, 0ms, 700}, {Join(second), TncSession::End::Close, 0ms, 3000}},
                   seed);
    Reception r(Settings(tnc.Port()), sink_, [] { return kReceived; });
    sink_.reception = &r;
    const Bytes recording = ReceiveAll(tnc, r);

    EXPECT_EQ(recording, ExpectedRecording({first, second}));
    EXPECT_EQ(sink_.recorded, recording);  // the reader gets exactly what was written
    EXPECT_EQ(sink_.cut, test::WellFormedFrames(recording));  // and where each frame ends
    EXPECT_EQ(r.Counts().frames, static_cast<std::int64_t>(frames.size() - 1));
    EXPECT_EQ(r.Counts().connections, 2);
    EXPECT_EQ(r.Splitter().FramesCutOff(), 1);
    EXPECT_EQ(r.Splitter().BytesOutsideFrames(), 0);
    EXPECT_EQ(r.Phase(), ReceptionPhase::Ended);
    EXPECT_EQ(ReceptionStatusText(r, 7, 0),
              "Reception from 127.0.0.1:" + std::to_string(tnc.Port()) + " ended (127.0.0.1:" +
                  std::to_string(tnc.Port()) + " closed the connection): " + std::to_string(frames.size() - 1) +
                  " frames, 7 records; recording " + Settings(0).recordingPath);

    // Read back, the recording gives the blocks of every frame but the cut one.
    std::vector<Bytes> all = first;
    all.insert(all.end(), second.begin(), second.end());
    const auto payloads = Payloads(recording);
    EXPECT_EQ(payloads, Payloads(Join(all)));
    EXPECT_GT(payloads.size(), 400u);
  }
}

TEST_F(ReceptionTest, TncWithItsOwnStampsGetsNoneAdded) {
  KissLogBuilder b;
  const Bytes binaryTime = {0x09, 0x00, 0x00, 0x01, 0xA2, 0x65, 0xC0, 0x05, 0x37};
  for (int i = 0; i < 20; ++i) {
    if (i % 2 == 0) {
      b.meta("2026-12-11 15:00:0" + std::to_string(i % 10) + " UTC;x");
    } else {
      b.frame(binaryTime);
    }
    b.sat("ZQ7KC", test::Block(test::ValidPayload()));
  }
  StandInTnc tnc({{b.bytes(), TncSession::End::Close, 0ms, 100}});
  Reception r(Settings(tnc.Port()), sink_, [] { return kReceived; });
  EXPECT_EQ(ReceiveAll(tnc, r), b.bytes());
  EXPECT_EQ(r.Counts().stampsAdded, 0);
  EXPECT_EQ(r.Counts().frames, 40);
}

TEST_F(ReceptionTest, BadInputIsCountedAndLeftOut) {
  const Bytes good = KissLogBuilder().sat("ZQ7KD", test::Block(test::ValidPayload())).bytes();
  std::mt19937 random(11);
  Bytes garbage(300000);
  for (auto& byte : garbage) byte = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 0xBF)(random));
  Bytes endless = {0xC0};
  endless.insert(endless.end(), 3 << 20, 0x41);
  endless.push_back(0xC0);
  const Bytes tenMegabytes(10 << 20, 0x55);
  struct Case {
    const char* name;
    Bytes before;  // sent before one good frame
    std::int64_t outside, tooLong;
  } cases[] = {
      {"garbage", garbage, 300000, 0},
      {"an endless frame", endless, 0, 1},
      {"10 MB without a FEND", tenMegabytes, 10 << 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Settings(0).recordingPath);
    Bytes sent = c.before;
    sent.insert(sent.end(), good.begin(), good.end());
    StandInTnc tnc({{sent, TncSession::End::Close, 0ms, 65536}});
    Reception r(Settings(tnc.Port()), sink_, [] { return kReceived; });
    EXPECT_EQ(ReceiveAll(tnc, r), ExpectedRecording({{good}}));
    EXPECT_EQ(r.Splitter().BytesOutsideFrames(), c.outside);
    EXPECT_EQ(r.Splitter().FramesTooLong(), c.tooLong);
  }

  // Random bytes with FENDs among them: whatever frames they make are recorded
  // whole, and the reader gets the same bytes.
  for (auto& byte : garbage) byte = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(random));
  sink_ = {};
  fs::remove(Settings(0).recordingPath);
  StandInTnc noise({{garbage, TncSession::End::Close, 0ms, 1000}, {{}, TncSession::End::Close}});
  Reception r(Settings(noise.Port(), true), sink_, [] { return kReceived; });
  ASSERT_TRUE(r.Start());
  ASSERT_TRUE(PollUntil(r, [&] { return noise.Done() && r.Counts().drops == 2; }));
  r.Stop();
  EXPECT_EQ(test::ReadFileBytes(Settings(0).recordingPath), sink_.recorded);
  EXPECT_GT(r.Counts().frames, 100);
  EXPECT_EQ(r.Phase(), ReceptionPhase::Ended);
}

TEST_F(ReceptionTest, RefusedConnectionIsTriedAgainUntilItIsAccepted) {
  // A bound socket that does not listen yet refuses connections.
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t size = sizeof a;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &size);
  const std::uint16_t port = ntohs(a.sin_port);

  Reception r(Settings(port, true), sink_);
  ASSERT_TRUE(r.Start());
  ASSERT_TRUE(PollUntil(r, [&] { return r.Phase() == ReceptionPhase::Waiting; }));
  EXPECT_TRUE(r.NeverConnected());
  const std::string address = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(r.Problem(), "cannot connect to " + address + ": Connection refused");
  EXPECT_EQ(ReceptionStatusText(r, 0, 0), "cannot connect to " + address +
                                              ": Connection refused; trying again every 0.05 s; 0 frames, 0 records; "
                                              "recording " + Settings(0).recordingPath);
  r.Poll(200);  // a few more attempts
  ASSERT_EQ(::listen(server, 1), 0);
  ASSERT_TRUE(PollUntil(r, [&] { return r.Phase() == ReceptionPhase::Receiving; }));
  EXPECT_EQ(ReceptionStatusText(r, 0, 0), "Receiving from " + address + ": 0 frames, 0 records; recording " +
                                              Settings(0).recordingPath);
  EXPECT_TRUE(fs::exists(Settings(0).recordingPath));  // made at the start
  r.Stop();
  ::close(server);
  EXPECT_EQ(r.Phase(), ReceptionPhase::Ended);
  // Nothing came: no empty recording is left behind.
  EXPECT_FALSE(fs::exists(Settings(0).recordingPath));
}

TEST_F(ReceptionTest, RecordingThatCannotBeWrittenStopsTheReception) {
  ReceptionSettings s = Settings(test::RefusingPort());
  s.recordingPath = dir_.string();
  Reception folder(s, sink_);
  EXPECT_FALSE(folder.Start());
  EXPECT_EQ(folder.Phase(), ReceptionPhase::Failed);
  EXPECT_EQ(ReceptionStatusText(folder, 0, 0),
            "Reception stopped: " + dir_.string() + ": cannot be opened: it is a folder; 0 frames, 0 records");

  // Written to a pipe whose reader goes away after the first frame.
  const Bytes log = BuilderLog();
  StandInTnc tnc({{log, TncSession::End::Hold, 2ms, 50}});
  s = Settings(tnc.Port(), true);
  s.recordingPath = (dir_ / "pipe.kss").string();
  ASSERT_EQ(mkfifo(s.recordingPath.c_str(), 0600), 0);
  const int reader = ::open(s.recordingPath.c_str(), O_RDONLY | O_NONBLOCK);
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  Reception r(s, sink_, [] { return kReceived; });
  ASSERT_TRUE(r.Start());
  ASSERT_TRUE(PollUntil(r, [&] { return r.Counts().frames > 0; }));
  ::close(reader);
  ASSERT_TRUE(PollUntil(r, [&] { return !r.Active(); }));
  std::signal(SIGPIPE, previous);
  EXPECT_EQ(r.Phase(), ReceptionPhase::Failed);
  EXPECT_EQ(r.Problem(), s.recordingPath + ": cannot be written: Broken pipe");
  // What the reader was given is what the pipe took, and nothing after.
  EXPECT_EQ(static_cast<std::int64_t>(sink_.recorded.size()) > 0, true);
  const std::int64_t frames = r.Counts().frames;
  r.Poll(100);
  EXPECT_EQ(r.Counts().frames, frames);
}

// Keeps the notices of a recording that goes on in another file, and can act
// after a given frame is recorded (from within the reception, so at a known frame).
struct MovingSink : CollectingSink {
  std::vector<std::string> moved;
  int frames = 0;
  int actAfter = -1;
  std::function<void()> act;
  void Recorded(std::span<const std::uint8_t> bytes) override {
    CollectingSink::Recorded(bytes);
    if (++frames == actAfter) act();
  }
  void RecordingMoved(const std::string& why) override { moved.push_back(why); }
};

// 20 data frames of QB-2C, no stamps of the TNC's own.
Bytes DataFrames(int count) {
  KissLogBuilder b;
  for (int i = 0; i < count; ++i) {
    test::Payload p = test::ValidPayload();
    p[11] = static_cast<std::uint8_t>(i);
    b.sat("ZQ7KD", test::Block(p));
  }
  return b.bytes();
}

// Without a file named, the recording follows the UTC date: at midnight the
// next chunk's frames go into the new day's file, which begins with its own
// stamp, and both files read alone. (The clock is read once a chunk: the
// frames of one chunk were received together.)
TEST_F(ReceptionTest, DailyRecordingBeginsANewFileAtMidnightUtc) {
  StandInTnc tnc({{DataFrames(20), TncSession::End::Close, 0ms, 0, true}});
  const auto beforeMidnight = std::chrono::system_clock::time_point(std::chrono::seconds(1797033599));  // 2026-12-11 23:59:59
  MovingSink sink;
  // Midnight passes once 12 frames are recorded.
  auto clock = [&] { return beforeMidnight + std::chrono::seconds(sink.frames >= 12 ? 2 : 0); };
  ReceptionSettings settings = Settings(tnc.Port());
  settings.daily = true;
  Reception r(settings, sink, clock);
  ASSERT_TRUE(r.Start()) << r.Problem();
  EXPECT_EQ(r.RecordingPath(), (dir_ / "qb2-20261211.kss").string());
  ASSERT_TRUE(ReceiveOneByOne(tnc, r, 20));
  ASSERT_TRUE(PollUntil(r, [&] { return !r.Active(); }));
  EXPECT_EQ(r.RecordingPath(), (dir_ / "qb2-20261212.kss").string());
  EXPECT_EQ(sink.moved, std::vector<std::string>{"a new UTC day began"});
  const Bytes first = test::ReadFileBytes((dir_ / "qb2-20261211.kss").string());
  const Bytes second = test::ReadFileBytes((dir_ / "qb2-20261212.kss").string());
  const std::string stamp = "\xC0\x09" "2026-12-12 00:00:01 UTC\xC0";
  ASSERT_GT(second.size(), stamp.size());
  EXPECT_EQ(std::string(second.begin(), second.begin() + static_cast<long>(stamp.size())), stamp);
  EXPECT_EQ(Payloads(first).size(), 12u);
  EXPECT_EQ(Payloads(second).size(), 8u);
  EXPECT_FALSE(fs::exists(Settings(0).recordingPath));  // the named file only gives the folder
}

// A recording deleted, moved away or replaced while receiving is made again
// at its path before the next chunk from the TNC, which begins with a stamp;
// nothing is written only to a file no one can find. The frames of one chunk
// are written together: those after the act's chunk go to the new file.
TEST_F(ReceptionTest, RecordingThatLeftItsPathIsMadeAgain) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> act;
  } cases[] = {
      {"deleted", [](const std::string& path) { fs::remove(path); }},
      {"moved away", [this](const std::string& path) { fs::rename(path, Path("moved.kss")); }},
      {"replaced", [this](const std::string& path) {
         test::WriteBytes(Path("other.kss"), {0xC0, 0x00, 0x41, 0xC0});
         fs::rename(Path("other.kss"), path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Settings(0).recordingPath;
    fs::remove(path);
    StandInTnc tnc({{DataFrames(20), TncSession::End::Close, 0ms, 0, true}});
    MovingSink sink;
    Reception r(Settings(tnc.Port()), sink, [] { return kReceived; });
    std::int64_t recordedBefore = 0;  // frames written to the old file
    sink.actAfter = 5;
    sink.act = [&] {
      c.act(path);
      recordedBefore = r.Counts().frames;
    };
    ASSERT_TRUE(r.Start());
    ASSERT_TRUE(ReceiveOneByOne(tnc, r, 20));
    ASSERT_TRUE(PollUntil(r, [&] { return !r.Active(); }));
    EXPECT_EQ(sink.moved, std::vector<std::string>{path + " no longer named the recording (deleted, moved or replaced)"});
    EXPECT_GE(recordedBefore, 5);
    EXPECT_EQ(static_cast<std::int64_t>(Payloads(test::ReadFileBytes(path)).size()), 20 - recordedBefore);
    EXPECT_EQ(r.Counts().frames, 20);
  }
}

// What is recorded is made durable (fdatasync) at most once a second while
// frames come, within a second after the last, and at the end; the clock that
// times it is the test's.
TEST_F(ReceptionTest, RecordingIsSyncedAtMostOnceASecondAndAtTheEnd) {
  // One frame at a time, sent when the test says.
  StandInTnc tnc({{DataFrames(5), TncSession::End::Hold, 0ms, 0, true}});
  auto now = std::chrono::steady_clock::time_point(1000s);
  Reception r(Settings(tnc.Port()), sink_, [] { return kReceived; }, [&] { return now; });
  ASSERT_TRUE(r.Start());
  struct Step {
    std::int64_t frames;  // polled until this many are recorded
    std::chrono::seconds later;  // then the clock moves on
    std::int64_t syncs;  // and after one more poll this many syncs were made
    bool pending;  // and the reception waits to sync the rest
  } steps[] = {
      {1, 0s, 1, false},  // the first frame at once
      {3, 0s, 1, true},   // more within the second wait
      {3, 1s, 2, false},  // until the second is over, also when nothing more comes
      {3, 5s, 2, false},  // nothing new: nothing to sync
      {4, 0s, 3, false},  // after a quiet second, at once
      {5, 0s, 3, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.frames);
    ASSERT_TRUE(ReceiveOneByOne(tnc, r, step.frames));
    now += step.later;
    r.Poll(0);
    EXPECT_EQ(r.Syncs(), step.syncs);
    EXPECT_EQ(r.Wait().deadline.has_value(), step.pending);
  }
  r.Stop();
  EXPECT_EQ(r.Syncs(), 4);  // the rest at the end
  EXPECT_EQ(r.Phase(), ReceptionPhase::Ended);
}

// When the TNC closes the connection, the last of the recording is made
// durable beside what the caller does next: the reception has ended, the
// sync is under way, and Stop() waits for it and closes the recording.
TEST_F(ReceptionTest, TncClosingBeginsTheLastSyncAndStopEndsIt) {
  // A frame at a time; the clock that times the syncs stands still, so only
  // the first frame is synced before the TNC closes.
  StandInTnc tnc({{DataFrames(5), TncSession::End::Close, 0ms, 0, true}});
  const auto now = std::chrono::steady_clock::time_point(1000s);
  Reception r(Settings(tnc.Port()), sink_, [] { return kReceived; }, [&] { return now; });
  ASSERT_TRUE(r.Start());
  ASSERT_TRUE(ReceiveOneByOne(tnc, r, 5));
  ASSERT_TRUE(PollUntil(r, [&] { return !r.Active(); }));
  const Bytes recording = test::ReadFileBytes(Settings(0).recordingPath);
  EXPECT_EQ(r.Phase(), ReceptionPhase::Ended);
  EXPECT_EQ(r.Counts().frames, 5);
  EXPECT_EQ(r.Syncs(), 2);  // the first frames at once, the rest as the TNC closed
  EXPECT_FALSE(r.Wait().deadline.has_value());  // nothing more to sync
  r.Stop();
  EXPECT_EQ(r.Phase(), ReceptionPhase::Ended);
  EXPECT_EQ(r.Syncs(), 2);
  EXPECT_EQ(test::ReadFileBytes(Settings(0).recordingPath), recording);
  EXPECT_EQ(Payloads(recording).size(), 5u);
  Recording other;  // no longer held
  EXPECT_TRUE(other.Open(Settings(0).recordingPath).ok);
}

// The recording made again at its path (here after it was deleted) is locked
// as the first was, for as long as the reception runs.
TEST_F(ReceptionTest, RecordingMadeAgainIsLockedToo) {
  const std::string path = Settings(0).recordingPath;
  // A frame a chunk: the path is checked once a chunk, so the removal must be
  // followed by a later chunk.
  StandInTnc tnc({{DataFrames(20), TncSession::End::Hold, 0ms, 0, true}});
  MovingSink sink;
  sink.actAfter = 5;
  sink.act = [&] { fs::remove(path); };
  Reception r(Settings(tnc.Port()), sink, [] { return kReceived; });
  ASSERT_TRUE(r.Start());
  ASSERT_TRUE(ReceiveOneByOne(tnc, r, 20));
  ASSERT_EQ(sink.moved.size(), 1u);
  Recording other;
  EXPECT_EQ(OutcomeText(other.Open(path)), path + ": cannot be recorded to: another program is recording to it");
  r.Stop();
  EXPECT_TRUE(other.Open(path).ok);
}

}  // namespace
}  // namespace qb2
