// qb2decode --submit against a stand-in server: after the fact, live, and a
// run killed with SIGKILL in the middle of its queue.
#include "app/submit_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/decode_command.h"
#include "kiss_log_builder.h"
#include "station/sids.h"
#include "station/stand_in_server.h"
#include "station/stand_in_tnc.h"
#include "temp_folder_test.h"

namespace qb2 {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::HttpReply;
using test::HttpRequest;
using test::StandInServer;

// Only QB-2A and QB-2C have NORAD numbers, so QB-2D frames are reported as having none; N0CALL and
// 99901 reappear as source= and noradID= in the request bodies.
constexpr const char* kStation =
    "[Station]\nCallsign=N0CALL\nLatitude=48.1375\nLongitude=-11.5755\n[NORAD]\nQB-2A=99901\nQB-2C=99903\n";

class SubmitCommandTest : public test::TempFolderTest {
 protected:
  // Each test gets its own temporary folder, named with the "qb2-submit-" prefix, holding
  // station.ini.
  SubmitCommandTest() : TempFolderTest("qb2-submit-") {}
  void SetUp() override {
    TempFolderTest::SetUp();
    std::ofstream(Path("station.ini")) << kStation;
  }
  int Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    // Both streams are cleared first, so a second Run in one test is checked only against its own
    // output.
    return RunDecodeCommand(args, ".", out_, err_);
  }

  std::ostringstream out_;
  std::ostringstream err_;
};

// The "frame=" field of each body.
std::vector<std::string> FramesOf(const std::vector<std::string>& bodies) {
  std::vector<std::string> frames;
  for (const std::string& body : bodies) {
    // The 7 skips the "&frame=" text itself; the value runs to the next '&', or to the end of the
    // body when none follows.
    const auto at = body.find("&frame=") + 7;
    frames.push_back(body.substr(at, body.find('&', at) - at));
  }
  return frames;
}

// A recording: `count` frames of QB-2A, each after a stamp of its second, with
// another station's frame and a QB-2D frame (no NORAD number) among them.
// Returns the hex of the QB-2A frames, in order.
std::vector<std::string> WriteRecording(const std::string& path, int count, int first = 0) {
  test::KissLogBuilder b;
  std::vector<std::string> shared;
  for (int i = first; i < first + count; ++i) {
    char stamp[40];
    // The minutes are i / 60 % 60 and the seconds i % 60, so i = 3 gives "10:00:03", the timestamp
    // expected at Accepted()[3].
    std::snprintf(stamp, sizeof stamp, "2026-12-14 10:%02d:%02d UTC", i / 60 % 60, i % 60);
    b.meta(stamp);
    const Bytes info = {0x10, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
    b.sat("ZQ7KB", info);
    Bytes frame = test::Ax25Frame("ZQ7KB", 0, info);
    // The first byte of what Ax25Frame builds is dropped, giving the form the server receives in
    // frame=.
    frame.erase(frame.begin());
    shared.push_back(UpperHex(frame));
    // Mixed-in frames: for 30 frames, i = 0, 7, 14, 21 and 28 add five DL0ABC frames, and i = 0,
    // 11 and 22 add three ZQ7KE frames, the ones later reported without a NORAD number.
    if (i % 7 == 0) b.sat("DL0ABC", info);
    if (i % 11 == 0) b.sat("ZQ7KE", info);
  }
  test::WriteBytes(path, b.bytes());
  return shared;
}

TEST_F(SubmitCommandTest, LogsAreSharedOnceHoweverOftenTheyAreGiven) {
  // A default HttpReply is accepted, so every request the run makes lands in Accepted().
  StandInServer server([](int, const HttpRequest&) { return HttpReply{}; });
  const auto frames = WriteRecording(Path("rec.kss"), 30);
  // A frame before the first stamp has no time of receipt.
  test::KissLogBuilder unstamped;
  unstamped.sat("ZQ7KD", {1, 2, 3});
  test::WriteBytes(Path("early.kss"), unstamped.bytes());
  ASSERT_EQ(Run({"--submit", server.Url(), "--station", Path("station.ini"), Path("early.kss"), Path("rec.kss")}),
            kExitOk)
      << err_.str();
  EXPECT_EQ(FramesOf(server.Accepted()), frames);
  // The 34 counts the 30 ZQ7KB frames, the 3 ZQ7KE frames and the single unstamped ZQ7KD frame;
  // the DL0ABC frames are not in it.
  EXPECT_EQ(out_.str(),
            "frames of the satellites: 34\n"
            "1 frame without a time of receipt are not shared\n"
            "frames without a NORAD number: 3\n"
            "30 frames shared with 127.0.0.1, 0 waiting, 0 refused\n");
  EXPECT_NE(err_.str().find("qb2decode: QB-2D has no NORAD number in " + Path("station.ini") +
                            "; its frames are not shared\n"),
            std::string::npos)
      << err_.str();
  const auto body = server.Accepted()[3];
  // The colons in the timestamp are percent-encoded as %3A, and the milliseconds and the Z are
  // part of the value.
  EXPECT_EQ(body.substr(0, body.find("&frame=")),
            "noradID=99901&source=N0CALL&timestamp=2026-12-14T10%3A00%3A03.000Z");
  // Again, with more frames recorded since: only those go.
  const auto more = WriteRecording(Path("rec.kss"), 35);
  ASSERT_EQ(Run({"--submit", server.Url(), "--station", Path("station.ini"), Path("rec.kss")}), kExitOk)
      << err_.str();
  EXPECT_NE(out_.str().find("30 frames were shared with 127.0.0.1 or queued before\n"
                            "5 frames shared with 127.0.0.1, 0 waiting, 0 refused\n"),
            std::string::npos)
      << out_.str();
  // Accepted() holds the bodies from both runs, so it now equals all 35 frames, with no frame sent
  // twice.
  EXPECT_EQ(FramesOf(server.Accepted()), more);
}

TEST_F(SubmitCommandTest, AServerThatStaysDownLeavesTheFramesWaiting) {
  std::uint16_t port;
  {
    StandInServer probe([](int, const HttpRequest&) { return HttpReply{}; });
    // The probe server closes at the end of this block, leaving a port with nothing listening that
    // is opened again later.
    port = probe.Port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/submit";
  const auto frames = WriteRecording(Path("rec.kss"), 6);
  // With 0.3 seconds of --submit-wait and no server, the run ends with kExitFailed and reports all
  // 6 frames as waiting.
  ASSERT_EQ(Run({"--submit", url, "--submit-wait", "0.3", "--station", Path("station.ini"), Path("rec.kss")}),
            kExitFailed);
  EXPECT_NE(err_.str().find("qb2decode: cannot share frames with 127.0.0.1: "), std::string::npos) << err_.str();
  EXPECT_NE(err_.str().find("qb2decode: 6 frames still waiting for " + url + "; run again to send them\n"),
            std::string::npos)
      << err_.str();
  EXPECT_NE(out_.str().find("0 frames shared with 127.0.0.1, 6 waiting, 0 refused\n"), std::string::npos);
  // The server is back: the next run sends them, and nothing twice.
  StandInServer server([](int, const HttpRequest&) { return HttpReply{}; }, port);
  ASSERT_EQ(Run({"--submit", url, "--station", Path("station.ini"), Path("rec.kss")}), kExitOk) << err_.str();
  EXPECT_EQ(FramesOf(server.Accepted()), frames);
}

TEST_F(SubmitCommandTest, NetworkExportsAreNeverShared) {
  StandInServer server([](int, const HttpRequest&) { return HttpReply{}; });
  const Bytes frame = test::Ax25Frame("ZQ7KB", 0, {1, 2, 3});
  std::ofstream(Path("export.txt")) << test::ExportLine("2026-12-14 10:56:02", frame) << "\n";
  ASSERT_EQ(Run({"--submit", server.Url(), "--station", Path("station.ini"), Path("export.txt")}), kExitOk);
  EXPECT_NE(err_.str().find("export.txt is a frame export of the network; its frames came from the network and "
                            "are not shared\n"),
            std::string::npos)
      << err_.str();
  // Requests(), not just Accepted(), must be empty: an export does not even lead to a request.
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(SubmitCommandTest, StationAndUsageAreChecked) {
  WriteRecording(Path("rec.kss"), 1);
  std::ofstream(Path("nocall.ini")) << "[Station]\nLatitude=1\nLongitude=2\n";
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string error;
  };
  // No server listens at this URL; every case must be refused with exit code 2 and its message on
  // the error stream.
  const std::string url = "http://127.0.0.1:9/x";
  const std::vector<Case> cases = {
      {{"--submit", url, "--station", Path("nocall.ini"), Path("rec.kss")}, 2, "gives no Callsign in [Station]"},
      {{"--submit", url, "--station", Path("none.ini"), Path("rec.kss")}, 2, "none.ini cannot be read"},
      {{"--tnc", "127.0.0.1:9", "--submit", url, "--station", Path("nocall.ini")}, 2, "gives no Callsign"},
      {{"--submit", "ftp://x/", Path("rec.kss")}, 2, "--submit needs a URL that starts with http:// or https://"},
      {{"--submit-wait", "5", Path("rec.kss")}, 2, "--submit-wait needs --submit"},
      {{"--station", Path("station.ini"), Path("rec.kss")}, 2, "--station needs --submit"},
      {{"--submit", url, "--submit-wait", "-1", Path("rec.kss")}, 2, "--submit-wait needs seconds from 0 to 86400"},
      {{"--submit", url, "--csv", Path("x.csv"), Path("rec.kss")}, 2, "it takes no --csv"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), c.exit) << c.error;
    EXPECT_NE(err_.str().find(c.error), std::string::npos) << err_.str();
  }
}

// Live: every satellite frame received goes to the server after it is recorded.
TEST_F(SubmitCommandTest, LiveReceptionSharesWhatItRecords) {
  StandInServer server([](int n, const HttpRequest&) {
    // The request numbered 2 gets HTTP 503, which the run reports and retries; all 40 frames must
    // still arrive, each once and in order.
    return n == 2 ? HttpReply{HttpReply::Kind::Answer, 503, "", ""} : HttpReply{};
  });
  const auto frames = WriteRecording(Path("stream.kss"), 40);
  // One TNC session plays the bytes of the recording and then ends with End::Close.
  test::StandInTnc tnc({{test::ReadFileBytes(Path("stream.kss")), test::TncSession::End::Close, 0ms, 300}});
  ASSERT_EQ(Run({"--tnc", "127.0.0.1:" + std::to_string(tnc.Port()), "--record", Path("rec.kss"), "--csv",
                 Path("live.csv"), "--submit", server.Url(), "--station", Path("station.ini")}),
            kExitOk)
      << err_.str();
  EXPECT_EQ(FramesOf(server.Accepted()), frames);
  EXPECT_NE(out_.str().find("recording: " + Path("rec.kss") + "\n40 frames shared with 127.0.0.1, 0 waiting, 0 refused\n"),
            std::string::npos)
      << out_.str();
  EXPECT_NE(err_.str().find("qb2decode: cannot share frames with 127.0.0.1: HTTP 503; trying again\n"
                            "qb2decode: sharing with 127.0.0.1 again after 2 attempts\n"),
            std::string::npos)
      << err_.str();
  // The spool stands beside the recording; sharing the recording after the fact sends nothing again.
  ASSERT_EQ(Run({"--submit", server.Url(), "--station", Path("station.ini"), Path("rec.kss")}), kExitOk);
  EXPECT_EQ(FramesOf(server.Accepted()), frames);
}

// Runs qb2decode with `args`, its output to files in the folder; returns its pid.
pid_t Start(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
  // The run happens in a real child process so that it can be killed with SIGKILL; its stdout and
  // stderr are redirected to files with dup2, and argv[0] is QB2DECODE_PATH.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // O_TRUNC empties the file, so each run starts with empty output.
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(QB2DECODE_PATH));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(QB2DECODE_PATH, argv.data());
    ::_exit(127);
  }
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A normal exit gives its code; a death by signal gives 128 plus the signal number, so SIGKILL
  // gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Killed in the middle of its queue and started again: every frame reaches
// the server once, in order; only the one in flight at the kill may go twice.
TEST_F(SubmitCommandTest, KilledMidQueueAndStartedAgainSendsEachFrameOnce) {
  // Every request is answered with 200 and "OK", and 15ms is given in each reply.
  StandInServer server([](int, const HttpRequest&) { return HttpReply{HttpReply::Kind::Answer, 200, "", "OK", 15ms}; });
  const auto frames = WriteRecording(Path("rec.kss"), 80);
  const std::vector<std::string> args = {"--submit", server.Url(), "--station", Path("station.ini"), Path("rec.kss")};
  const pid_t first = Start(args, Path("out1.txt"), Path("err1.txt"));
  // The kill waits until 25 frames have been accepted (for up to 20 seconds), and the check at the
  // next assertions confirms that frames were still left when it came.
  ASSERT_TRUE(server.WaitForAccepted(25, 20s));
  ::kill(first, SIGKILL);
  EXPECT_EQ(WaitFor(first), 128 + SIGKILL);
  const std::size_t before = server.Accepted().size();
  EXPECT_LT(before, frames.size());
  EXPECT_EQ(WaitFor(Start(args, Path("out2.txt"), Path("err2.txt"))), 0);
  std::vector<std::string> got = FramesOf(server.Accepted());
  // The frame in flight at the kill may come twice, right after itself.
  for (std::size_t i = 1; i < got.size(); ++i) {
    if (got[i] == got[i - 1]) {
      got.erase(got.begin() + static_cast<long>(i));
      break;
    }
  }
  EXPECT_EQ(got, frames);
}

// The same live: killed while frames wait for the server, and started again
// on a reception that brings nothing more, it sends the rest before it ends.
TEST_F(SubmitCommandTest, LiveRunKilledMidQueueSendsTheRestWhenStartedAgain) {
  StandInServer server([](int, const HttpRequest&) { return HttpReply{HttpReply::Kind::Answer, 200, "", "OK", 15ms}; });
  const auto frames = WriteRecording(Path("stream.kss"), 80);
  // Unlike the other live tests, this TNC session ends with End::Hold.
  test::StandInTnc tnc({{test::ReadFileBytes(Path("stream.kss")), test::TncSession::End::Hold, 0ms, 300}});
  // The same live command is built for whichever TNC port the run is given.
  auto args = [&](std::uint16_t port) {
    return std::vector<std::string>{"--tnc", "127.0.0.1:" + std::to_string(port), "--record", Path("rec.kss"),
                                    "--csv", Path("live.csv"), "--submit", server.Url(), "--station",
                                    Path("station.ini")};
  };
  const pid_t first = Start(args(tnc.Port()), Path("out1.txt"), Path("err1.txt"));
  ASSERT_TRUE(server.WaitForAccepted(25, 20s));
  ::kill(first, SIGKILL);
  EXPECT_EQ(WaitFor(first), 128 + SIGKILL);
  EXPECT_LT(server.Accepted().size(), frames.size());
  test::KissLogBuilder other;
  other.sat("DL0ABC", {1, 2, 3});
  // The second TNC brings only one frame from another station, so everything the server still gets
  // must come from the queue left by the killed run.
  test::StandInTnc quiet({{other.bytes(), test::TncSession::End::Close, 0ms, 300}});
  // Exit code 0 means the restarted run sent the remaining frames before it ended.
  EXPECT_EQ(WaitFor(Start(args(quiet.Port()), Path("out2.txt"), Path("err2.txt"))), 0);
  std::vector<std::string> got = FramesOf(server.Accepted());
  for (std::size_t i = 1; i < got.size(); ++i) {
    if (got[i] == got[i - 1]) {
      got.erase(got.begin() + static_cast<long>(i));
      break;
    }
  }
  EXPECT_EQ(got, frames);
}

// Frames recorded and never spooled (a run killed between the two): a live
// start over that recording shares them, once, before what it receives; a
// second start finds nothing new.
TEST_F(SubmitCommandTest, LiveStartSharesWhatTheRecordingHoldsAndNoSpoolKnows) {
  StandInServer server([](int, const HttpRequest&) { return HttpReply{}; });
  // The 10 frames are written straight into the recording, with no spool beside it, so the live
  // start has to find them there.
  const auto frames = WriteRecording(Path("rec.kss"), 10);
  test::KissLogBuilder other;
  other.sat("DL0ABC", {1, 2, 3});
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // Each pass gets a new TNC, since its session ends with End::Close, and it brings only a
    // DL0ABC frame.
    test::StandInTnc tnc({{other.bytes(), test::TncSession::End::Close, 0ms, 300}});
    ASSERT_EQ(Run({"--tnc", "127.0.0.1:" + std::to_string(tnc.Port()), "--record", Path("rec.kss"), "--submit",
                   server.Url(), "--station", Path("station.ini")}),
              kExitOk)
        << err_.str();
    // After both passes Accepted() still holds exactly the 10 frames, so the second pass sent none
    // of them again.
    EXPECT_EQ(FramesOf(server.Accepted()), frames);
    const std::string told = "qb2decode: 10 frames recorded in " + Path("rec.kss") + " and not queued before are queued now\n";
    EXPECT_EQ(err_.str().find(told) != std::string::npos, run == 0) << err_.str();
    EXPECT_NE(out_.str().find(run == 0 ? "10 frames shared with 127.0.0.1, 0 waiting, 0 refused\n"
                                       : "0 frames shared with 127.0.0.1, 0 waiting, 0 refused\n"),
              std::string::npos)
        << out_.str();
  }
}

}  // namespace
}  // namespace qb2
