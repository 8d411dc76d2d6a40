// The station watched from outside: live JSON Lines, limit alarms, passes,
// and a reader of standard output that stalls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/decode_command.h"
#include "kiss_log_builder.h"
#include "station/stand_in_tnc.h"
#include "temp_folder_test.h"

namespace qb2 {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::KissLogBuilder;
using test::StandInTnc;
using test::TncSession;
using namespace std::chrono_literals;

class StationWatchTest : public test::TempFolderTest {
 protected:
  StationWatchTest() : TempFolderTest("qb2-watch-") {}
  int Run(const std::vector<std::string>& args) {
    out_.str("");
    err_.str("");
    return RunDecodeCommand(args, ".", out_, err_);
  }
  static std::string Tnc(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }
  // Runs a shell command in the test's folder; its exit status.
  int Shell(const std::string& command) const {
    const int status = std::system(("cd '" + dir_.string() + "' && { " + command + "; }").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::ostringstream out_;
  std::ostringstream err_;
};

// A block of `satellite` (1..4 = QB-2A..QB-2D) whose OBC Power Volts (channel
// 5, 0.0375 V a step) is `volts5` steps, after a metadata record of `stamp`
// (none when empty).
void AddBlock(KissLogBuilder& b, const std::string& stamp, int satellite, int volts5, int count = 0) {
  static constexpr const char* kCalls[] = {"ZQ7KB", "ZQ7KC", "ZQ7KD", "ZQ7KE"};
  if (!stamp.empty()) b.meta(stamp + ";x");
  test::Payload p = test::ValidPayload();
  p[5] = static_cast<std::uint8_t>(volts5);
  p[11] = static_cast<std::uint8_t>(count);
  p[12] = static_cast<std::uint8_t>(count >> 8);
  p[37] = static_cast<std::uint8_t>(satellite << 4 | 7);
  b.sat(kCalls[satellite - 1], test::Block(p));
}

std::string Stamp(int minute, int second) {
  char text[40];
  std::snprintf(text, sizeof text, "2026-12-13 %02d:%02d:%02d UTC", 10 + minute / 60, minute % 60, second);
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Two passes of QB-2B and two of QB-2D, interleaved, and two blocks before
// the first metadata record (no time). A frame of QB-2D holds two blocks.
Bytes PassesLog() {
  KissLogBuilder b;
  AddBlock(b, "", 2, 80);
  AddBlock(b, "", 2, 81);
  AddBlock(b, Stamp(0, 5), 2, 84);   // QB-2B pass 1: 10:00:05 .. 10:09:30
  AddBlock(b, Stamp(4, 0), 2, 82);
  AddBlock(b, Stamp(9, 30), 2, 80);
  AddBlock(b, Stamp(12, 0), 4, 88);  // QB-2D pass 1: 10:12:00 .. 10:12:00, one frame of two blocks
  {
    test::Payload p = test::ValidPayload();
    p[5] = 88;
    p[37] = 4 << 4 | 7;
    Bytes twice = test::Block(p);
    p[5] = 92;
    const Bytes second = test::Block(p);
    twice.insert(twice.end(), second.begin(), second.end());
    b.sat("ZQ7KE", twice);
  }
  AddBlock(b, Stamp(19, 31), 2, 96);  // QB-2B pass 2: over 10 minutes after 10:09:30
  AddBlock(b, Stamp(20, 0), 2, 100);
  AddBlock(b, Stamp(95, 0), 4, 64);  // QB-2D pass 2: 11:35:00
  return b.bytes();
}

TEST_F(StationWatchTest, PassesOfLogsAsTextAndJson) {
  test::WriteBytes(Path("pass.kss"), PassesLog());
  ASSERT_EQ(Run({"--passes", Path("pass.kss")}), kExitOk) << err_.str();
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(out_.str(),
            "QB-2B  2026-12-13 10:00:05 UTC to 2026-12-13 10:09:30 UTC  565 s  3 frames  3 records  "
            "OBC Power Volts 3.15 -> 3.00 V\n"
            "QB-2D  2026-12-13 10:12:00 UTC to 2026-12-13 10:12:00 UTC  0 s  2 frames  3 records  "
            "OBC Power Volts 3.30 -> 3.45 V\n"
            "QB-2B  2026-12-13 10:19:31 UTC to 2026-12-13 10:20:00 UTC  29 s  2 frames  2 records  "
            "OBC Power Volts 3.60 -> 3.75 V\n"
            "QB-2D  2026-12-13 11:35:00 UTC to 2026-12-13 11:35:00 UTC  0 s  1 frame  1 record  "
            "OBC Power Volts 2.40 -> 2.40 V\n"
            "passes: 4\nrecords: 11\nrecords without a time: 2\n");

  ASSERT_EQ(Run({"--passes", "--passes-channel", "68", "--json", "-", Path("pass.kss")}), kExitOk) << err_.str();
  const auto json = Lines(out_.str());
  ASSERT_EQ(json.size(), 4u) << out_.str();
  EXPECT_EQ(json[1], "{\"satellite\":\"QB-2D\",\"aos\":\"2026-12-13T10:12:00Z\",\"los\":\"2026-12-13T10:12:00Z\","
                     "\"seconds\":0,\"frames\":2,\"records\":3,\"first\":\"QB-2D\",\"last\":\"QB-2D\"}");
  EXPECT_EQ(err_.str(), "passes: 4\nrecords: 11\nrecords without a time: 2\n");

  ASSERT_EQ(Run({"--passes", "--json", Path("passes.json"), Path("pass.kss")}), kExitOk) << err_.str();
  EXPECT_EQ(Lines(test::ReadText(Path("passes.json")))[3],
            "{\"satellite\":\"QB-2D\",\"aos\":\"2026-12-13T11:35:00Z\",\"los\":\"2026-12-13T11:35:00Z\","
            "\"seconds\":0,\"frames\":1,\"records\":1,\"first\":2.4,\"last\":2.4}");
  EXPECT_EQ(out_.str(), Path("passes.json") + " has been written\npasses: 4\nrecords: 11\nrecords without a time: 2\n");

  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--passes", "--passes-channel", "0", "a.kss"},
       "qb2decode: --passes-channel needs the number of a decoded channel from 0 to 71, not '0'"},
      {{"--passes", "--passes-channel", "72", "a.kss"},
       "qb2decode: --passes-channel needs the number of a decoded channel from 0 to 71, not '72'"},
      {{"--passes-channel", "5", "a.kss"}, "qb2decode: --passes-channel needs --passes or --tnc"},
      {{"--passes", "--csv", "x.csv", "a.kss"}, "qb2decode: --passes takes no --all-records, --csv or --tlm"},
      {{"--passes", "--tnc", "localhost:8001"}, "qb2decode: --tnc takes no --all-records, --keep-copies or --passes"},
      {{"--passes"}, "qb2decode: no log file given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(Run(c.args), kExitUsage);
    EXPECT_EQ(err_.str().substr(0, err_.str().find('\n')), c.error);
  }
  // The JSON over the log is refused.
  EXPECT_EQ(Run({"--passes", "--json", Path("pass.kss"), Path("pass.kss")}), kExitFailed);
  EXPECT_EQ(err_.str(), "qb2decode: " + Path("pass.kss") + ": cannot be written: that is a loaded log file\n");
  EXPECT_EQ(test::ReadFileBytes(Path("pass.kss")), PassesLog());
}

// The JSON Lines written while receiving are the batch JSON of the recording,
// and the summary ends with the passes of the run.
TEST_F(StationWatchTest, LiveJsonIsTheBatchJsonOfTheRecording) {
  KissLogBuilder b;
  // Each frame with the TNC's own stamp: no stamp of receipt is added.
  for (int i = 0; i < 300; ++i) AddBlock(b, Stamp(i / 10, i % 10), 2 + i % 2, 60 + 4 * (i % 10), i);
  StandInTnc tnc({{b.bytes(), TncSession::End::Close, 0ms, 700}});
  ASSERT_EQ(Run({"--tnc", Tnc(tnc.Port()), "--record", Path("rec.kss"), "--json", Path("live.json")}), kExitOk)
      << err_.str();
  EXPECT_FALSE(fs::exists(Path("all_qb2dig.csv")));  // --json without --csv: no CSV, as in batch runs
  const std::string printed = out_.str();
  EXPECT_NE(printed.find("record 300: "), std::string::npos);
  const std::string passes =
      "passes: 2\n"
      "QB-2B  2026-12-13 10:00:00 UTC to 2026-12-13 10:29:08 UTC  1748 s  150 frames  150 records  "
      "OBC Power Volts 2.25 -> 3.45 V\n"
      "QB-2C  2026-12-13 10:00:01 UTC to 2026-12-13 10:29:09 UTC  1748 s  150 frames  150 records  "
      "OBC Power Volts 2.40 -> 3.60 V\n"
      "records without a time: 0\n";
  ASSERT_GE(printed.size(), passes.size());
  EXPECT_EQ(printed.substr(printed.size() - passes.size()), passes) << printed.substr(printed.size() - 600);

  ASSERT_EQ(Run({"--json", Path("file.json"), Path("rec.kss")}), kExitOk) << err_.str();
  const std::string live = test::ReadText(Path("live.json"));
  EXPECT_EQ(Lines(live).size(), 300u);
  EXPECT_TRUE(live == test::ReadText(Path("file.json")));

  // Appended to: a station started again keeps the lines it wrote before.
  StandInTnc again({{b.bytes(), TncSession::End::Close, 0ms, 700}});
  ASSERT_EQ(Run({"--tnc", Tnc(again.Port()), "--record", Path("rec2.kss"), "--json", Path("live.json")}), kExitOk);
  EXPECT_EQ(test::ReadText(Path("live.json")), live + live);
  // Over the recording: refused before anything is received.
  EXPECT_EQ(Run({"--tnc", Tnc(again.Port()), "--record", Path("rec.kss"), "--json", Path("rec.kss")}), kExitFailed);
  EXPECT_EQ(err_.str(), "qb2decode: " + Path("rec.kss") + ": cannot be written: that is a loaded log file\n");
}

// A channel with limits going normal, amber, red, red, normal is told three
// times, each with the journal's priority when standard error is the journal;
// the JSON carries each limited channel's level, and a batch run counts them.
TEST_F(StationWatchTest, LimitAlarmsOncePerChange) {
  KissLogBuilder b;
  const int steps[] = {88, 81, 64, 60, 88};  // 3.30, 3.04, 2.40, 2.25, 3.30 V
  for (int i = 0; i < 5; ++i) AddBlock(b, Stamp(56, i), 2, steps[i]);
  {
    std::ofstream limits(Path("limits.ini"));
    limits << "# OBC\nOBC Power Volts = 3.00 3.10 - -\nnonsense\n7 = 1 2\n";
  }
  StandInTnc tnc({{b.bytes(), TncSession::End::Close, 0ms, 100}});
  ASSERT_EQ(Shell(": > err.txt; JOURNAL_STREAM=$(stat -c '%d:%i' err.txt) '" QB2DECODE_PATH
                  "' --tnc " + Tnc(tnc.Port()) + " --record rec.kss --limits limits.ini --json live.json > out.txt 2>> err.txt"),
            0)
      << test::ReadText(Path("err.txt"));
  std::vector<std::string> alarms;
  for (const std::string& line : Lines(test::ReadText(Path("err.txt")))) {
    if (line.find("OBC Power Volts") != std::string::npos) alarms.push_back(line);
  }
  const std::vector<std::string> expected = {
      "<4>QB-2B OBC Power Volts 3.04 V amber-low (limit 3.10) at 2026-12-13 10:56:01 UTC",
      "<3>QB-2B OBC Power Volts 2.40 V red-low (limit 3.00) at 2026-12-13 10:56:02 UTC",
      "<6>QB-2B OBC Power Volts 3.30 V back within limits at 2026-12-13 10:56:04 UTC",
  };
  EXPECT_EQ(alarms, expected) << test::ReadText(Path("err.txt"));
  const std::string err = test::ReadText(Path("err.txt"));
  EXPECT_EQ(err.rfind("qb2decode: limits.ini: line 3: no \"=\" after the channel; line 4: 4 limits expected", 0), 0u)
      << err;
  const auto json = Lines(test::ReadText(Path("live.json")));
  ASSERT_EQ(json.size(), 5u);
  EXPECT_NE(json[2].find(",\"limits\":{\"obc_power_volts\":\"red\"}}"), std::string::npos) << json[2];
  EXPECT_NE(json[1].find(",\"limits\":{\"obc_power_volts\":\"amber\"}}"), std::string::npos) << json[1];

  // The same levels from every record of the logs, decoded from the blocks.
  ASSERT_EQ(Run({"--all-records", "--limits", Path("limits.ini"), "--json", Path("all.json"), Path("rec.kss")}),
            kExitOk);
  EXPECT_EQ(test::ReadText(Path("all.json")), test::ReadText(Path("live.json")));
  EXPECT_NE(out_.str().find("\nlimits of OBC Power Volts: 2 red, 1 amber\n"), std::string::npos) << out_.str();

  // Without the journal: no priorities. A batch run counts the levels.
  ASSERT_EQ(Run({"--limits", Path("limits.ini"), "--csv", Path("x.csv"), Path("rec.kss")}), kExitOk);
  EXPECT_NE(out_.str().find("\nlimits of OBC Power Volts: 2 red, 1 amber\n"), std::string::npos) << out_.str();
  EXPECT_EQ(err_.str().rfind("qb2decode: " + Path("limits.ini") + ": line 3: ", 0), 0u) << err_.str();
  // A limits file named but missing fails the run at its start.
  EXPECT_EQ(Run({"--limits", Path("none.ini"), Path("rec.kss")}), kExitFailed);
  EXPECT_EQ(err_.str(), "qb2decode: " + Path("none.ini") + ": cannot be read: No such file or directory\n");
  EXPECT_FALSE(fs::exists(Path("all_qb2dig.csv")));
}

// A reader of standard output that stalls without closing it (a pager left
// open, a hung log collector): lines are dropped with one message, every frame
// is recorded, and SIGTERM ends the run within a second.
TEST_F(StationWatchTest, StalledReaderOfStandardOutputLosesLinesNotFrames) {
  KissLogBuilder b;
  const int blocks = 2500;  // some 8 MB of JSON: more than the printer holds and the pipe takes
  for (int i = 0; i < blocks; ++i) AddBlock(b, Stamp(i / 60 % 600, i % 60), 1 + i % 4, 60 + i % 40, i);
  StandInTnc tnc({{b.bytes(), TncSession::End::Hold, 0ms, 4096}});
  ASSERT_EQ(::mkfifo(Path("stdout.fifo").c_str(), 0600), 0);
  // Held open and never read.
  const int reader = ::open(Path("stdout.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const std::string run = "'" QB2DECODE_PATH "' --tnc " + Tnc(tnc.Port()) +
                          " --record rec.kss --json - > stdout.fifo 2> err.txt & pid=$!; "
                          "i=0; until [ \"$(stat -c %s rec.kss 2>/dev/null)\" = " +
                          std::to_string(b.bytes().size()) +
                          " ] || [ $i -ge 3000 ]; do sleep 0.01; i=$((i+1)); done; sleep 0.3; "
                          "start=$(date +%s%N); kill -TERM $pid; wait $pid; echo $? > status.txt; "
                          "echo $(( ($(date +%s%N) - start) / 1000000 )) > ms.txt";
  ASSERT_EQ(Shell(run), 0);
  ::close(reader);
  const std::string err = test::ReadText(Path("err.txt"));
  EXPECT_EQ(test::ReadText(Path("status.txt")), "0\n") << err;
  EXPECT_EQ(test::ReadFileBytes(Path("rec.kss")), b.bytes());
  EXPECT_LT(std::stoi(test::ReadText(Path("ms.txt"))), 1000) << err;
  const std::string told =
      "qb2decode: standard output: not taken for now; JSON lines are dropped until it takes them again, the reception "
      "goes on\n";
  ASSERT_NE(err.find(told), std::string::npos) << err.substr(0, 2000);
  EXPECT_EQ(err.find(told), err.rfind(told));
  EXPECT_NE(err.find("record " + std::to_string(blocks) + ": "), std::string::npos);
  EXPECT_NE(err.find("frames received: " + std::to_string(2 * blocks) + "\n"), std::string::npos) << err.substr(err.size() - 800);
}

}  // namespace
}  // namespace qb2
