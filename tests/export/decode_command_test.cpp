#include "app/decode_command.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kiss_log_builder.h"

namespace qb2 {
namespace {

namespace fs = std::filesystem;
using test::Block;
using test::KissLogBuilder;
using test::Payload;
using test::ValidPayload;

std::string Read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> CsvLines(const fs::path& p) {
  std::vector<std::string> lines;
  const std::string text = Read(p);
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// A log of `blocks` telemetry blocks of one satellite, stamped "<tag> 12:00:00 UTC".
std::vector<std::uint8_t> Log(const std::string& tag, int blocks, std::string_view call = "ZQ7KC") {
  KissLogBuilder b;
  b.meta(tag + " 12:00:00 UTC;1;2;3");
  for (int i = 0; i < blocks; ++i) {
    Payload p = ValidPayload();
    p[11] = static_cast<std::uint8_t>(i % 200);
    p[37] = 0x27;
    b.sat(call, Block(p));
  }
  return b.bytes();
}

class DecodeCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           (std::string("qb2-decode-") + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
  int Run(std::vector<std::string> args, const std::string& separator = ".") {
    out_.str("");
    err_.str("");
    return RunDecodeCommand(args, separator, out_, err_);
  }
  std::string Csv() const { return (dir_ / "out.csv").string(); }

  fs::path dir_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(DecodeCommandTest, FilesAreLoadedInCaseBlindOrder) {
  const std::string b = Write("Pass2.kss", Log("B", 3));
  const std::string a = Write("pass1.kss", Log("A", 2));
  ASSERT_EQ(Run({"--csv", Csv(), b, a}), kExitOk) << err_.str();
  const auto lines = CsvLines(Csv());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1].substr(0, 17), "A 12:00:00 UTC;0.");
  EXPECT_EQ(lines[3].substr(0, 17), "B 12:00:00 UTC;0.");
  EXPECT_EQ(out_.str(),
            "files read: 2 of 2\nframes examined: 5\ncandidate lines: 5\nrecords: 5\n"
            "blocks dropped at the 2000 cap: 0\nsatellites seen: QB-2B (ZQ7KC)\n" +
                Csv() + " has been written\n");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(DecodeCommandTest, CapAndCounts) {
  std::vector<std::string> args = {"--csv", Csv()};
  for (const char* name : {"a.kss", "b.kss", "c.kss"}) args.push_back(Write(name, Log(name, 900, "ZQ7KE")));
  ASSERT_EQ(Run(args), kExitOk);
  EXPECT_EQ(CsvLines(Csv()).size(), 2001u);
  EXPECT_NE(out_.str().find("candidate lines: 2700\nrecords: 2000\nblocks dropped at the 2000 cap: 700\n"),
            std::string::npos)
      << out_.str();
}

TEST_F(DecodeCommandTest, FailingFileStopsTheLoopButLoadedRecordsAreWritten) {
  const std::string a = Write("a.kss", Log("A", 2));
  const std::string missing = (dir_ / "b.kss").string();
  const std::string c = Write("c.kss", Log("C", 4));
  EXPECT_EQ(Run({"--csv", Csv(), c, missing, a}), kExitFailed);
  EXPECT_EQ(err_.str(), "qb2decode: " + missing + ": cannot be opened: No such file or directory\n");
  EXPECT_EQ(CsvLines(Csv()).size(), 3u);  // a.kss only; c.kss comes after the failing file
  EXPECT_NE(out_.str().find("files read: 1 of 3\n"), std::string::npos);
}

TEST_F(DecodeCommandTest, EmptyPathIsSkipped) {
  const std::string a = Write("a.kss", Log("A", 2));
  EXPECT_EQ(Run({"--csv", Csv(), "", a}), kExitOk) << err_.str();
  EXPECT_EQ(CsvLines(Csv()).size(), 3u);
  EXPECT_NE(out_.str().find("files read: 1 of 1\n"), std::string::npos);
}

TEST_F(DecodeCommandTest, TlmReportOfRecordN) {
  const std::string a = Write("a.kss", Log("A", 2));
  const std::string b = Write("b.1.kss", Log("B", 3));
  ASSERT_EQ(Run({"--csv", Csv(), "--tlm", "4", "--decimal-separator", ",", a, b}), kExitOk) << err_.str();
  const std::string report = Read(dir_ / "b.tlm");
  EXPECT_NE(report.find("Satellite Time: B 12:00:00 UTC\r\n"), std::string::npos);
  EXPECT_NE(report.find("CPU Reset Counts         1       "), std::string::npos);  // record 4 = b's second
  EXPECT_NE(report.find("Primary Power Voltage    0,08    V   "), std::string::npos);
  EXPECT_NE(out_.str().find((dir_ / "b.tlm").string() + " has been written\n"), std::string::npos);

  EXPECT_EQ(Run({"--csv", Csv(), "--tlm", "6", a, b}), kExitFailed);
  EXPECT_EQ(err_.str(), "qb2decode: no TLM report: record 6 was not loaded (5 records)\n");
}

TEST_F(DecodeCommandTest, UnwritableOutputIsAFailure) {
  const std::string a = Write("a.kss", Log("A", 1));
  fs::create_directories(dir_ / "folder.csv");
  EXPECT_EQ(Run({"--csv", (dir_ / "folder.csv").string(), a}), kExitFailed);
  EXPECT_EQ(err_.str(), "qb2decode: " + (dir_ / "folder.csv").string() + ": cannot be written: it is a folder\n");
  EXPECT_EQ(out_.str().find("has been written"), std::string::npos);
}

TEST_F(DecodeCommandTest, UsageErrors) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"--tlm", "0", "x"}, {"--tlm", "abc", "x"}, {"--bogus", "x"}, {"--csv"}, {"--tlm", "2001", "x"}}) {
    EXPECT_EQ(Run(args), kExitUsage);
    EXPECT_NE(err_.str().find("Usage: qb2decode"), std::string::npos);
  }
  EXPECT_EQ(Run({"--help"}), kExitOk);
  EXPECT_NE(out_.str().find("Usage: qb2decode"), std::string::npos);
}

TEST_F(DecodeCommandTest, RealBinaryUsesTheLocaleAndTheCurrentFolder) {
  const std::string a = Write("a.kss", Log("A", 1));
  const std::string cmd = "cd '" + dir_.string() + "' && LC_ALL=de_DE.UTF-8 '" QB2DECODE_PATH "' a.kss > stdout.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(Read(dir_ / "stdout.txt").substr(0, 19), "files read: 1 of 1\n");
  const auto lines = CsvLines(dir_ / "all_qb2dig.csv");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(0, 24), "A 12:00:00 UTC;0,00;0,08");
  const std::string usage = "'" QB2DECODE_PATH "' --nope 2> /dev/null";
  EXPECT_EQ(WEXITSTATUS(std::system(usage.c_str())), kExitUsage);
}

}  // namespace
}  // namespace qb2
