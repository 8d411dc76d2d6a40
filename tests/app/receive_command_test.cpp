#include "app/receive_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "app/decode_command.h"
#include "kiss_log_builder.h"
#include "station/stand_in_serial.h"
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

class ReceiveCommandTest : public test::TempFolderTest {
 protected:
  ReceiveCommandTest() : TempFolderTest("qb2-receive-") {}
  int Run(const std::vector<std::string>& args) {
    out_.str("");
    err_.str("");
    return RunDecodeCommand(args, ".", out_, err_);
  }
  std::string Tnc(std::uint16_t port) const { return "127.0.0.1:" + std::to_string(port); }

  std::ostringstream out_;
  std::ostringstream err_;
};

// `blocks` blocks of QB-2C, a metadata record of the TNC's own before every
// tenth (so most frames get a stamp of their receipt); payload byte 11 counts.
Bytes BlockLog(int blocks, int first = 0, bool stampEach = false) {
  KissLogBuilder b;
  for (int i = first; i < first + blocks; ++i) {
    if (stampEach || i % 10 == 0) b.meta("2026-12-11 15:" + std::to_string(10 + i / 60 % 50) + ":00 UTC;x");
    test::Payload p = test::ValidPayload();
    p[11] = static_cast<std::uint8_t>(i);
    p[12] = static_cast<std::uint8_t>(i >> 8);
    b.sat("ZQ7KD", test::Block(p));
  }
  return b.bytes();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(ReceiveCommandTest, CsvAfterReceivingIsTheCsvOfTheRecording) {
  Bytes log = test::ReadFileBytes(QB2_SAMPLE_PASS);
  const Bytes more = BlockLog(150);
  log.insert(log.end(), more.begin(), more.end());
  const auto frames = test::WellFormedFrames(log);
  // The connection breaks in the middle of frame 300; the TNC goes on with the next.
  std::size_t cutStart = 0;
  for (std::size_t i = 0; i < 300; ++i) cutStart += frames[i].size();
  const Bytes first(log.begin(), log.begin() + static_cast<long>(cutStart + frames[300].size() / 2));
  const Bytes second(log.begin() + static_cast<long>(cutStart + frames[300].size()), log.end());

  StandInTnc tnc({{first, TncSession::End::Reset, 0ms, 900}, {second, TncSession::End::Close, 0ms, 900}}, 5);
  const std::string rec = Path("rec.kss");
  ASSERT_EQ(Run({"--tnc", Tnc(tnc.Port()), "--record", rec, "--csv", Path("live.csv"), "--retry-interval", "0.05"}),
            kExitOk)
      << err_.str();
  const std::string printed = out_.str();
  EXPECT_EQ(err_.str(), "qb2decode: receiving from " + Tnc(tnc.Port()) + "; recording " + rec +
                            "\nqb2decode: the connection to " + Tnc(tnc.Port()) +
                            " broke: Connection reset by peer; trying again\nqb2decode: receiving from " +
                            Tnc(tnc.Port()) + "; recording " + rec + "\n");
  ASSERT_EQ(Run({"--csv", Path("file.csv"), rec}), kExitOk) << err_.str();
  const std::string live = test::ReadText(Path("live.csv"));
  EXPECT_EQ(live, test::ReadText(Path("file.csv")));

  const auto csvLines = Lines(live);
  const std::size_t records = csvLines.size() - 1;
  EXPECT_GT(records, 500u);
  // One printed line per record, in order, with its stamp and satellite.
  const auto lines = Lines(printed);
  ASSERT_GT(lines.size(), records);
  for (std::size_t i = 0; i < records; ++i) {
    const std::string stamp = csvLines[i + 1].substr(0, csvLines[i + 1].find(';'));
    ASSERT_EQ(lines[i].rfind("record " + std::to_string(i + 1) + ": " + stamp + ", QB-2", 0), 0u) << lines[i];
  }
  EXPECT_EQ(lines[records].rfind("frames received: ", 0), 0u);
  EXPECT_NE(printed.find("frames cut off: 1\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("records: " + std::to_string(records) + "\nrecords that left the full table: 0\nrecording: " +
                         rec + "\n" + Path("live.csv") + " has been written\n"),
            std::string::npos)
      << printed;
}

// A TNC that is reached but sends nothing: no recording is left, and the
// summary says so instead of naming a file that is not there.
TEST_F(ReceiveCommandTest, NothingReceivedLeavesNoRecording) {
  StandInTnc tnc({{Bytes{}, TncSession::End::Close, 0ms, 300}});
  EXPECT_EQ(Run({"--tnc", Tnc(tnc.Port()), "--record", Path("rec.kss"), "--csv", Path("live.csv")}), kExitOk)
      << err_.str();
  EXPECT_FALSE(fs::exists(Path("rec.kss")));
  EXPECT_NE(out_.str().find("frames received: 0\n"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("\nrecording: none (nothing was received)\n"), std::string::npos) << out_.str();
  // A recording that was there before stays, and is named.
  test::WriteBytes(Path("old.kss"), BlockLog(2));
  StandInTnc again({{Bytes{}, TncSession::End::Close, 0ms, 300}});
  EXPECT_EQ(Run({"--tnc", Tnc(again.Port()), "--record", Path("old.kss"), "--csv", Path("live.csv")}), kExitOk);
  EXPECT_NE(out_.str().find("\nrecording: " + Path("old.kss") + "\n"), std::string::npos) << out_.str();
  EXPECT_EQ(test::ReadFileBytes(Path("old.kss")), BlockLog(2));
}

TEST_F(ReceiveCommandTest, PastTwoThousandTheNewestRecordsStay) {
  StandInTnc tnc({{BlockLog(2150, 0, true), TncSession::End::Close, 0ms, 8192}});
  ASSERT_EQ(Run({"--tnc", Tnc(tnc.Port()), "--record", Path("rec.kss"), "--csv", Path("live.csv")}), kExitOk)
      << err_.str();
  EXPECT_NE(out_.str().find("record 2150: "), std::string::npos);
  EXPECT_NE(out_.str().find("records: 2000\nrecords that left the full table: 150\n"), std::string::npos);
  // The same as a log of the newest 2000 alone.
  const std::string newest = Path("newest.kss");
  test::WriteBytes(newest, BlockLog(2000, 150, true));
  ASSERT_EQ(Run({"--csv", Path("file.csv"), newest}), kExitOk);
  EXPECT_EQ(test::ReadText(Path("live.csv")), test::ReadText(Path("file.csv")));
}

TEST_F(ReceiveCommandTest, FailuresAndUsage) {
  const std::uint16_t refusing = test::RefusingPort();
  EXPECT_EQ(Run({"--tnc", Tnc(refusing), "--record", Path("rec.kss"), "--csv", Path("x.csv")}), kExitFailed);
  EXPECT_EQ(err_.str(), "qb2decode: cannot connect to " + Tnc(refusing) + ": Connection refused\n");
  EXPECT_FALSE(fs::exists(Path("x.csv")));
  EXPECT_FALSE(fs::exists(Path("rec.kss")));  // nothing came: no empty recording
  // Daily files alike.
  {
    const fs::path here = fs::current_path();
    fs::create_directories(Path("daily"));
    fs::current_path(Path("daily"));
    const int status = Run({"--tnc", Tnc(refusing), "--csv", Path("x.csv")});
    fs::current_path(here);
    EXPECT_EQ(status, kExitFailed);
    EXPECT_TRUE(fs::is_empty(Path("daily")));
  }

  EXPECT_EQ(Run({"--tnc", Tnc(refusing), "--record", dir_.string()}), kExitFailed);
  EXPECT_EQ(err_.str(), "qb2decode: " + dir_.string() + ": cannot be opened: it is a folder; reception stopped\n");

  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--tnc", "localhost"}, "qb2decode: --tnc: 'localhost' is not HOST:PORT"},
      {{"--tnc", "localhost:0"}, "qb2decode: --tnc: '0' is not a port number from 1 to 65535"},
      {{"--tnc", "localhost:8001", "a.kss"}, "qb2decode: --tnc takes no log file and no --tlm"},
      {{"--record", "r.kss", "a.kss"}, "qb2decode: --record needs --tnc"},
      {{"--tnc", "localhost:8001", "--retry-interval", "0"},
       "qb2decode: --retry-interval needs seconds from 0.01 to 3600, not '0'"},
      {{"--tnc", "/dev/ttyUSB0", "--baud", "9601"},
       "qb2decode: --baud needs one of 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, not '9601'"},
      {{"--tnc", "localhost:8001", "--baud", "9600"}, "qb2decode: --baud needs --tnc DEVICE"},
      {{"--baud", "9600", "a.kss"}, "qb2decode: --baud needs --tnc DEVICE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(Run(c.args), kExitUsage);
    EXPECT_EQ(err_.str().substr(0, err_.str().find('\n')), c.error);
  }
}

// Shell lines that wait, at most 20 s, until `file` holds `text`: the
// program is ready for what comes next, however busy the machine is.
std::string WaitForText(const std::string& file, const std::string& text) {
  return "i=0; until grep -q '" + text + "' " + file + " 2>/dev/null || [ $i -ge 2000 ]; do sleep 0.01; i=$((i+1)); done; ";
}

// `--csv -` writes the CSV, and nothing else, to standard output, loading logs
// or receiving alike; the records and the summary go to standard error.
TEST_F(ReceiveCommandTest, CsvToStandardOutputInBothModes) {
  const Bytes log = BlockLog(30, 0, true);  // the TNC's own stamps: no stamp of receipt is added
  test::WriteBytes(Path("pass.kss"), log);
  ASSERT_EQ(Run({"--csv", Path("file.csv"), Path("pass.kss")}), kExitOk);
  const std::string csv = test::ReadText(Path("file.csv"));
  StandInTnc tnc({{log, TncSession::End::Close, 0ms, 300}});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string errStart;
  } cases[] = {
      {"logs", {"--csv", "-", Path("pass.kss")}, "files read: 1 of 1\n"},
      {"tnc", {"--tnc", Tnc(tnc.Port()), "--record", Path("rec.kss"), "--csv", "-"}, "qb2decode: receiving from "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Run(c.args), kExitOk) << err_.str();
    EXPECT_TRUE(out_.str() == csv) << out_.str().substr(0, 400);
    EXPECT_EQ(err_.str().rfind(c.errStart, 0), 0u) << err_.str();
    EXPECT_EQ(err_.str().find("has been written"), std::string::npos) << err_.str();
  }
  EXPECT_FALSE(fs::exists("-"));
}

// A serial TNC's device (here a pseudo terminal behind a link, as Direwolf's
// /tmp/kisstnc): the real program records and decodes what it sends, and the
// CSV at the end is the CSV of the recording.
TEST_F(ReceiveCommandTest, SerialDeviceOfTheRealProgram) {
  test::StandInSerialTnc serial(Path("kisstnc"));
  const std::string cmd = "cd '" + dir_.string() + "' && { '" QB2DECODE_PATH "' --tnc " + serial.Path() +
                          " --baud 38400 --record rec.kss --csv live.csv > out.txt 2> err.txt & pid=$!; " +
                          WaitForText("err.txt", "receiving from") + "echo $pid > pid.txt; }";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_NE(test::ReadText(Path("err.txt")).find("qb2decode: receiving from " + serial.Path() + "; recording rec.kss\n"),
            std::string::npos)
      << test::ReadText(Path("err.txt"));
  serial.Send(BlockLog(60), 5, 100, [] {});
  const std::string pid = test::ReadText(Path("pid.txt"));
  const std::string stop = "cd '" + dir_.string() + "' && " + WaitForText("out.txt", "record 60: ") + "kill -TERM " +
                           pid.substr(0, pid.find('\n')) + "; while kill -0 " + pid.substr(0, pid.find('\n')) +
                           " 2>/dev/null; do sleep 0.01; done";
  ASSERT_EQ(std::system(stop.c_str()), 0);
  EXPECT_NE(test::ReadText(Path("out.txt")).find("records: 60\n"), std::string::npos) << test::ReadText(Path("out.txt"));
  ASSERT_EQ(Run({"--csv", Path("file.csv"), Path("rec.kss")}), kExitOk) << err_.str();
  EXPECT_EQ(test::ReadText(Path("live.csv")), test::ReadText(Path("file.csv")));
  EXPECT_EQ(Lines(test::ReadText(Path("live.csv"))).size(), 61u);
}

TEST_F(ReceiveCommandTest, SigtermEndsTheRealProgramCleanly) {
  StandInTnc tnc({{BlockLog(40), TncSession::End::Hold, 2ms, 200}});
  const std::string cmd = "cd '" + dir_.string() + "' && { '" QB2DECODE_PATH "' --tnc " + Tnc(tnc.Port()) +
                          " --record rec.kss > out.txt 2> err.txt & pid=$!; " + WaitForText("out.txt", "record 40: ") +
                          "kill -TERM $pid; wait $pid; }";
  ASSERT_EQ(WEXITSTATUS(std::system(cmd.c_str())), kExitOk) << test::ReadText(Path("err.txt"));
  const std::string out = test::ReadText(Path("out.txt"));
  EXPECT_NE(out.find("record 40: "), std::string::npos) << out;
  EXPECT_NE(out.find("all_qb2dig.csv has been written\n"), std::string::npos) << out;
  EXPECT_EQ(Lines(test::ReadText(Path("all_qb2dig.csv"))).size(), 41u);
}

// The same signal twice at once is one request to stop (timeout(1) signals
// the program and then its process group): the CSV is written. One more a
// second or more after the first ends the program at once, here while it waits
// for a reader of the FIFO it was told to write the CSV to.
TEST_F(ReceiveCommandTest, RepeatedSignalsAreOneRequestUnlessLate) {
  StandInTnc tnc({{BlockLog(40), TncSession::End::Hold, 2ms, 200}});
  ASSERT_EQ(::mkfifo(Path("fifo.csv").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* csv;
    const char* signals;
    int exitStatus;
    const char* readyFile;  // signalled once this holds readyText
    const char* readyText;
  } cases[] = {
      {"TwiceAtOnce", "all_qb2dig.csv", "kill -TERM $pid; kill -TERM $pid; kill -INT $pid", kExitOk, "out.txt",
       "record 40: "},
      // The stand-in holds its one session open: this run is connected but gets no frame.
      {"AgainAfterASecond", "fifo.csv", "kill -TERM $pid; sleep 1.5; kill -TERM $pid", 128 + SIGTERM, "err.txt",
       "receiving from"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cmd = "cd '" + dir_.string() + "' && { rm -f out.txt err.txt; '" QB2DECODE_PATH "' --tnc " + Tnc(tnc.Port()) +
                            " --record rec.kss --csv " + c.csv + " > out.txt 2> err.txt & pid=$!; " +
                            WaitForText(c.readyFile, c.readyText) + c.signals + "; wait $pid; echo $? > status.txt; }";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(std::stoi(test::ReadText(Path("status.txt"))), c.exitStatus) << test::ReadText(Path("err.txt"));
  }
  EXPECT_EQ(Lines(test::ReadText(Path("all_qb2dig.csv"))).size(), 41u);
  EXPECT_TRUE(fs::is_fifo(Path("fifo.csv")));
}

// A TNC that ends one frame and starts the next with a single FEND: the second
// frame is lost, live as in a file of the same bytes, and the summary counts
// it apart from stray bytes.
TEST_F(ReceiveCommandTest, FramesAfterASharedFendAreLostAndCounted) {
  KissLogBuilder sent;  // three stray bytes, then each stamp and two blocks sharing a FEND
  KissLogBuilder kept;  // each stamp and the first of its blocks
  sent.raw({0x41, 0x42, 0x43, 0xC0});
  for (int i = 0; i < 20; ++i) {
    const std::string stamp = "2026-12-11 15:10:" + std::to_string(10 + i) + " UTC;x";
    sent.meta(stamp);
    kept.meta(stamp);
    for (int k = 0; k < 2; ++k) {
      test::Payload p = test::ValidPayload();
      p[11] = static_cast<std::uint8_t>(2 * i + k);
      KissLogBuilder one;
      one.sat("ZQ7KD", test::Block(p));
      Bytes frame = one.bytes();
      if (k == 0) {
        kept.sat("ZQ7KD", test::Block(p));
      } else {
        frame.erase(frame.begin());  // its opening FEND is the closing one of the frame before
      }
      sent.raw(frame);
    }
  }
  const Bytes& stream = sent.bytes();
  test::WriteBytes(Path("stream.kss"), stream);
  ASSERT_EQ(Run({"--csv", Path("file.csv"), Path("stream.kss")}), kExitOk) << err_.str();
  const std::string summary = out_.str();

  StandInTnc tnc({{stream, TncSession::End::Close, 0ms, 7}});
  const std::string rec = Path("rec.kss");
  ASSERT_EQ(Run({"--tnc", Tnc(tnc.Port()), "--record", rec, "--csv", Path("live.csv")}), kExitOk) << err_.str();
  EXPECT_NE(out_.str().find("frames received: 40\nstamps added: 0\nbytes outside frames: 3\n"
                            "frames after a shared FEND: 20\nframes cut off: 0\n"),
            std::string::npos)
      << out_.str();
  EXPECT_NE(out_.str().find("records: 20\n"), std::string::npos) << out_.str();
  EXPECT_EQ(test::ReadFileBytes(rec), kept.bytes());
  EXPECT_EQ(test::ReadText(Path("live.csv")), test::ReadText(Path("file.csv")));
  EXPECT_NE(summary.find("records: 20\n"), std::string::npos) << summary;
}

// A CSV that would replace the recording is refused before anything is
// received, as a report over a loaded log is; the recording stays as it was.
TEST_F(ReceiveCommandTest, CsvOverTheRecordingIsRefused) {
  const Bytes before = BlockLog(3);
  test::WriteBytes(Path("pass.kss"), before);
  fs::create_directories(Path("sub"));
  StandInTnc tnc({{BlockLog(5), TncSession::End::Close, 0ms, 300}});
  for (const std::string& csv : {Path("pass.kss"), Path("sub/../pass.kss")}) {
    SCOPED_TRACE(csv);
    EXPECT_EQ(Run({"--tnc", Tnc(tnc.Port()), "--record", Path("pass.kss"), "--csv", csv}), kExitFailed);
    EXPECT_EQ(err_.str(), "qb2decode: " + csv + ": cannot be written: that is a loaded log file\n");
    EXPECT_EQ(out_.str(), "");
  }
  // Not made yet: the same name is the same file.
  EXPECT_EQ(Run({"--tnc", Tnc(tnc.Port()), "--record", Path("new.kss"), "--csv", Path("new.kss")}), kExitFailed);
  EXPECT_EQ(err_.str(), "qb2decode: " + Path("new.kss") + ": cannot be written: that is a loaded log file\n");
  EXPECT_EQ(test::ReadFileBytes(Path("pass.kss")), before);
  EXPECT_FALSE(fs::exists(Path("new.kss")));
  EXPECT_EQ(tnc.Accepted(), 0);
}

// The reader of standard output goes away (| head): the program says so once,
// stops printing records, receives and records on, and at the end writes its
// CSV and its summary (to standard error) as usual.
// A daily run goes through three UTC days; a CSV naming the file of the
// middle day, which it left, is refused at the end and that day's recording stays.
TEST_F(ReceiveCommandTest, CsvOverTheFileOfADayLeftIsRefused) {
  const Bytes first = BlockLog(20);
  const Bytes second = BlockLog(20, 20);
  StandInTnc tnc({{first, TncSession::End::Reset, 0ms, 300}, {second, TncSession::End::Close, 0ms, 300}});
  ReceiveOptions options;
  options.tnc = ParseTncAddress(Tnc(tnc.Port())).value;
  options.csvPath = "qb2-20261211.kss";
  options.separator = ".";
  options.retryInterval = 50ms;
  // The day before the first connection, then one day more with each connection.
  options.clock = [&tnc] {
    return std::chrono::sys_days{std::chrono::year{2026} / 12 / 10} + std::chrono::hours(23 + 24 * tnc.Accepted());
  };
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  const int code = RunReceiveCommand(options, nullptr, out_, err_);
  fs::current_path(before);
  EXPECT_EQ(code, kExitFailed);
  EXPECT_NE(err_.str().find("qb2decode: qb2-20261211.kss: cannot be written: that is a loaded log file\n"),
            std::string::npos)
      << err_.str();
  EXPECT_NE(err_.str().find("a new UTC day began; recording qb2-20261212.kss"), std::string::npos) << err_.str();
  const Bytes recorded = test::ReadFileBytes(Path("qb2-20261211.kss"));
  EXPECT_GT(recorded.size(), first.size());  // the frames of the day and their stamps
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(recorded.front(), 0xC0);  // a KISS frame, not a CSV
}

TEST_F(ReceiveCommandTest, ClosedStandardOutputEndsNothing) {
  StandInTnc tnc({{BlockLog(40), TncSession::End::Close, 3ms, 100}});
  const std::string cmd = "cd '" + dir_.string() + "' && { '" QB2DECODE_PATH "' --tnc " + Tnc(tnc.Port()) +
                          " --record rec.kss 2> err.txt; echo $? > status.txt; } | head -n 2 > head.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(test::ReadText(Path("status.txt")), "0\n") << test::ReadText(Path("err.txt"));
  EXPECT_EQ(Lines(test::ReadText(Path("head.txt"))).size(), 2u);
  const std::string err = test::ReadText(Path("err.txt"));
  const std::string told = "qb2decode: standard output: cannot be written: Broken pipe; records are no longer printed, "
                           "the reception goes on\n";
  ASSERT_NE(err.find(told), std::string::npos) << err;
  EXPECT_EQ(err.find(told), err.rfind(told));
  EXPECT_NE(err.find("frames received: 44\n"), std::string::npos) << err;
  EXPECT_NE(err.find("records: 40\n"), std::string::npos) << err;
  EXPECT_NE(err.find("all_qb2dig.csv has been written\n"), std::string::npos) << err;
  EXPECT_EQ(Lines(test::ReadText(Path("all_qb2dig.csv"))).size(), 41u);
  ASSERT_EQ(Run({"--csv", Path("file.csv"), Path("rec.kss")}), kExitOk);
  EXPECT_EQ(test::ReadText(Path("all_qb2dig.csv")), test::ReadText(Path("file.csv")));
}

// The station's options are checked like the others.
TEST_F(ReceiveCommandTest, StationOptionsAreChecked) {
  const std::string idle = "qb2decode: --idle-timeout needs whole seconds from 1 to 86400, not '";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--tnc", "localhost:8001", "--idle-timeout", "0"}, idle + "0'"},
      {{"--tnc", "localhost:8001", "--idle-timeout", "1.5"}, idle + "1.5'"},
      {{"--tnc", "localhost:8001", "--idle-timeout", "-3"}, idle + "-3'"},
      {{"--tnc", "localhost:8001", "--idle-timeout", "86401"}, idle + "86401'"},
      {{"--tnc", "localhost:8001", "--idle-timeout", "5m"}, idle + "5m'"},
      {{"--tnc", "localhost:8001", "--idle-timeout"}, "qb2decode: --idle-timeout needs a value"},
      {{"--idle-timeout", "300", "a.kss"}, "qb2decode: --idle-timeout needs --tnc"},
      {{"--keep-going", "a.kss"}, "qb2decode: --keep-going needs --tnc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(Run(c.args), kExitUsage);
    EXPECT_EQ(err_.str().substr(0, err_.str().find('\n')), c.error);
  }
}

// A TNC that stops sending but keeps the connection open is connected to
// again after --idle-timeout, and standard error says why.
TEST_F(ReceiveCommandTest, SilentTncIsConnectedToAgainAfterTheIdleTimeout) {
  StandInTnc tnc({{BlockLog(5, 0, true), TncSession::End::Silent, 0ms, 0},
                  {BlockLog(5, 5, true), TncSession::End::Close, 0ms, 0}});
  const std::string rec = Path("rec.kss");
  ASSERT_EQ(Run({"--tnc", Tnc(tnc.Port()), "--record", rec, "--csv", Path("live.csv"), "--retry-interval", "0.05",
                 "--idle-timeout", "1"}),
            kExitOk)
      << err_.str();
  const std::string receiving = "qb2decode: receiving from " + Tnc(tnc.Port()) + "; recording " + rec + "\n";
  EXPECT_EQ(err_.str(), receiving + "qb2decode: nothing received from " + Tnc(tnc.Port()) + " for 1 s; trying again\n" +
                            receiving);
  EXPECT_NE(out_.str().find("records: 10\n"), std::string::npos) << out_.str();
}

// With --keep-going, the TNC closing the connection (a TNC restarted) is a
// drop: the station connects again and goes on until it is stopped.
TEST_F(ReceiveCommandTest, KeepGoingConnectsAgainAfterTheTncClosed) {
  StandInTnc tnc({{BlockLog(20, 0, true), TncSession::End::Close, 0ms, 300},
                  {BlockLog(20, 20, true), TncSession::End::Close, 0ms, 300}});
  // Stopped once connected a third time (the stand-in's listener keeps that one, silent).
  const std::string cmd =
      "cd '" + dir_.string() + "' && { '" QB2DECODE_PATH "' --tnc " + Tnc(tnc.Port()) +
      " --record rec.kss --retry-interval 0.05 --keep-going > out.txt 2> err.txt & pid=$!; i=0; "
      "until [ \"$(grep -c 'receiving from' err.txt)\" -ge 3 ] || [ $i -ge 2000 ]; do sleep 0.01; i=$((i+1)); done; "
      "kill -TERM $pid; wait $pid; }";
  ASSERT_EQ(WEXITSTATUS(std::system(cmd.c_str())), kExitOk) << test::ReadText(Path("err.txt"));
  const std::string receiving = "qb2decode: receiving from " + Tnc(tnc.Port()) + "; recording rec.kss\n";
  const std::string closed = "qb2decode: " + Tnc(tnc.Port()) + " closed the connection; trying again\n";
  EXPECT_EQ(test::ReadText(Path("err.txt")), receiving + closed + receiving + closed + receiving);
  const std::string out = test::ReadText(Path("out.txt"));
  EXPECT_NE(out.find("records: 40\n"), std::string::npos) << out;
  EXPECT_NE(out.find("all_qb2dig.csv has been written\n"), std::string::npos) << out;
  ASSERT_EQ(Run({"--csv", Path("file.csv"), Path("rec.kss")}), kExitOk);
  EXPECT_EQ(test::ReadText(Path("all_qb2dig.csv")), test::ReadText(Path("file.csv")));
}

// A long outage (the TNC's host restarting) is told once when the link goes
// down and once when it is back, with the count of attempts, not once for
// each refused attempt in between.
TEST_F(ReceiveCommandTest, OutageIsToldWhenItBeginsAndWhenItEnds) {
  std::uint16_t port = 0;
  std::string pid;
  {
    StandInTnc before({{BlockLog(10, 0, true), TncSession::End::Close, 0ms, 300}}, 1, 0, true);
    port = before.Port();
    const std::string cmd = "cd '" + dir_.string() + "' && { '" QB2DECODE_PATH "' --tnc " + Tnc(port) +
                            " --record rec.kss --retry-interval 0.05 --keep-going > out.txt 2> err.txt & pid=$!; " +
                            WaitForText("err.txt", "closed the connection") + "echo $pid > pid.txt; }";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    pid = test::ReadText(Path("pid.txt"));
    pid = pid.substr(0, pid.find('\n'));
    std::this_thread::sleep_for(500ms);  // some ten attempts are refused
  }
  StandInTnc after({{BlockLog(10, 10, true), TncSession::End::Hold, 0ms, 300}}, 1, port);
  const std::string stop = "cd '" + dir_.string() + "' && " + WaitForText("out.txt", "record 20: ") + "kill -TERM " +
                           pid + "; while kill -0 " + pid + " 2>/dev/null; do sleep 0.01; done";
  ASSERT_EQ(std::system(stop.c_str()), 0);
  const auto lines = Lines(test::ReadText(Path("err.txt")));
  ASSERT_EQ(lines.size(), 3u) << test::ReadText(Path("err.txt"));
  EXPECT_EQ(lines[0], "qb2decode: receiving from " + Tnc(port) + "; recording rec.kss");
  EXPECT_EQ(lines[1], "qb2decode: " + Tnc(port) + " closed the connection; trying again");
  const std::regex back("qb2decode: receiving from " + std::regex_replace(Tnc(port), std::regex("\\."), "\\.") +
                        " again after ([0-9]+) attempts; recording rec\\.kss");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[2], match, back)) << lines[2];
  EXPECT_GE(std::stoi(match[1]), 3);
  EXPECT_NE(test::ReadText(Path("out.txt")).find("records: 20\n"), std::string::npos);
}

// A second program told to record to the file that one records to is refused
// before it connects, and names the file.
TEST_F(ReceiveCommandTest, SecondStationOnTheSameRecordingIsRefused) {
  StandInTnc tnc({{BlockLog(5, 0, true), TncSession::End::Hold, 0ms, 0}});
  const std::string cmd = "cd '" + dir_.string() + "' && { '" QB2DECODE_PATH "' --tnc " + Tnc(tnc.Port()) +
                          " --record rec.kss > out.txt 2> err.txt & pid=$!; " + WaitForText("out.txt", "record 5: ") +
                          "echo $pid > pid.txt; }";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string before = test::ReadText(Path("rec.kss"));
  EXPECT_EQ(Run({"--tnc", Tnc(tnc.Port()), "--record", Path("rec.kss"), "--csv", Path("x.csv")}), kExitFailed);
  EXPECT_EQ(err_.str(), "qb2decode: " + Path("rec.kss") +
                            ": cannot be recorded to: another program is recording to it; reception stopped\n");
  EXPECT_EQ(out_.str(), "");
  EXPECT_FALSE(fs::exists(Path("x.csv")));
  EXPECT_EQ(tnc.Accepted(), 1);
  const std::string pid = test::ReadText(Path("pid.txt"));
  const std::string stop = "kill -TERM " + pid.substr(0, pid.find('\n')) + "; while kill -0 " +
                           pid.substr(0, pid.find('\n')) + " 2>/dev/null; do sleep 0.01; done";
  ASSERT_EQ(std::system(stop.c_str()), 0);
  EXPECT_EQ(test::ReadText(Path("rec.kss")), before);
}

}  // namespace
}  // namespace qb2
