#include "app/decode_command.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ctime>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kiss_log_builder.h"
#include "temp_folder_test.h"

namespace qb2 {
namespace {

namespace fs = std::filesystem;
using test::Block;
using test::Bytes;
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

class DecodeCommandTest : public test::TempFolderTest {
 protected:
  DecodeCommandTest() : TempFolderTest("qb2-decode-") {}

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

TEST_F(DecodeCommandTest, CsvToStandardOutputWithTheSummaryOnStandardError) {
  const std::string a = Write("a.kss", Log("A", 3));
  ASSERT_EQ(Run({"--csv", Csv(), a}), kExitOk);
  const std::string summary = out_.str();
  ASSERT_EQ(Run({"--csv", "-", "--tlm", "2", a}), kExitOk) << err_.str();
  EXPECT_EQ(out_.str(), Read(Csv()));
  EXPECT_EQ(err_.str(), summary.substr(0, summary.find(Csv())) + (dir_ / "a.tlm").string() + " has been written\n");
}

TEST_F(DecodeCommandTest, DecimalSeparatorIsOneFittingCharacter) {
  const std::string a = Write("a.kss", Log("A", 1));
  struct Case {
    const char* argument;
    const char* field;  // channel 2 of the record as written; null: refused
  } cases[] = {
      {",", "0,08"},       {"'", "0'08"},         {"\xC3\xA9", "0\xE9" "08"},  // é, written as ISO 8859-1
      {"\xC2\xB7", "0\xB7" "08"},                                          // middle dot
      {";", nullptr},      {"7", nullptr},        {" ", nullptr},   {"\t", nullptr},  {"\xC2\xA0", nullptr},
      {"\n", nullptr},     {"\r", nullptr},       {"abc", nullptr}, {"..", nullptr},  {"\xE2\x82\xAC", nullptr},  // €
      {"\xE9", nullptr},   {"\xC0\xAE", nullptr},  // not UTF-8; an overlong "."
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.argument)));
    const int code = Run({"--csv", Csv(), "--decimal-separator", c.argument, a});
    if (c.field != nullptr) {
      ASSERT_EQ(code, kExitOk) << err_.str();
      EXPECT_EQ(CsvLines(Csv())[1].substr(15, 10), std::string("0") + c.field[1] + "00;" + c.field + ";");
    } else {
      EXPECT_EQ(code, kExitUsage);
      const std::string message = std::string(
                                      "qb2decode: --decimal-separator needs one character of ISO 8859-1 other than "
                                      "';', a digit, a blank or a line end, not '") +
                                  c.argument + "'\n\nUsage: qb2decode";
      EXPECT_EQ(err_.str().substr(0, message.size()), message);
    }
  }
}

TEST_F(DecodeCommandTest, ReportNeverReplacesALoadedLog) {
  const std::vector<std::uint8_t> bytes = Log("T", 2);
  const std::string tlmLog = Write("pass.tlm", bytes);
  const std::string later = Write("pass.z.kss", Log("Z", 1));  // sorted last; its report would be pass.tlm
  for (const std::vector<std::string>& logs : {std::vector<std::string>{tlmLog}, std::vector<std::string>{later, tlmLog}}) {
    std::vector<std::string> args = {"--csv", Csv(), "--tlm", "1"};
    args.insert(args.end(), logs.begin(), logs.end());
    EXPECT_EQ(Run(args), kExitFailed);
    EXPECT_EQ(err_.str(), "qb2decode: " + tlmLog + ": cannot be written: that is a loaded log file\n");
    EXPECT_EQ(Read(tlmLog), std::string(bytes.begin(), bytes.end()));
  }
}

// Any output naming one of the logs, however it is named, is refused before
// anything is read: the logs stay as they were and nothing is written.
TEST_F(DecodeCommandTest, NoOutputReplacesALog) {
  const std::vector<std::uint8_t> bytesA = Log("A", 2);
  const std::vector<std::uint8_t> bytesB = Log("B", 3);
  const std::string a = Write("a.kss", bytesA);
  const std::string b = Write("b.kss", bytesB);
  fs::create_symlink(a, dir_ / "link.json");
  fs::create_hard_link(b, dir_ / "hard.csv");
  fs::create_directories(dir_ / "sub");
  const std::string link = (dir_ / "link.json").string();
  const std::string hard = (dir_ / "hard.csv").string();
  const std::string spelled = (dir_ / "sub/../b.kss").string();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> refused;
  } cases[] = {
      {{"--csv", a, b}, {a}},  // the typo qb2decode --csv logs/*.kss: the first log became the CSV
      {{"--csv", spelled, a, b}, {spelled}},
      {{"--json", link, a, b}, {link}},
      {{"--csv", Csv(), "--json", hard, a, b}, {hard}},
      {{"--all-records", "--csv", a, b}, {a}},
      {{"--all-records", "--csv", hard, "--json", link, a, b}, {hard, link}},
      {{"--all-records", "--json", "-", "--csv", spelled, a, b}, {spelled}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(Run(c.args), kExitFailed);
    std::string expected;
    for (const std::string& path : c.refused) expected += "qb2decode: " + path + ": cannot be written: that is a loaded log file\n";
    EXPECT_EQ(err_.str(), expected);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(Read(a), std::string(bytesA.begin(), bytesA.end()));
    EXPECT_EQ(Read(b), std::string(bytesB.begin(), bytesB.end()));
    EXPECT_FALSE(fs::exists(Csv()));
  }
  // Outputs beside the logs are written as before.
  EXPECT_EQ(Run({"--csv", Csv(), "--json", Path("out.json"), a, b}), kExitOk) << err_.str();
}

// Lines of a text file ending in LF.
std::vector<std::string> JsonLines(const fs::path& p) {
  std::vector<std::string> lines;
  const std::string text = Read(p);
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// The summary without the lines that name the files written.
std::string Counts(const std::string& summary) { return summary.substr(0, summary.find("satellites seen:")); }

TEST_F(DecodeCommandTest, AllRecordsWritesEveryBlockPastTheTable) {
  const std::string a = Write("a.kss", Log("A", 3000));
  const std::string b = Write("b.kss", Log("B", 2000, "ZQ7KE"));
  const std::string table = (dir_ / "table.csv").string();
  ASSERT_EQ(Run({"--csv", table, a, b}), kExitOk) << err_.str();
  ASSERT_EQ(Run({"--all-records", "--csv", Csv(), "--json", (dir_ / "all.json").string(), b, a}), kExitOk)
      << err_.str();
  EXPECT_EQ(Counts(out_.str()), "files read: 2 of 2\nframes examined: 5000\ncandidate lines: 5000\nrecords: 5000\n"
                                "blocks dropped at the 2000 cap: 0\n");
  EXPECT_NE(out_.str().find(Csv() + " has been written\n" + (dir_ / "all.json").string() + " has been written\n"),
            std::string::npos);
  const auto all = CsvLines(Csv());
  const auto first = CsvLines(table);
  ASSERT_EQ(all.size(), 5001u);
  ASSERT_EQ(first.size(), 2001u);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), all.begin()));
  EXPECT_EQ(all[3001].substr(0, 17), "B 12:00:00 UTC;0.");
  EXPECT_EQ(JsonLines(dir_ / "all.json").size(), 5000u);
}

// A load that fails before its first metadata record gives no records, so its
// blocks found so far are not written; blocks before the first metadata record
// of a load that goes on are, in their order.
TEST_F(DecodeCommandTest, AllRecordsKeepsTheStrictAndSkipRules) {
  auto blocks = [](KissLogBuilder& b, int count, int first) {
    for (int i = 0; i < count; ++i) {
      Payload p = ValidPayload();
      p[11] = static_cast<std::uint8_t>((first + i) % 256);
      b.sat("ZQ7KB", Block(p));
    }
  };
  // More blocks before the metadata record than wait in memory.
  constexpr int kEarly = 40000;
  KissLogBuilder early;
  blocks(early, kEarly, 0);
  early.meta("2015-11-19 12:00:00 UTC");
  blocks(early, 3, 7);
  KissLogBuilder failing;
  blocks(failing, 5, 0);
  failing.frame(Bytes(600, 0x41));  // longer than the frame buffer, while strict: the load fails
  const std::string a = Write("a.kss", early.bytes());
  const std::string b = Write("b.kss", failing.bytes());
  const std::string table = (dir_ / "table.csv").string();

  ASSERT_EQ(Run({"--csv", table, a}), kExitOk) << err_.str();
  ASSERT_EQ(Run({"--all-records", "--csv", Csv(), a}), kExitOk) << err_.str();
  auto all = CsvLines(Csv());
  const auto first = CsvLines(table);
  ASSERT_EQ(all.size(), kEarly + 4u);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), all.begin()));
  EXPECT_EQ(all[kEarly + 1].substr(0, 24), "2015-11-19 12:00:00 UTC;");

  EXPECT_EQ(Run({"--all-records", "--csv", Csv(), a, b}), kExitFailed);
  EXPECT_EQ(err_.str(), "qb2decode: " + b + ": a frame longer than 512 positions before the first metadata record\n");
  EXPECT_EQ(CsvLines(Csv()).size(), kEarly + 4u);
  EXPECT_NE(out_.str().find("records: " + std::to_string(kEarly + 3) + "\n"), std::string::npos);
}

TEST_F(DecodeCommandTest, JsonBesideTheTableAndAlone) {
  const std::string a = Write("a.kss", Log("A", 3));
  const std::string json = (dir_ / "a.json").string();
  ASSERT_EQ(Run({"--csv", Csv(), "--json", json, a}), kExitOk) << err_.str();
  const auto lines = JsonLines(json);
  ASSERT_EQ(lines.size(), 3u);
  const std::string start = R"({"stamp":"A 12:00:00 UTC","time":null,"satellite":"QB-2B","primary_power_voltage":)";
  EXPECT_EQ(lines[0].substr(0, start.size()), start);
  EXPECT_EQ(CsvLines(Csv()).size(), 4u);

  // --json alone writes no CSV; - is standard output, the summary then goes to standard error.
  ASSERT_EQ(Run({"--json", "-", a}), kExitOk) << err_.str();
  EXPECT_EQ(out_.str(), Read(json));
  EXPECT_EQ(err_.str().find("has been written"), std::string::npos);
  EXPECT_EQ(err_.str().substr(0, 19), "files read: 1 of 1\n");
  ASSERT_EQ(Run({"--all-records", "--json", "-", a}), kExitOk) << err_.str();
  EXPECT_EQ(out_.str(), Read(json));
  EXPECT_EQ(err_.str().find("has been written"), std::string::npos);
}

// Each output is whole or not at all, the other is written all the same.
TEST_F(DecodeCommandTest, AllRecordsOutputThatCannotBeWritten) {
  const std::string a = Write("a.kss", Log("A", 3));
  fs::create_directories(dir_ / "folder.csv");
  const std::string json = (dir_ / "a.json").string();
  EXPECT_EQ(Run({"--all-records", "--csv", (dir_ / "folder.csv").string(), "--json", json, a}), kExitFailed);
  EXPECT_EQ(err_.str(), "qb2decode: " + (dir_ / "folder.csv").string() + ": cannot be written: it is a folder\n");
  EXPECT_EQ(JsonLines(json).size(), 3u);
  EXPECT_NE(out_.str().find(json + " has been written\n"), std::string::npos);
}

TEST_F(DecodeCommandTest, UsageErrorsOfTheArchiveOptions) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--all-records", "--tlm", "1", "x"}, "--all-records takes no --tlm"},
      {{"--json"}, "--json needs a value"},
      {{"--json", "", "x"}, "--json needs a file name"},
      {{"--csv", "-", "--json", "-", "x"}, "--csv and --json cannot both go to standard output"},
      {{"--csv", "o.csv", "--json", "o.csv", "x"}, "--csv and --json name the same file"},
      {{"--tnc", "localhost:8001", "--keep-copies"}, "--tnc takes no --all-records, --keep-copies or --passes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(Run(c.args), kExitUsage);
    EXPECT_EQ(err_.str().substr(0, err_.str().find('\n')), std::string("qb2decode: ") + c.message);
  }
}

// Every option that takes a value takes it as --option=VALUE too, with the
// same outputs; one that takes none refuses a value.
TEST_F(DecodeCommandTest, OptionEqualsValue) {
  const std::string a = Write("a.kss", Log("A", 3));
  const std::string json = (dir_ / "a.json").string();
  ASSERT_EQ(Run({"--csv", Csv(), "--json", json, "--decimal-separator", ",", "--tlm", "2", a}), kExitOk) << err_.str();
  const std::string csv = Read(Csv());
  const std::string lines = Read(json);
  const std::string tlm = Read((dir_ / "a.tlm").string());
  const std::string out = out_.str();
  fs::remove(Csv());
  fs::remove(json);
  fs::remove(dir_ / "a.tlm");
  ASSERT_EQ(Run({"--csv=" + Csv(), "--json=" + json, "--decimal-separator=,", "--tlm=2", a}), kExitOk) << err_.str();
  EXPECT_EQ(Read(Csv()), csv);
  EXPECT_EQ(Read(json), lines);
  EXPECT_EQ(Read((dir_ / "a.tlm").string()), tlm);
  EXPECT_EQ(out_.str(), out);
  ASSERT_EQ(Run({"--decimal-separator", "=", "--csv", "-", a}), kExitOk) << err_.str();
  const std::string equalsSeparated = out_.str();
  EXPECT_NE(equalsSeparated.find('='), std::string::npos);
  ASSERT_EQ(Run({"--decimal-separator==", "--csv=-", a}), kExitOk) << err_.str();  // the value may be "="
  EXPECT_EQ(out_.str(), equalsSeparated);

  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--csv=", "x"}, "--csv needs a file name"},
      {{"--tlm=0", "x"}, "--tlm needs a record number from 1 to 2000, not '0'"},
      {{"--all-records=yes", "x"}, "--all-records takes no value"},
      {{"--keep-going=1", "--tnc=localhost:8001"}, "--keep-going takes no value"},
      {{"--version=1"}, "--version takes no value"},
      {{"--bogus=1", "x"}, "unknown option --bogus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(Run(c.args), kExitUsage);
    EXPECT_EQ(err_.str().substr(0, err_.str().find('\n')), std::string("qb2decode: ") + c.message);
  }
}

// The network export of the sample pass, written newest first as the network
// does, gives the CSV the KISS log gives.
TEST_F(DecodeCommandTest, NetworkExportOfTheSamplePass) {
  const std::string kiss = Read(QB2_SAMPLE_PASS);
  // Each data frame with its stamp's time, in the order of the log.
  std::vector<std::pair<std::string, std::string>> frames;
  std::string time;
  for (std::size_t start = 0; (start = kiss.find('\xC0', start)) != std::string::npos;) {
    const std::size_t end = kiss.find('\xC0', start + 1);
    if (end == std::string::npos) break;
    Bytes content;
    for (std::size_t i = start + 1; i < end; ++i) {
      const auto c = static_cast<std::uint8_t>(kiss[i]);
      if (c == 0xDB) {
        content.push_back(static_cast<std::uint8_t>(kiss[++i]) == 0xDC ? 0xC0 : 0xDB);
      } else {
        content.push_back(c);
      }
    }
    start = end + 1;
    if (content.empty()) continue;
    if (content[0] == kMetadataType) {
      time.assign(content.begin() + 1, content.begin() + 20);
    } else {
      frames.emplace_back(time, test::ExportLine(time, content, "ZS1ABC"));
    }
  }
  ASSERT_GT(frames.size(), 400u);
  // Newest first; the frames of one second keep their order.
  std::stable_sort(frames.begin(), frames.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  std::string text;
  for (const auto& [t, line] : frames) text += line + "\r\n";
  text += "2015-11-19 12:31:00|DEAD0|odd\r\n";
  const std::string exported = Write("sample-frames.txt", Bytes(text.begin(), text.end()));
  const std::string sample = Write("sample.kss", Bytes(kiss.begin(), kiss.end()));

  ASSERT_EQ(Run({"--csv", Csv(), sample}), kExitOk) << err_.str();
  const std::string fromKiss = Read(Csv());
  ASSERT_EQ(Run({"--csv", Csv(), "--keep-copies", exported}), kExitOk) << err_.str();
  EXPECT_EQ(Read(Csv()), fromKiss);
  EXPECT_NE(out_.str().find("1 line not understood\n0 copies from other stations left out\n"), std::string::npos)
      << out_.str();
  ASSERT_EQ(Run({"--all-records", "--csv", Csv(), exported}), kExitOk) << err_.str();
  EXPECT_EQ(Read(Csv()), fromKiss);
}

// The real binary, with faults injected into its system calls by a preloaded
// shim. Every failure names the file and the reason, exits 1, leaves the
// previous file as it was and no temporary file behind.
class DecodeBinaryTest : public DecodeCommandTest {
 protected:
  struct Outcome {
    int exitCode = -1;
    int signal = 0;
    std::string out;
    std::string err;
  };
  // Runs qb2decode in the test folder: `env` and `args` are shell words; a
  // `wrapper` command runs it as "$0" "$@".
  // Beside the test folder, not in it, and named after it: tests run in
  // parallel processes.
  fs::path Capture(const char* stream) const { return dir_.parent_path() / (dir_.filename().string() + stream); }
  std::string CapturedStdout() const { return "'" + Capture(".stdout.txt").string() + "'"; }

  Outcome RunBinary(const std::string& env, const std::string& args, const std::string& stdoutTo = "",
                    const std::string& wrapper = "") {
    const std::string cmd = "cd '" + dir_.string() + "' && " + wrapper + " env " + env + " '" QB2DECODE_PATH "' " +
                            args + " >" + (stdoutTo.empty() ? CapturedStdout() : stdoutTo) + " 2> '" +
                            Capture(".stderr.txt").string() + "'";
    const int status = std::system(cmd.c_str());
    Outcome o;
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    if (WIFEXITED(status)) o.exitCode = WEXITSTATUS(status);
    if (o.exitCode > 128) o.signal = o.exitCode - 128;  // the shell reports a killed child so
    o.out = Read(Capture(".stdout.txt"));
    o.err = Read(Capture(".stderr.txt"));
    return o;
  }
  void TearDown() override {
    fs::remove(Capture(".stdout.txt"));
    fs::remove(Capture(".stderr.txt"));
    DecodeCommandTest::TearDown();
  }
  // Names in the test folder that start with "." (temporary files).
  std::vector<std::string> Debris() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().filename().string().starts_with('.')) names.push_back(e.path().filename().string());
    }
    return names;
  }
  static std::string Shim() { return "LD_PRELOAD='" FAULT_SHIM_PATH "'"; }
};

TEST_F(DecodeBinaryTest, WriteFaultsLeaveThePreviousFile) {
  Write("a.kss", Log("A", 3));
  struct Case {
    const char* fault;
    const char* reason;
  } cases[] = {
      {"write:28", "No space left on device"}, {"fsync:5", "Input/output error"},
      {"close:5", "Input/output error"},       {"rename:18", "Invalid cross-device link"},
      {"fchmod:1", "Operation not permitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    Write("out.csv", {'o', 'l', 'd'});
    const Outcome o = RunBinary(Shim() + " QB2_FAULT=" + c.fault, "--csv out.csv a.kss");
    EXPECT_EQ(o.exitCode, kExitFailed);
    EXPECT_EQ(o.err, std::string("qb2decode: out.csv: cannot be written: ") + c.reason + "\n");
    EXPECT_EQ(o.out.find("has been written"), std::string::npos);
    EXPECT_EQ(Read(dir_ / "out.csv"), "old");
    EXPECT_EQ(Debris(), std::vector<std::string>{});
  }

  // The new file is in place, but its folder entry may not survive a power cut.
  const Outcome folder = RunBinary(Shim() + " QB2_FAULT=fsyncdir:5", "--csv out.csv a.kss");
  EXPECT_EQ(folder.exitCode, kExitFailed);
  EXPECT_EQ(folder.err, "qb2decode: out.csv: was replaced but may not survive a power cut: Input/output error\n");
  EXPECT_EQ(CsvLines(dir_ / "out.csv").size(), 4u);
}

// A read error after the first metadata record keeps what was read but is
// told, and fails the run; before it, the load fails.
TEST_F(DecodeBinaryTest, ReadErrorsAreTold) {
  const std::vector<std::uint8_t> log = Log("A", 3);
  Write("a.kss", log);
  const Outcome skip = RunBinary(Shim() + " QB2_FAULT=read:5", "--csv out.csv a.kss");
  EXPECT_EQ(skip.exitCode, kExitFailed);
  EXPECT_EQ(skip.err, "qb2decode: a.kss: cannot be read after " + std::to_string(log.size()) +
                          " bytes: Input/output error\n");
  EXPECT_NE(skip.out.find("records: 3\n"), std::string::npos);
  EXPECT_EQ(CsvLines(dir_ / "out.csv").size(), 4u);

  Write("b.kss", {0xC0, 0x00, 0xC0});
  const Outcome strict = RunBinary(Shim() + " QB2_FAULT=read:5", "--csv out.csv b.kss");
  EXPECT_EQ(strict.exitCode, kExitFailed);
  EXPECT_EQ(strict.err, "qb2decode: b.kss: cannot be read: Input/output error\n");
}

TEST_F(DecodeBinaryTest, TerminationBeforeTheRenameRemovesTheTemporaryFile) {
  Write("a.kss", Log("A", 3));
  Write("out.csv", {'o', 'l', 'd'});
  const Outcome o = RunBinary(Shim() + " QB2_FAULT=rename:SIGTERM", "--csv out.csv a.kss");
  EXPECT_EQ(o.signal, SIGTERM);
  EXPECT_EQ(Read(dir_ / "out.csv"), "old");
  EXPECT_EQ(Debris(), std::vector<std::string>{});
}

// A run killed while it writes leaves no temporary file where the file system
// makes nameless files; elsewhere the next write of the same file removes
// what the killed one left, once it is no longer locked and a minute old.
TEST_F(DecodeBinaryTest, KilledRunLeavesNoTemporaryFile) {
  Write("a.kss", Log("A", 3));
  Write("out.csv", {'o', 'l', 'd'});
  for (const char* fault : {"write:SIGKILL", "rename:SIGKILL"}) {
    SCOPED_TRACE(fault);
    const Outcome o = RunBinary(Shim() + " QB2_FAULT=" + fault, "--csv out.csv a.kss");
    EXPECT_EQ(o.signal, SIGKILL);
    EXPECT_EQ(Read(dir_ / "out.csv"), "old");
    if (std::string(fault) == "write:SIGKILL") {
      EXPECT_EQ(Debris(), std::vector<std::string>{});
    }
    for (const std::string& name : Debris()) fs::remove(dir_ / name);  // killed between naming and renaming
  }

  const Outcome killed = RunBinary(Shim() + " QB2_NO_TMPFILE=1 QB2_FAULT=write:SIGKILL", "--csv out.csv a.kss");
  EXPECT_EQ(killed.signal, SIGKILL);
  const std::vector<std::string> left = Debris();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].substr(0, 9), ".out.csv.");
  // Just made: it might be a writer's that has not locked it yet.
  const Outcome soon = RunBinary(Shim() + " QB2_NO_TMPFILE=1", "--csv out.csv a.kss");
  EXPECT_EQ(soon.exitCode, kExitOk) << soon.err;
  EXPECT_EQ(Debris(), left);
  const struct timespec old[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 120, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / left[0]).c_str(), old, 0), 0);
  const Outcome next = RunBinary(Shim() + " QB2_NO_TMPFILE=1", "--csv out.csv a.kss");
  EXPECT_EQ(next.exitCode, kExitOk) << next.err;
  EXPECT_EQ(Debris(), std::vector<std::string>{});
  EXPECT_EQ(CsvLines(dir_ / "out.csv").size(), 4u);
}

// A character device is no log: it is refused, without being opened, with a
// pointer to --tnc for a serial TNC (/dev/zero would be read for ever).
TEST_F(DecodeCommandTest, DeviceIsRefusedAsALog) {
  EXPECT_EQ(Run({"--csv", Csv(), "/dev/zero"}), kExitFailed);
  EXPECT_EQ(err_.str(), "qb2decode: /dev/zero: cannot be read: it is a device, not a log file (a serial TNC is "
                        "received from with --tnc DEVICE)\n");
}

// A FIFO without a writer is waited for, and the wait is told; a writer that
// comes then is read as a file, and Ctrl-C (SIGINT) ends the wait.
TEST_F(DecodeBinaryTest, FifoWithoutAWriterIsWaitedFor) {
  Write("a.kss", Log("A", 3));
  ASSERT_EQ(::mkfifo((dir_ / "pipe.kss").c_str(), 0600), 0);
  const std::string waitTold =
      "i=0; until grep -q 'waiting for a program' e.txt 2>/dev/null || [ $i -ge 2000 ]; do sleep 0.01; i=$((i+1)); done; ";
  const std::string script = "cd '" + dir_.string() + "' || exit 1; '" QB2DECODE_PATH "' --csv out.csv pipe.kss >o.txt 2>e.txt & " +
                             waitTold + "cat a.kss > '" + (dir_ / "pipe.kss").string() + "'; wait $!; echo $? > code.txt";
  ASSERT_EQ(std::system(script.c_str()), 0);
  EXPECT_EQ(Read(dir_ / "code.txt"), "0\n");
  EXPECT_EQ(Read(dir_ / "e.txt"), "qb2decode: pipe.kss: waiting for a program to write to this FIFO (Ctrl-C ends the wait)\n");
  EXPECT_EQ(CsvLines(dir_ / "out.csv").size(), 4u);

  fs::remove(dir_ / "e.txt");
  const std::string interrupted = "cd '" + dir_.string() + "' || exit 1; '" QB2DECODE_PATH "' --csv out2.csv pipe.kss 2>e.txt & " +
                                  waitTold + "kill -INT $!; wait $!; echo $? > code.txt";
  ASSERT_EQ(std::system(interrupted.c_str()), 0);
  EXPECT_EQ(Read(dir_ / "code.txt"), std::to_string(128 + SIGINT) + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "out2.csv"));
}

// A reader of standard output that goes away ends the run by SIGPIPE while
// the CSV is being written: no temporary file is left, the old CSV stays.
TEST_F(DecodeBinaryTest, RunEndedBySigpipeLeavesNoTemporaryFile) {
  fs::copy_file(QB2_SAMPLE_PASS, dir_ / "pass.kss");
  Write("out.csv", {'o', 'l', 'd'});
  const std::string script = "cd '" + dir_.string() + "' || exit 1; ('" QB2DECODE_PATH
                             "' --all-records --json - --csv out.csv pass.kss 2>/dev/null; echo $? > code.txt) | head -c 1 >/dev/null";
  ASSERT_EQ(std::system(script.c_str()), 0);
  EXPECT_EQ(Read(dir_ / "code.txt"), std::to_string(128 + SIGPIPE) + "\n");
  EXPECT_EQ(Read(dir_ / "out.csv"), "old");
  EXPECT_EQ(Debris(), std::vector<std::string>{});
}

TEST_F(DecodeBinaryTest, StandardOutputFailuresFailTheRun) {
  Write("a.kss", Log("A", 3));
  const Outcome full = RunBinary(Shim() + " QB2_FAULT=write:28 QB2_FAULT_FD=1", "--csv out.csv a.kss");
  EXPECT_EQ(full.exitCode, kExitFailed);
  EXPECT_EQ(full.err, "qb2decode: standard output: cannot be written: No space left on device\n");
  EXPECT_EQ(CsvLines(dir_ / "out.csv").size(), 4u);

  const Outcome csvFull = RunBinary(Shim() + " QB2_FAULT=write:28 QB2_FAULT_FD=1", "--csv - a.kss");
  EXPECT_EQ(csvFull.exitCode, kExitFailed);
  EXPECT_NE(csvFull.err.find("qb2decode: standard output: cannot be written: No space left on device\n"),
            std::string::npos);

  // A closed standard output is not handed to the CSV file.
  const Outcome closed = RunBinary("", "--csv out.csv a.kss", "&-");
  EXPECT_EQ(closed.exitCode, kExitFailed);
  EXPECT_EQ(closed.err, "qb2decode: standard output: cannot be written: Bad file descriptor\n");
  EXPECT_EQ(CsvLines(dir_ / "out.csv").size(), 4u);
  EXPECT_EQ(Read(dir_ / "out.csv").find("files read"), std::string::npos);

  const Outcome piped = RunBinary("", "--csv - a.kss");
  EXPECT_EQ(piped.exitCode, kExitOk);
  EXPECT_EQ(piped.out, Read(dir_ / "out.csv"));
  EXPECT_EQ(piped.err.substr(0, 19), "files read: 1 of 1\n");

  // Standard output named as a file is standard output: a file it is appended
  // to keeps what it held (what /dev/stdout leads to; /proc is never replaced).
  Write("kept.csv", {'k', '\n'});
  const Outcome named = RunBinary("", "--csv /proc/self/fd/1 a.kss", ">kept.csv");
  EXPECT_EQ(named.exitCode, kExitOk) << named.err;
  EXPECT_EQ(Read(dir_ / "kept.csv"), "k\n" + Read(dir_ / "out.csv"));
  EXPECT_EQ(named.err.substr(0, 19), "files read: 1 of 1\n");
}

// Devices are written in place. A private mount namespace lends copies of
// /dev/full and /dev/null to files in the test folder, so the machine's own
// nodes are never the target.
TEST_F(DecodeBinaryTest, DevicesAreWrittenInPlace) {
  Write("a.kss", Log("A", 3));
  Write("full", {});
  Write("null", {});
  const std::string probe = "cd '" + dir_.string() + "' && unshare -m mount --bind /dev/null null 2>/dev/null";
  if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "no private mount namespace with bind mounts here";
  // Exits 99 where a device node was replaced.
  auto inNamespace = [](const std::string& redirect) {
    return "unshare -m sh -c 'mount --bind /dev/full full && mount --bind /dev/null null || exit 98; \"$0\" \"$@\" " +
           redirect + "; code=$?; test -c full && test -c null || code=99; exit $code' ";
  };
  const Outcome full = RunBinary("", "--csv full a.kss", CapturedStdout(), inNamespace(""));
  EXPECT_EQ(full.exitCode, kExitFailed);
  EXPECT_EQ(full.err, "qb2decode: full: cannot be written: No space left on device\n");

  const Outcome null = RunBinary("", "--csv null a.kss", CapturedStdout(), inNamespace(""));
  EXPECT_EQ(null.exitCode, kExitOk) << null.err;
  EXPECT_NE(null.out.find("null has been written\n"), std::string::npos);

  const Outcome stdoutFull = RunBinary("", "--csv out.csv a.kss", CapturedStdout(), inNamespace(">full"));
  EXPECT_EQ(stdoutFull.exitCode, kExitFailed);
  EXPECT_EQ(stdoutFull.err, "qb2decode: standard output: cannot be written: No space left on device\n");
  EXPECT_EQ(Read(dir_ / "full"), "");  // outside the namespace: still the empty file the test made
  EXPECT_EQ(Debris(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qb2
