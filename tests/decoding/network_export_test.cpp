#include "decoding/network_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <random>

#include "decoding/conversions.h"
#include "decoding/log_file.h"
#include "kiss_log_builder.h"
#include "temp_folder_test.h"

namespace qb2 {
namespace {

using test::Ax25Frame;
using test::Block;
using test::Bytes;
using test::ExportLine;
using test::KissLogBuilder;
using test::Payload;
using test::ValidPayload;

Bytes Of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Hands out its bytes `piece` at a time, as a pipe may.
class PieceSource : public ByteSource {
 public:
  PieceSource(Bytes bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  std::size_t Read(std::uint8_t* out, std::size_t size, std::string&) override {
    const std::size_t n = std::min({size, piece_, bytes_.size() - at_});
    std::copy_n(bytes_.begin() + static_cast<long>(at_), n, out);
    at_ += n;
    return n;
  }

 private:
  Bytes bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

// A telemetry frame of QB-2B whose CPU reset count (channel 12) is `reset`.
Bytes Telemetry(int reset) {
  Payload p = ValidPayload();
  p[11] = static_cast<std::uint8_t>(reset);
  return Ax25Frame("ZQ7KC", 0, Block(p));
}

struct Loaded {
  LoadResult result;
  std::vector<std::string> stamps;  // of the records, in order
  std::vector<int> resets;          // channel 12 of the records
  std::vector<std::array<double, kChannelCount>> values;
};

Loaded LoadExport(std::string_view text, bool keepCopies = false, std::size_t piece = 1 << 20) {
  auto state = std::make_unique<DecodingState>();
  StartOpen(*state);
  NullLoadView view;
  KissReader reader(*state, view);
  PieceSource file(Of(text), piece);
  HeadSource source(file);
  Loaded loaded;
  loaded.result = LoadNetworkExport(reader, source, {}, keepCopies);
  for (int r = 1; r <= state->recordCount; ++r) {
    loaded.stamps.push_back(state->recordTable[r].Stamp);
    loaded.resets.push_back(static_cast<int>(state->recordTable[r].Values[12]));
    loaded.values.push_back(state->recordTable[r].Values);
  }
  return loaded;
}

TEST(NetworkExport, RecognisedByItsFirstNonEmptyLine) {
  struct Case {
    const char* head;
    bool isExport;
  } cases[] = {
      {"2015-11-19 12:30:05|8E40|DL0ABC|x\n", true},
      {"2015-11-19 12:30:05|8e40\r\nmore", true},
      {"\n\r\n2015-11-19 12:30:05|8E40|\n", true},
      {"2015-11-19 12:30:05|8E4", true},  // cut by the end of what was read: the shape so far holds
      {"9999-99-99 99:99:99|00\n", true},  // the shape, not the values
      {"2015-11-19 12:30:05|\n", false},
      {"2015-11-19 12:30:05|8G40|\n", false},
      {"2015-11-19 12:30:05 8E40\n", false},
      {"2015-11-19T12:30:05|8E40\n", false},
      {" 2015-11-19 12:30:05|8E40\n", false},
      {"time|frame|observer\n2015-11-19 12:30:05|8E40\n", false},
      {"\xC0\x09" "2015-11-19 12:30:05 UTC\xC0", false},
      {"", false},
      {"\n\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.head)));
    const std::string_view head(c.head);
    EXPECT_EQ(LooksLikeNetworkExport(std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size())),
              c.isExport);
  }
}

// The exports list the newest first: the records come out oldest first, and
// lines of one time in the order of the file. Line ends LF or CR LF.
TEST(NetworkExport, LinesAreTakenInAscendingOrderOfTime) {
  const std::string text = ExportLine("2015-11-19 12:31:00", Telemetry(4)) + "\r\n" +
                           ExportLine("2015-11-19 12:30:05", Telemetry(2)) + "\n" +
                           ExportLine("2015-11-19 12:30:05", Telemetry(3)) + "\r\n" +
                           ExportLine("2015-11-19 12:29:59", Telemetry(1));  // no line end at the end
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    const Loaded loaded = LoadExport(text, false, piece);
    ASSERT_TRUE(loaded.result.ok) << loaded.result.reason;
    EXPECT_EQ(loaded.resets, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(loaded.stamps, (std::vector<std::string>{"2015-11-19 12:29:59 UTC", "2015-11-19 12:30:05 UTC",
                                                       "2015-11-19 12:30:05 UTC", "2015-11-19 12:31:00 UTC"}));
    EXPECT_EQ(loaded.result.bytesRead, static_cast<std::int64_t>(text.size()));
    EXPECT_TRUE(loaded.result.networkExport);
    EXPECT_EQ(loaded.result.framesExamined, 4);
  }
}

// Each line gives exactly what a KISS log of a text stamp record and a data
// frame gives.
TEST(NetworkExport, EachLineIsAStampRecordAndADataFrame) {
  const Bytes frame = Ax25Frame("ZQ7KE", 0, Block(ValidPayload()));
  const Loaded loaded = LoadExport(ExportLine("2015-11-19 12:30:05", frame) + "\n");
  auto kiss = std::make_unique<DecodingState>();
  StartOpen(*kiss);
  NullLoadView view;
  LoadKissBytes(*kiss, KissLogBuilder().meta("2015-11-19 12:30:05 UTC").frame(frame).bytes(), view);
  ASSERT_EQ(kiss->recordCount, 1);
  ASSERT_EQ(loaded.stamps.size(), 1u);
  EXPECT_EQ(loaded.stamps[0], kiss->recordTable[1].Stamp);
  EXPECT_EQ(loaded.result.satellitesSeen, 1u << 3);
}

// Frames of any length, several in one second, give what the KISS log of the
// same frames gives: short frames after a satellite's (whose call would show
// through where the stamp record before them were missing), frames around
// the reader's buffer of 512 positions, and one of a line longer than a chunk.
TEST(NetworkExport, FramesOfAnyLengthAsFromAKissLog) {
  Payload p = ValidPayload();
  const Bytes telemetry = Ax25Frame("ZQ7KC", 0, Block(p));
  auto cut = [&telemetry](std::size_t size) { return Bytes(telemetry.begin(), telemetry.begin() + static_cast<long>(size)); };
  auto longer = [&telemetry](std::size_t size) {
    Bytes frame = telemetry;
    for (std::size_t k = 0; frame.size() < size; ++k) frame.push_back(k % 3 == 0 ? FEND : k % 3 == 1 ? FESC : 0x41);
    return frame;
  };
  std::vector<std::pair<std::string, Bytes>> frames;  // time, KISS content
  for (std::size_t size = 2; size <= 40; ++size) {
    const std::string time = "2015-11-19 12:30:" + std::string(size < 12 ? "00" : size < 30 ? "01" : "02");
    frames.emplace_back(time, telemetry);
    frames.emplace_back(time, cut(size));
  }
  for (const std::size_t size : {std::size_t{509}, std::size_t{510}, std::size_t{511}, std::size_t{512}, std::size_t{513},
                                 std::size_t{600}, std::size_t{40000}}) {
    frames.emplace_back("2015-11-19 12:31:00", longer(size));
    frames.emplace_back("2015-11-19 12:31:00", cut(9));
  }
  KissLogBuilder kiss;
  std::string text;
  for (const auto& [time, frame] : frames) kiss.meta(time + " UTC").frame(frame);
  for (auto it = frames.rbegin(); it != frames.rend();) {  // newest first, one second's lines in their order
    auto first = it;
    while (it != frames.rend() && it->first == first->first) ++it;
    for (auto line = it.base(); line != first.base(); ++line) text += ExportLine(line->first, line->second) + "\n";
  }
  auto state = std::make_unique<DecodingState>();
  StartOpen(*state);
  NullLoadView view;
  const LoadResult expected = LoadKissBytes(*state, kiss.bytes(), view);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    const Loaded loaded = LoadExport(text, true, piece);
    EXPECT_EQ(loaded.result.linesNotUnderstood, 0);
    EXPECT_EQ(loaded.result.framesExamined, expected.framesExamined);
    EXPECT_EQ(loaded.result.satellitesSeen, expected.satellitesSeen);
    EXPECT_EQ(loaded.result.linesAppended, expected.linesAppended);
    ASSERT_EQ(loaded.values.size(), static_cast<std::size_t>(state->recordCount));
    for (int r = 1; r <= state->recordCount; ++r) {
      EXPECT_EQ(loaded.stamps[static_cast<std::size_t>(r - 1)], state->recordTable[r].Stamp);
      EXPECT_EQ(loaded.values[static_cast<std::size_t>(r - 1)], state->recordTable[r].Values);
    }
  }
}

// A copy is found whatever the frame's length, the last bytes of its hash
// included, with a longer other frame between the two.
TEST(NetworkExport, CopiesOfFramesOfAnyLength) {
  const Bytes telemetry = Ax25Frame("ZQ7KC", 0, Block(ValidPayload()));
  std::string text;
  std::int64_t copies = 0;
  for (std::size_t size = 2; size <= telemetry.size(); ++size) {
    Bytes frame(telemetry.begin(), telemetry.begin() + static_cast<long>(size));
    frame.back() ^= 0x5A;  // no frame the start of another
    Bytes other = telemetry;
    other.resize(size + 40, 0x33);
    other[1] ^= 0xFF;
    text += ExportLine("2015-11-19 12:30:05", frame, "DL0ABC") + "\n" +
            ExportLine("2015-11-19 12:30:05", other, "DL0ABC") + "\n" +
            ExportLine("2015-11-19 12:30:05", frame, "ZS1ABC") + "\n";
    ++copies;
  }
  const Loaded loaded = LoadExport(text);
  EXPECT_EQ(loaded.result.linesNotUnderstood, 0);
  EXPECT_EQ(loaded.result.copiesLeftOut, copies);
}

TEST(NetworkExport, LinesThatDoNotParseAreCountedAndSkipped) {
  const std::string good = ExportLine("2015-11-19 12:30:05", Telemetry(1));
  const std::string text = good + "\n" +
                           "\n"                                 // empty lines are no lines of frames
                           "\r\n"
                           "garbage\n"
                           "2015-11-19 12:30:05|ABC|odd count\n"
                           "2015-11-19 12:30:05|ZZ|not hex\n"
                           "2015-11-19 12:30:05||empty\n"
                           "2015-11-19 12:30:05\n"              // no frame
                           "2015-02-30 12:30:05|8E40|no such day\n"
                           "2015-11-19 12:30|8E40|no seconds\n" +
                           ExportLine("2015-11-19 12:30:06", Telemetry(2)) + "\n";
  const Loaded loaded = LoadExport(text);
  EXPECT_EQ(loaded.result.linesNotUnderstood, 7);
  EXPECT_EQ(loaded.resets, (std::vector<int>{1, 2}));
  EXPECT_EQ(LinesNotUnderstoodText(12), "12 lines not understood");
  EXPECT_EQ(LinesNotUnderstoodText(1), "1 line not understood");
}

// LF, CR LF and CR alone end lines alike, mixed too and in pieces of any
// size (a CR at a piece's end may be followed by an LF in the next): the
// same frames are taken and the same lines are not understood.
TEST(NetworkExport, EveryKindOfLineEndReadsAlike) {
  std::vector<std::string> lines;
  for (int i = 0; i < 50; ++i) {
    lines.push_back(ExportLine("2015-11-19 12:30:" + std::string(i < 10 ? "0" : "") + std::to_string(i), Telemetry(i)) +
                    (i % 2 == 0 ? "|DL1ABC|x" : ""));
  }
  lines.insert(lines.begin() + 10, "garbage");
  lines.insert(lines.begin() + 20, "2015-11-19 12:30:05|ABC|odd count");
  lines.insert(lines.begin() + 30, "");
  const auto joined = [&lines](const std::vector<std::string>& ends) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += lines[i] + ends[i % ends.size()];
    return text;
  };
  std::vector<int> resets;
  for (int i = 0; i < 50; ++i) resets.push_back(i);
  for (const std::vector<std::string>& ends : {std::vector<std::string>{"\n"}, std::vector<std::string>{"\r\n"},
                                               std::vector<std::string>{"\r"}, std::vector<std::string>{"\r", "\n", "\r\n"}}) {
    for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{7}, std::size_t{1}}) {
      SCOPED_TRACE(testing::PrintToString(ends) + " piece " + std::to_string(piece));
      const Loaded loaded = LoadExport(joined(ends), false, piece);
      EXPECT_EQ(loaded.resets, resets);
      EXPECT_EQ(loaded.result.linesNotUnderstood, 2);
    }
  }
  // The file's last line without a line end, after a CR-only one.
  const Loaded last = LoadExport(lines[0] + "\r" + lines[1]);
  EXPECT_EQ(last.resets, (std::vector<int>{0, 1}));
  EXPECT_EQ(last.result.linesNotUnderstood, 0);
}

// Every digit of a long frame is checked, whatever its place: a line with one
// character that is no hex digit is not understood; either case is a digit.
TEST(NetworkExport, EveryDigitOfALongFrameIsChecked) {
  const std::string good = ExportLine("2015-11-19 12:30:05", Telemetry(5));
  const std::size_t first = good.find('|') + 1;
  const std::size_t digits = good.find('|', first) - first;
  ASSERT_GT(digits, 100u);
  std::string lower = ExportLine("2015-11-19 12:33:00", Telemetry(6));
  std::transform(lower.begin() + static_cast<long>(first), lower.begin() + static_cast<long>(first + digits),
                 lower.begin() + static_cast<long>(first), [](char c) { return static_cast<char>(std::tolower(c)); });
  std::string text = lower + "\n";
  int bad = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    for (const char c : {'/', ':', '@', 'G', '`', 'g', ' ', '\xC6', '\xE1'}) {
      std::string line = good;
      line[first + k] = c;
      text += line + "\n";
      ++bad;
    }
  }
  text += good + "\n";
  const Loaded loaded = LoadExport(text);
  EXPECT_EQ(loaded.result.linesNotUnderstood, bad);
  EXPECT_EQ(loaded.resets, (std::vector<int>{5, 6}));
}

// Frame bytes FEND and FESC in any place of the block come out as from a
// KISS log of the same frames.
TEST(NetworkExport, FrameBytesThatNeedEscapingInEveryPlace) {
  std::vector<Bytes> frames;
  for (int k = 1; k <= 36; ++k) {
    if (k == 23) continue;  // the block's marks stay as they are
    for (const std::uint8_t special : {FEND, FESC}) {
      Payload p = ValidPayload();
      p[static_cast<std::size_t>(k)] = special;
      if (k + 1 <= 22) p[static_cast<std::size_t>(k + 1)] = special == FEND ? FESC : FEND;
      frames.push_back(Ax25Frame("ZQ7KD", 0, Block(p)));
    }
  }
  std::int64_t time = 1447936200;  // 2015-11-19 12:30:00
  std::vector<std::string> stamps;
  KissLogBuilder kiss;
  for (const Bytes& frame : frames) {
    const std::string stamp = *UtcStampText(time++);
    stamps.push_back(stamp.substr(0, 19));
    kiss.meta(stamp).frame(frame);
  }
  std::string text;
  for (std::size_t i = frames.size(); i-- > 0;) text += ExportLine(stamps[i], frames[i]) + "\n";
  const Loaded loaded = LoadExport(text, true);

  auto state = std::make_unique<DecodingState>();
  StartOpen(*state);
  NullLoadView view;
  LoadKissBytes(*state, kiss.bytes(), view);
  ASSERT_EQ(state->recordCount, static_cast<int>(frames.size()));
  ASSERT_EQ(loaded.values.size(), frames.size());
  for (int r = 1; r <= state->recordCount; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(loaded.stamps[static_cast<std::size_t>(r - 1)], state->recordTable[r].Stamp);
    EXPECT_EQ(loaded.values[static_cast<std::size_t>(r - 1)], state->recordTable[r].Values);
  }
}

// Stamps across days, years and the ends of the years a stamp can name; a
// line of the same date as the one before whose time of day is wrong is not
// understood.
TEST(NetworkExport, StampsOfAnyDateAndTime) {
  const char* const times[] = {"9999-12-31 23:59:59", "2016-03-01 00:00:00", "2016-02-29 23:59:59",
                               "2016-01-01 00:00:00", "2015-12-31 23:59:59", "2015-11-19 12:30:05",
                               "2015-11-19 24:00:00", "2015-11-19 12:60:00", "2015-11-19 12:30:60",
                               "2015-11-19 12:30:6x", "2015-11-19 12-30:04", "2015-11-19T12:30:04",
                               "2015-11-19 12:30:04", "1970-01-02 00:00:00", "1970-01-01 00:00:00",
                               "1969-12-31 23:59:59", "0001-01-01 00:00:00"};
  std::string text;
  int reset = 0;
  for (const char* time : times) text += ExportLine(time, Telemetry(reset++)) + "\n";
  const Loaded loaded = LoadExport(text, true);
  EXPECT_EQ(loaded.result.linesNotUnderstood, 6);
  EXPECT_EQ(loaded.stamps,
            (std::vector<std::string>{"0001-01-01 00:00:00 UTC", "1969-12-31 23:59:59 UTC", "1970-01-01 00:00:00 UTC",
                                      "1970-01-02 00:00:00 UTC", "2015-11-19 12:30:04 UTC", "2015-11-19 12:30:05 UTC",
                                      "2015-12-31 23:59:59 UTC", "2016-01-01 00:00:00 UTC", "2016-02-29 23:59:59 UTC",
                                      "2016-03-01 00:00:00 UTC", "9999-12-31 23:59:59 UTC"}));
  EXPECT_EQ(loaded.resets, (std::vector<int>{16, 15, 14, 13, 12, 5, 4, 3, 2, 1, 0}));
}

// A frame whose bytes equal those of a frame taken at most 120 s earlier is
// another station's copy; the next copy is measured from the frame taken.
TEST(NetworkExport, CopiesWithin120SecondsAreLeftOut) {
  const std::string text = ExportLine("2015-11-19 12:04:00", Telemetry(1), "E") + "\n" +  // 119 s after D's: a copy
                           ExportLine("2015-11-19 12:02:01", Telemetry(1), "D") + "\n" +  // 121 s after A's: taken
                           ExportLine("2015-11-19 12:02:00", Telemetry(9), "C") + "\n" +  // another frame
                           ExportLine("2015-11-19 12:02:00", Telemetry(1), "B") + "\n" +  // 120 s after A's: a copy
                           ExportLine("2015-11-19 12:00:00", Telemetry(1), "A") + "\n" +
                           ExportLine("2015-11-19 12:00:00", Telemetry(1), "F") + "\n";   // the same second: a copy
  const Loaded loaded = LoadExport(text);
  EXPECT_EQ(loaded.result.copiesLeftOut, 3);
  EXPECT_EQ(loaded.stamps, (std::vector<std::string>{"2015-11-19 12:00:00 UTC", "2015-11-19 12:02:00 UTC",
                                                     "2015-11-19 12:02:01 UTC"}));
  EXPECT_EQ(loaded.resets, (std::vector<int>{1, 9, 1}));

  const Loaded kept = LoadExport(text, true);
  EXPECT_EQ(kept.result.copiesLeftOut, 0);
  EXPECT_EQ(kept.resets, (std::vector<int>{1, 1, 9, 1, 1, 1}));
  EXPECT_EQ(CopiesLeftOutText(87), "87 copies from other stations left out");
  EXPECT_EQ(CopiesLeftOutText(1), "1 copy from other stations left out");
}

// Many frames from a small pool, some seconds apart: the copies left out are
// those a plain search of the frames taken in the last 120 s finds.
TEST(NetworkExport, CopiesAmongManyFrames) {
  std::mt19937 rng(20);
  struct Line {
    std::int64_t time;
    int reset;
  };
  std::vector<Line> lines;
  std::int64_t time = 1447934400;  // 2015-11-19 12:00:00
  for (int n = 0; n < 1900; ++n) {  // fewer records than the table holds
    time += 1 + static_cast<std::int64_t>(rng() % 2);  // about 80 frames taken in any 120 s
    lines.push_back({time, static_cast<int>(rng() % 250)});
  }
  std::vector<Line> taken;
  for (const Line& l : lines) {
    const bool copy = std::any_of(taken.begin(), taken.end(), [&l](const Line& t) {
      return t.reset == l.reset && l.time - t.time <= kCopyWindowSeconds;
    });
    if (!copy) taken.push_back(l);
  }
  std::string text;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    char stamp[32];
    const std::int64_t s = it->time - 1447934400;
    std::snprintf(stamp, sizeof stamp, "2015-11-%02d %02d:%02d:%02d", static_cast<int>(19 + (12 * 3600 + s) / 86400),
                  static_cast<int>((12 + s / 3600) % 24), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
    text += ExportLine(stamp, Telemetry(it->reset)) + "\n";
  }
  const Loaded loaded = LoadExport(text);
  EXPECT_GT(taken.size(), 1000u);
  EXPECT_EQ(loaded.result.copiesLeftOut, static_cast<std::int64_t>(lines.size() - taken.size()));
  std::vector<int> expected;
  for (const Line& t : taken) expected.push_back(t.reset);
  EXPECT_EQ(loaded.resets, expected);
}

class NetworkExportFileTest : public test::TempFolderTest {
 protected:
  NetworkExportFileTest() : TempFolderTest("qb2-export-") {}
};

// The file's content decides, not its name: a KISS log named .txt stays a
// KISS log, an export named .kss is an export.
TEST_F(NetworkExportFileTest, LoadKissFileTellsTheKindByContent) {
  const Bytes log = KissLogBuilder().meta("2015-11-19 12:30:05 UTC").sat("ZQ7KC", Block(ValidPayload())).bytes();
  const std::string exportText = ExportLine("2015-11-19 12:30:05", Telemetry(5)) + "\n";
  std::ofstream(Path("log.txt"), std::ios::binary).write(reinterpret_cast<const char*>(log.data()),
                                                        static_cast<std::streamsize>(log.size()));
  std::ofstream(Path("frames.kss"), std::ios::binary) << exportText;
  NullLoadView view;
  for (const auto& [name, isExport] : {std::pair{"log.txt", false}, std::pair{"frames.kss", true}}) {
    SCOPED_TRACE(name);
    auto state = std::make_unique<DecodingState>();
    StartOpen(*state);
    const LoadResult r = LoadKissFile(*state, Path(name), view);
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(r.networkExport, isExport);
    EXPECT_EQ(state->recordCount, 1);
    EXPECT_EQ(state->recordTable[1].Stamp, "2015-11-19 12:30:05 UTC");
  }
}

}  // namespace
}  // namespace qb2
