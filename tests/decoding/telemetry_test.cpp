#include "decoding/telemetry.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <random>

#include "decoding/conversions.h"
#include "decoding/kiss_reader.h"
#include "kiss_log_builder.h"

namespace qb2 {
namespace {

using test::Block;
using test::KissLogBuilder;
using test::LineFor;
using test::Payload;
using test::RecordingView;
using test::ValidPayload;

TelemetryRecord Decode(std::string_view line) {
  TelemetryRecord r;
  DecodeCandidateLine(line, r, true);
  return r;
}

TEST(Telemetry, ChannelValuesFromPayload) {
  Payload p = ValidPayload();
  p[1] = 0xFF;
  p[5] = 0x80;
  p[6] = 0x00;
  p[7] = 0x7F;
  p[8] = 0b101'110'01;
  p[11] = 200;
  p[29] = 0x01;
  p[30] = 0x02;
  p[31] = 0xA5;
  p[32] = 0b1'011'0'110;
  p[35] = 0b1'101'1'010;
  p[37] = 0x27;
  p[38] = 0;
  const TelemetryRecord r = Decode(LineFor("2015-11-19 12:34:56 UTC", p));
  EXPECT_EQ(r.Stamp, "2015-11-19 12:34:56 UTC");
  EXPECT_EQ(r.Values[1], 6 * 3.3 / 255 * 255);
  EXPECT_EQ(r.Values[2], 1000 * 0.15 * 3.3 / 255 * 2);
  EXPECT_EQ(r.Values[5], 4.8);
  EXPECT_EQ(r.Values[6], -64);
  EXPECT_EQ(r.Values[7], 63);
  EXPECT_EQ(r.Values[8], 5);
  EXPECT_EQ(r.Values[9], 6);
  EXPECT_EQ(r.Values[12], 200);
  EXPECT_EQ(r.Values[13], 3.3 / 255 * 1.3 * 12);
  EXPECT_EQ(r.Values[15], 1.71 / 10 * 14);
  EXPECT_EQ(r.Values[29], 1);  // byte 23 low digit 4: always 1 in an accepted block
  EXPECT_EQ(r.Values[31], 1);  // 0x18 high digit
  EXPECT_EQ(r.Values[32], 8);
  EXPECT_EQ(r.Values[41], 258);
  const double expected42to47[] = {1, 0, 1, 0, 0, 5};
  for (int ch = 42; ch <= 47; ++ch) EXPECT_EQ(r.Values[static_cast<std::size_t>(ch)], expected42to47[ch - 42]) << ch;
  EXPECT_EQ(r.Values[48], 1);
  EXPECT_EQ(r.Values[49], 3);
  EXPECT_EQ(r.Values[50], 0);
  EXPECT_EQ(r.Values[51], 6);
  EXPECT_EQ(r.Values[61], 5);
  EXPECT_EQ(r.Values[62], 1);
  EXPECT_EQ(r.Values[63], 2);
  EXPECT_EQ(r.Values[68], 2);
  EXPECT_EQ(r.Values[69], 7);
  for (int spare : {0, 10, 11, 16, 20, 28, 30, 60}) EXPECT_EQ(r.Values[static_cast<std::size_t>(spare)], 0) << spare;
}

TEST(Telemetry, StampOfAnyWordCountLeavesChannelsInPlace) {
  // Without the fix an empty or four-word stamp shifted every channel.
  Payload p = ValidPayload();
  p[1] = 0x10;
  p[3] = 0x30;
  for (std::string_view stamp : {"", "2015-11-19 12:34:56 UTC", "a b c d", "one"}) {
    SCOPED_TRACE(stamp);
    const TelemetryRecord r = Decode(LineFor(stamp, p));
    EXPECT_EQ(r.Stamp, stamp);
    EXPECT_EQ(r.Values[1], 6 * 3.3 / 255 * 16);
    EXPECT_EQ(r.Values[3], 1.6 * 3.3 / 255 * 48);
    EXPECT_EQ(r.Values[71], 0);
    EXPECT_EQ(r.RawLine, LineFor(stamp, p));
  }
}

TEST(Telemetry, MalformedWords) {
  // A word without hex digits is 0 (channel 6 gives -64); "7G" gives 7.
  std::string line = LineFor("s", ValidPayload());
  line.replace(line.size() - 120 + 1 + 3 * 5, 2, "ZZ");  // byte 6
  line.replace(line.size() - 120 + 1 + 3 * 6, 2, "7G");  // byte 7
  const TelemetryRecord r = Decode(line);
  EXPECT_EQ(r.Values[6], -64);
  EXPECT_EQ(r.Values[7], 7 - 64);
}

// The 40 words read whole, or up to the first that is not " XX": those
// before it are kept, the rest are 0.
TEST(Telemetry, PayloadWordsReadUpToTheFirstBadWord) {
  std::string good = "2015-11-19 12:30:00 UTC";
  for (int k = 0; k < kPayloadBytes; ++k) good += k % 2 == 0 ? " a" + std::to_string(k % 10) : " F" + std::to_string(k % 10);
  struct Case {
    const char* name;
    int at;            // the word changed, -1 none
    const char* word;  // its three characters
    bool ok;
  } cases[] = {
      {"all words", -1, "", true},         {"a non-digit first", 0, " G1", false},
      {"a non-digit last", 39, " 1g", false}, {"no space before a word", 5, "!12", false},
      {"a tab before a word", 7, "\t12", false}, {"a byte past ASCII", 12, " \xC1" "1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line = good;
    const std::size_t first = line.size() - kPayloadTextLength;
    if (c.at >= 0) line.replace(first + 3 * static_cast<std::size_t>(c.at), 3, c.word);
    PayloadWords raw;
    raw.fill(99);
    EXPECT_EQ(ReadPayloadWords(line, raw), c.ok);
    PayloadWords expected{};
    const int kept = c.ok ? kPayloadBytes : c.at;
    for (int k = 0; k < kept; ++k) expected[static_cast<std::size_t>(k + 1)] = (k % 2 == 0 ? 0xA0 : 0xF0) + k % 10;
    EXPECT_EQ(raw, expected);
  }
  PayloadWords raw;
  raw.fill(99);
  EXPECT_FALSE(ReadPayloadWords(good.substr(1 + kPayloadTextLength / 2), raw));
  EXPECT_EQ(raw, PayloadWords{});
}

TEST(Telemetry, ShortLineFailsStrictAndIsSkippedOtherwise) {
  TelemetryRecord r;
  r.Stamp = "old";
  r.Values[1] = 42;
  EXPECT_THROW(DecodeCandidateLine("AA BB", r, true), DecodeStepFailure);
  TelemetryRecord s;
  s.Stamp = "old";
  s.Values[1] = 42;
  s.Values[71] = 1;
  DecodeCandidateLine("01 02 03", s, false);
  EXPECT_EQ(s.Stamp, "old");
  EXPECT_EQ(s.RawLine, "01 02 03");
  EXPECT_EQ(s.Values[1], 42);  // word missing: left as it was
  EXPECT_EQ(s.Values[71], 0);  // the last word is byte 40 ... byte 38 is "01"
}

TEST(Telemetry, WordsOfAnySpellingGiveTheSameValues) {
  // The reader's lines are read directly; other spellings of the same bytes
  // ("0x"-prefixed, lower case, longer words) take the word-by-word path.
  std::mt19937 rng(5);
  const std::string hex = "0123456789ABCDEF";
  for (int round = 0; round < 200; ++round) {
    std::string plain = "2015-11-19 12:00:00 UTC";
    std::string spelled = plain;
    for (int i = 0; i < 40; ++i) {
      const unsigned b = rng() % 256;
      const std::string digits = {hex[b >> 4], hex[b & 15]};
      plain += " " + digits;
      switch (round % 3) {
        case 0: spelled += " 0x" + digits; break;
        case 1: spelled += " &h" + digits; break;
        default: spelled += " 00" + digits; break;
      }
    }
    EXPECT_EQ(Decode(plain).Values, Decode(spelled).Values) << plain;
  }
}

TEST(RecordTable, OpensAppendOverwriteAndCap) {
  DecodingState state;
  RecordingView view;
  auto log = [](int blocks, std::uint8_t tag) {
    KissLogBuilder b;
    b.meta("2015-11-19 12:00:00 X");
    for (int i = 0; i < blocks; ++i) {
      Payload p = ValidPayload();
      p[1] = tag;
      p[11] = static_cast<std::uint8_t>(i);
      b.sat("ZQ7KB", Block(p));
    }
    return b.bytes();
  };
  // One Open of two files: the second appends.
  StartOpen(state);
  ASSERT_TRUE(LoadKissBytes(state, log(30, 1), view).ok);
  ASSERT_TRUE(LoadKissBytes(state, log(20, 2), view).ok);
  EXPECT_EQ(state.recordCount, 50);
  EXPECT_EQ(state.recordTable[30].Values[12], 29);
  EXPECT_EQ(state.recordTable[31].Values[12], 0);
  EXPECT_EQ(state.recordTable[50].Values[1], 6 * 3.3 / 255 * 2);

  // A new Open of 10 records: slots 11..50 keep the old records.
  StartOpen(state);
  ASSERT_TRUE(LoadKissBytes(state, log(10, 3), view).ok);
  EXPECT_EQ(state.recordCount, 10);
  EXPECT_EQ(state.recordTable[11].Values[12], 10);
  EXPECT_EQ(state.recordTable[50].Values[1], 6 * 3.3 / 255 * 2);

  // The cap: 2001 blocks make 2000 records; the count shown counts all lines.
  StartOpen(state);
  LoadResult r = LoadKissBytes(state, log(1500, 4), view);
  EXPECT_EQ(r.linesDroppedAtCap, 0);
  r = LoadKissBytes(state, log(501, 5), view);
  EXPECT_EQ(state.recordCount, 2000);
  EXPECT_EQ(r.recordsAdded, 500);
  EXPECT_EQ(r.linesDroppedAtCap, 1);
  EXPECT_EQ(state.candidateLines.count, 2001);
  EXPECT_EQ(view.counts.back(), 2001);
  EXPECT_LE(state.candidateLines.lines.size(), 2000u);
}

// Slots are made as they are written: one never written reads as zeros, a
// record stays where it is while later slots are made (also in a copy), and
// slots outside 0..2000 are refused.
TEST(RecordTable, SlotsMadeOnWriteNeverMove) {
  RecordTable table;
  const RecordTable& view = table;
  EXPECT_EQ(view[2000].Values, (std::array<double, kChannelCount>{}));
  EXPECT_TRUE(view[2000].Stamp.empty());
  TelemetryRecord& first = table[1];
  first.Stamp = "first";
  table[2000].Values[5] = 7;
  EXPECT_EQ(&first, &table[1]);
  EXPECT_EQ(first.Stamp, "first");
  EXPECT_EQ(view[2000].Values[5], 7);
  EXPECT_EQ(view[1999].Values[5], 0);

  RecordTable copy;
  copy[3].Stamp = "old";
  copy = table;
  TelemetryRecord& copied = copy[1];
  copy[2000].Stamp = "last";
  EXPECT_EQ(&copied, &copy[1]);
  EXPECT_EQ(copy[1].Stamp, "first");
  EXPECT_EQ(copy[3].Stamp, "");

  EXPECT_THROW(table[2001], std::out_of_range);
  EXPECT_THROW(view[-1], std::out_of_range);
}

// A block put in a slot reads as the record its candidate line decodes to,
// wherever it is read first: its stamp alone (nothing decoded), the slot, a
// copy of the table made before, or a later write over the slot.
TEST(RecordTable, BlockPutInASlotReadsAsItsDecodedLine) {
  Payload p = ValidPayload();
  p[11] = 0xC4;
  p[25] = 0x7F;
  const std::string stamp = "2026-12-13 22:52:27 UTC";
  std::string line;
  MakeCandidateLine(stamp, p.data() + 1, line);
  const TelemetryRecord expected = Decode(line);

  RecordTable table;
  table[1].Values[0] = 9;  // spare channels keep what the slot held, as a decoded line leaves them
  for (int slot : {1, 2, 3}) table.PutBlock(slot, stamp, p.data() + 1);
  EXPECT_EQ(table.StampOf(2), stamp);
  EXPECT_EQ(table.StampOf(4), "");
  const RecordTable copy = table;
  const RecordTable& view = table;
  for (const TelemetryRecord* r : {&view[2], &copy[3], &copy[2]}) {
    EXPECT_EQ(r->RawLine, line);
    EXPECT_EQ(r->Stamp, stamp);
    EXPECT_EQ(r->Values, expected.Values);
  }
  EXPECT_EQ(view[1].Values[0], expected.Values[0] + 9);
  table.PutBlock(3, "later", p.data() + 1);
  DecodeCandidateLine("too short", table[3], false);
  EXPECT_EQ(table[3].RawLine, "too short");
  EXPECT_EQ(table[3].Stamp, "later");
  EXPECT_EQ(copy[3].Stamp, stamp);
}

}  // namespace
}  // namespace qb2
