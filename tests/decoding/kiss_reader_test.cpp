/*
 * Tests the KISS log reader. Bytes come from memory, from a ByteSource or from a file, and are
 * loaded into a DecodingState either by one call or by an incremental KissReader fed chunk by
 * chunk and then finished. After each load the tests check the state's candidate lines, record
 * table and frame buffer, while a RecordingView collects what the window was told: clears, busy,
 * satellites and running counts. KissLogBuilder composes metadata records, satellite frames and
 * raw bytes into test logs. A DecodingState may be reused across loads, and several tests check
 * what carries over, such as buffer bytes and table slots after StartOpen, and what each load
 * resets, such as a pending escape.
 */
#include "decoding/kiss_reader.h"
#include "decoding/log_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "export/csv_export.h"
#include "kiss_log_builder.h"
#include "tools/pass_generator.h"

namespace qb2 {
namespace {

using test::Ax25Frame;
using test::Block;
using test::Bytes;
using test::KissLogBuilder;
using test::LineFor;
using test::Payload;
using test::RecordingView;
using test::ValidPayload;

constexpr std::string_view kStamp = "2015-11-19 12:34:56 UTC";

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Returns a copy of the payload with one byte replaced, so the shared kP stays untouched.
Payload With(Payload p, int byte, std::uint8_t value) {
  p[static_cast<std::size_t>(byte)] = value;
  return p;
}

// Holds what one load leaves for a test to check: its result, the candidate lines in the state
// afterwards, and what the view was told.
struct LoadOutcome {
  LoadResult result;
  std::vector<std::string> lines;
  RecordingView view;
};

// Lines are copied from the state after the load. With a reused state they therefore include lines
// from earlier loads too.
LoadOutcome Load(const Bytes& log, DecodingState& state) {
  LoadOutcome out;
  out.result = LoadKissBytes(state, log, out.view);
  out.lines = state.candidateLines.lines;
  return out;
}

// Each call decodes into a fresh DecodingState, so nothing from an earlier load, such as old frame
// buffer bytes, can reach it.
LoadOutcome LoadFresh(const Bytes& log) {
  DecodingState state;
  return Load(log, state);
}

struct LineCase {
  const char* name;
  Bytes log;
  std::vector<std::string> lines;
  std::vector<std::string> satellites;
};

// The one valid payload that every case varies. Block wraps it for a frame, and With changes
// single bytes of copies.
const Payload kP = ValidPayload();

// Used by the table test and by the chunking test, which reloads every log in random chunks and
// expects the same outcome.
std::vector<LineCase> LineCases() {
  const Bytes blockFrame = Ax25Frame("ZQ7KC", 0, Block(kP));
  // Putting 0xC0 and 0xDB into the payload makes the builder escape them, so the reader has to
  // translate both escapes back.
  Payload escaped = kP;
  escaped[1] = 0xC0;
  escaped[2] = 0xDB;
  // The bytes 16, 5 and 0xAB must show as the two-digit upper-case hex 10, 05 and AB.
  Payload hexy = kP;
  hexy[1] = 16;
  hexy[2] = 5;
  hexy[3] = 0xAB;
  // Two blocks in one frame with a single 0x11 byte between them. The second differs in byte 1, so
  // its line can be told apart.
  Bytes twoBlocks = Concat({Block(kP), {0x11}, Block(With(kP, 1, 0x99))});
  // The case names count one extra 0xAA before a block as a sync of four, which is rejected, and
  // two extra as five, which is accepted.
  Bytes sync4 = Concat({{0xAA}, Block(kP)});
  Bytes sync5 = Concat({{0xAA, 0xAA}, Block(kP)});
  // The call is given with a leading blank, and then the low bit is set in the bytes at 1-based
  // positions 9 to 14 of the frame. The expected line and satellite show that the blank is trimmed
  // and the set bits are shifted away.
  Bytes lowBits = Ax25Frame(" ZQ7KE", 0, Block(kP));
  for (int position = 9; position <= 14; ++position) lowBits[static_cast<std::size_t>(position - 1)] |= 0x01;
  // A block cut to 39 bytes by dropping its last byte.
  Bytes only39 = Block(kP);
  only39.pop_back();
  // Each case lists its candidate lines and the satellites the view was told, one entry per
  // examined frame. An unknown call, SSID 2 or a wrong-case call adds no satellite. A known call
  // without a valid block adds a satellite but no line.
  return {
      {"EmptyLog", {}, {}, {}},
      {"NoFend", Bytes(100, 0x41), {}, {}},
      {"OneBlockAfterMeta", KissLogBuilder().meta(std::string(kStamp) + ";1;2;3").sat("ZQ7KC", Block(kP)).bytes(),
       {LineFor(kStamp, kP)}, {"QB-2B (ZQ7KC)"}},
      {"MetaWithoutSemicolonIsWholeStamp", KissLogBuilder().meta("abc def").sat("ZQ7KB", Block(kP)).bytes(),
       {LineFor("abc def", kP)}, {"QB-2A (ZQ7KB)"}},
      {"BeforeAnyMetaLineStartsWithBlank", KissLogBuilder().sat("ZQ7KD", Block(kP)).bytes(), {LineFor("", kP)},
       {"QB-2C (ZQ7KD)"}},
      {"EscapesGiveC0AndDB", KissLogBuilder().meta("s").sat("ZQ7KE", Block(escaped)).bytes(), {LineFor("s", escaped)},
       {"QB-2D (ZQ7KE)"}},
      {"HexDigitsUpperCaseWithLeadingZero", KissLogBuilder().meta("s").sat("ZQ7KB", Block(hexy)).bytes(),
       {LineFor("s", hexy)}, {"QB-2A (ZQ7KB)"}},
      {"FramesSharingOneFendLoseAllButFirst",
       KissLogBuilder()
           .meta("s")
           .raw({0xC0})
           .raw(Ax25Frame("ZQ7KC", 0, Block(kP)))
           .raw({0xC0})
           .raw(Ax25Frame("ZQ7KC", 0, Block(With(kP, 1, 0x77))))
           .raw({0xC0})
           .bytes(),
       {LineFor("s", kP)}, {"QB-2B (ZQ7KC)"}},
      {"ClosingFendAsLastByteIsExamined", KissLogBuilder().raw({0xC0}).raw(blockFrame).raw({0xC0}).bytes(),
       {LineFor("", kP)}, {"QB-2B (ZQ7KC)"}},
      {"CutOffFrameIsNotExamined", KissLogBuilder().meta("s").raw({0xC0}).raw(blockFrame).bytes(), {}, {}},
      {"CutOffMetaStillSetsStamp",
       KissLogBuilder().meta("old").sat("ZQ7KC", Block(kP)).raw({0xC0, 0x09, 'n', 'e', 'w'}).bytes(),
       {LineFor("old", kP)}, {"QB-2B (ZQ7KC)"}},
      {"SatelliteShownWithoutBlock", KissLogBuilder().meta("s").sat("ZQ7KC", {1, 2, 3}).bytes(), {},
       {"QB-2B (ZQ7KC)"}},
      {"SsidTwoIsNotExamined", KissLogBuilder().meta("s").sat("ZQ7KC", Block(kP), 2).bytes(), {}, {}},
      {"OtherCallChangesNothing", KissLogBuilder().meta("s").sat("DL1ABC", Block(kP)).sat("ZQ7KF", Block(kP)).bytes(),
       {}, {}},
      {"BlanksAroundTheCallAreTrimmed", KissLogBuilder().meta("s").sat(" ZQ7KB", Block(kP)).bytes(), {LineFor("s", kP)},
       {"QB-2A (ZQ7KB)"}},
      {"LowBitOfTheCallBytesIsShiftedOut", KissLogBuilder().meta("s").frame(lowBits).bytes(), {LineFor("s", kP)},
       {"QB-2D (ZQ7KE)"}},
      {"CallSignIsCaseSensitive", KissLogBuilder().meta("s").sat("zq7kc", Block(kP)).bytes(), {}, {}},
      {"Byte23Hex35Rejected", KissLogBuilder().meta("s").sat("ZQ7KB", Block(With(kP, 23, 0x35))).bytes(), {},
       {"QB-2A (ZQ7KB)"}},
      {"Byte37Hex16Rejected", KissLogBuilder().meta("s").sat("ZQ7KB", Block(With(kP, 37, 0x16))).bytes(), {},
       {"QB-2A (ZQ7KB)"}},
      {"Byte40Hex01Rejected", KissLogBuilder().meta("s").sat("ZQ7KB", Block(With(kP, 40, 0x01))).bytes(), {},
       {"QB-2A (ZQ7KB)"}},
      {"Only39BytesRejected", KissLogBuilder().meta("s").sat("ZQ7KB", only39).bytes(), {}, {"QB-2A (ZQ7KB)"}},
      {"SyncOfFourRejected", KissLogBuilder().meta("s").sat("ZQ7KB", sync4).bytes(), {}, {"QB-2A (ZQ7KB)"}},
      {"SyncOfFiveAccepted", KissLogBuilder().meta("s").sat("ZQ7KB", sync5).bytes(), {LineFor("s", kP)},
       {"QB-2A (ZQ7KB)"}},
      {"TwoBlocksInOneFrame", KissLogBuilder().meta("s").sat("ZQ7KB", twoBlocks).bytes(),
       {LineFor("s", kP), LineFor("s", With(kP, 1, 0x99))}, {"QB-2A (ZQ7KB)"}},
      {"PayloadWithAaPairIsCut",
       KissLogBuilder().meta("s").sat("ZQ7KB", Block(With(With(kP, 10, 0xAA), 11, 0xAA))).bytes(), {},
       {"QB-2A (ZQ7KB)"}},
      {"StampIsPerLoadFieldZero",
       KissLogBuilder().meta("2015-11-19 12:00:00 X;1;2").sat("ZQ7KB", Block(kP)).meta("").sat("ZQ7KB", Block(kP)).bytes(),
       {LineFor("2015-11-19 12:00:00 X", kP), LineFor("", kP)}, {"QB-2A (ZQ7KB)", "QB-2A (ZQ7KB)"}},
  };
}

TEST(KissReader, CandidateLinesTable) {
  for (const LineCase& c : LineCases()) {
    SCOPED_TRACE(c.name);
    LoadOutcome out = LoadFresh(c.log);
    // Every case loads successfully, including logs with nothing decodable.
    EXPECT_TRUE(out.result.ok) << out.result.reason;
    EXPECT_EQ(out.lines, c.lines);
    EXPECT_EQ(out.view.satellites, c.satellites);
    // Each load clears the view and reports busy exactly once, whatever the log holds.
    EXPECT_EQ(out.view.clears, 1);
    EXPECT_EQ(out.view.busy, 1);
    // Label5 is set once per examined frame, to the running total.
    EXPECT_EQ(out.view.counts.size(), c.satellites.size());
    if (!out.view.counts.empty()) {
      EXPECT_EQ(out.view.counts.back(), static_cast<std::int64_t>(c.lines.size()));
    }
  }
}

TEST(KissReader, EmptyFrameIsJudgedByLeftoverSourceBytes) {
  // Three FENDs after a satellite frame: an empty frame (examined, since
  // positions 9..15 still hold ZQ7KC) and then the next frame is dropped.
  Bytes log = KissLogBuilder().meta("s").sat("ZQ7KC", {1}).raw({0xC0, 0xC0}).bytes();
  Bytes next = KissLogBuilder().sat("ZQ7KC", Block(kP)).bytes();
  log.insert(log.end(), next.begin() + 1, next.end());  // shares the FEND: dropped
  LoadOutcome out = LoadFresh(log);
  EXPECT_TRUE(out.lines.empty());
  // Both the ZQ7KC frame and the empty frame after it are reported, because the call is still in
  // the buffer. Neither holds a block, so the running count stays 0.
  EXPECT_EQ(out.view.satellites, (std::vector<std::string>{"QB-2B (ZQ7KC)", "QB-2B (ZQ7KC)"}));
  EXPECT_EQ(out.view.counts, (std::vector<std::int64_t>{0, 0}));
}

TEST(KissReader, FrameBufferSurvivesLoads) {
  DecodingState state;
  // This load leaves ZQ7KD at buffer positions 9 to 15 of the shared state.
  Load(KissLogBuilder().sat("ZQ7KD", {1}).bytes(), state);
  // A frame of one data byte: positions 9..15 still hold ZQ7KD from the last load.
  LoadOutcome out = Load(KissLogBuilder().frame({0x00}).bytes(), state);
  EXPECT_EQ(out.view.satellites, (std::vector<std::string>{"QB-2C (ZQ7KD)"}));
}

TEST(KissReader, LongFrames) {
  Bytes info = Block(kP);
  info.resize(600 - 17, 0x55);
  const Bytes longFrame = Ax25Frame("ZQ7KB", 0, info);  // 600 positions with the closing FEND
  {
    SCOPED_TRACE("after a metadata record only 512 positions count");
    LoadOutcome out = LoadFresh(KissLogBuilder().meta("s").frame(longFrame).sat("ZQ7KB", Block(kP)).bytes());
    EXPECT_TRUE(out.result.ok);
    // The long frame's block sits at its start, within the first 512 positions, so it gives one
    // line, and the following frame gives another.
    EXPECT_EQ(out.lines, (std::vector<std::string>{LineFor("s", kP), LineFor("s", kP)}));
  }
  {
    SCOPED_TRACE("block cut at position 512 is not accepted");
    // 17 + 475 = 492 positions come before the block, so its 40 bytes would run to position 532,
    // beyond 512.
    Bytes late(512 - 17 - 20, 0x55);
    Bytes lateInfo = Concat({late, Block(kP)});
    LoadOutcome out = LoadFresh(KissLogBuilder().meta("s").sat("ZQ7KB", lateInfo).bytes());
    EXPECT_TRUE(out.result.ok);
    EXPECT_TRUE(out.lines.empty());
  }
  {
    SCOPED_TRACE("before any metadata record the load fails");
    DecodingState state;
    // The state is kept so the test can see what the failed load left in it.
    LoadOutcome out = Load(KissLogBuilder().sat("ZQ7KB", Block(kP)).frame(longFrame).sat("ZQ7KB", Block(kP)).bytes(), state);
    EXPECT_FALSE(out.result.ok);
    EXPECT_EQ(out.result.reason, "a frame longer than 512 positions before the first metadata record");
    // Lines appended before the failure stay, but the load decodes nothing.
    EXPECT_EQ(state.candidateLines.count, 1);
    EXPECT_EQ(state.recordCount, 0);
  }
  {
    SCOPED_TRACE("endless escapes after a metadata record do not hang or grow");
    Bytes log = KissLogBuilder().meta("s").bytes();
    log.push_back(FEND);
    log.insert(log.end(), 100000, FESC);
    log.push_back(FEND);
    Bytes tail = KissLogBuilder().sat("ZQ7KB", Block(kP)).bytes();
    log.insert(log.end(), tail.begin(), tail.end());
    LoadOutcome out = LoadFresh(log);
    EXPECT_TRUE(out.result.ok);
    // The pending escape from the long frame turns nothing into trouble:
    // the next frame's bytes hold no TFEND/TFESC.
    EXPECT_EQ(out.lines.size(), 1u);
  }
  {
    SCOPED_TRACE("endless escapes before a metadata record fail the load");
    Bytes log = {FEND};
    log.insert(log.end(), 40000, FESC);
    LoadOutcome out = LoadFresh(log);
    EXPECT_FALSE(out.result.ok);
    EXPECT_EQ(out.result.reason, "a frame longer than 32767 positions before the first metadata record");
  }
}

TEST(KissReader, MalformedEscapes) {
  // FESC then a plain byte: the byte goes one position further on; the FESC's
  // position keeps the old buffer byte; the next TFEND of the load is
  // translated and written over the position before it.
  DecodingState state;
  // A first load of a 30-byte frame fills positions 1 to 30 with 0x11. Any position the next load
  // never writes therefore shows 0x11.
  Load(KissLogBuilder().frame(Bytes(30, 0x11)).bytes(), state);
  Bytes log = {FEND, 0x42, FESC, 0x43, TFEND, FEND};
  LoadOutcome out = Load(log, state);
  EXPECT_TRUE(out.result.ok);
  const FrameBuffer& fb = state.frameBuffer;
  EXPECT_EQ(fb[1], 0x42);
  EXPECT_EQ(fb[2], 0x11);  // never written
  EXPECT_EQ(fb[3], 0xC0);  // 0x43 overwritten by the translated TFEND
  EXPECT_EQ(fb[4], 0xC0);  // closing FEND

  {
    SCOPED_TRACE("a pending escape carried into the next frame fails a strict load at position 0");
    // The frame 0x01 FESC closes with the escape still pending. The frame after the next FEND pair
    // starts with TFEND, which is translated and written to position 0, so the load fails before
    // any metadata record.
    LoadOutcome bad = LoadFresh({FEND, 0x01, FESC, FEND, FEND, TFEND, 0x01, FEND});
    EXPECT_FALSE(bad.result.ok);
    EXPECT_EQ(bad.result.reason, "an escape at the start of a frame before the first metadata record");
  }
  {
    SCOPED_TRACE("in skip mode the position-0 write is skipped and the next byte goes to position 1");
    DecodingState s2;
    Bytes log2 = KissLogBuilder().meta("s").bytes();
    Bytes rest = {FEND, 0x01, FESC, FEND, FEND, TFEND, 0x07, FEND};
    log2.insert(log2.end(), rest.begin(), rest.end());
    LoadOutcome ok = Load(log2, s2);
    EXPECT_TRUE(ok.result.ok);
    // The 0x07 takes position 1 and the closing FEND position 2.
    EXPECT_EQ(s2.frameBuffer[1], 0x07);
    EXPECT_EQ(s2.frameBuffer[2], 0xC0);
  }
}

TEST(KissReader, EscapePendingIsResetByEachLoad) {
  DecodingState state;
  Load({FEND, 0x09, FESC, FEND}, state);  // ends with an escape pending
  // A fresh load starts with no escape pending: TFEND is a plain data byte.
  LoadOutcome out = Load({FEND, TFEND, FEND}, state);
  EXPECT_TRUE(out.result.ok);
  EXPECT_EQ(state.frameBuffer[1], TFEND);
}

// A ByteSource whose first Read hands over up to size bytes of the given log. Every later Read
// sets an error text and returns 0 bytes.
class FailingSource : public ByteSource {
 public:
  explicit FailingSource(Bytes first) : first_(std::move(first)) {}
  std::size_t Read(std::uint8_t* out, std::size_t size, std::string& error) override {
    if (!done_) {
      done_ = true;
      std::size_t n = std::min(size, first_.size());
      std::copy_n(first_.begin(), n, out);
      return n;
    }
    error = "cannot be read: Input/output error";
    return 0;
  }

 private:
  Bytes first_;
  bool done_ = false;
};

TEST(KissReader, ReadErrors) {
  {
    SCOPED_TRACE("strict: the read error ends the load");
    DecodingState state;
    RecordingView view;
    // No metadata record precedes the block, so the load is strict and the read error fails it.
    FailingSource src(KissLogBuilder().sat("ZQ7KB", Block(kP)).bytes());
    LoadResult r = LoadKissSource(state, src, view);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "cannot be read: Input/output error");
  }
  {
    SCOPED_TRACE("skip: reading ends as at the end of the file, and what was read is decoded");
    DecodingState state;
    RecordingView view;
    FailingSource src(KissLogBuilder().meta("s").sat("ZQ7KB", Block(kP)).bytes());
    // The metadata record comes first, so the load runs in skip mode. The log is built again here
    // only to know how many bytes were read before the error.
    const Bytes log = KissLogBuilder().meta("s").sat("ZQ7KB", Block(kP)).bytes();
    LoadResult r = LoadKissSource(state, src, view);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(state.recordCount, 1);
    // ... and the error is told, with how far reading got.
    EXPECT_EQ(r.readError, "cannot be read after " + std::to_string(log.size()) + " bytes: Input/output error");
  }
}

TEST(KissReader, FileErrorsNameTheReason) {
  DecodingState state;
  RecordingView view;
  const auto dir = std::filesystem::temp_directory_path();
  LoadResult missing = LoadKissFile(state, (dir / "qb2-no-such-file.kss").string(), view);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.reason, "cannot be opened: No such file or directory");
  LoadResult folder = LoadKissFile(state, dir.string(), view);
  EXPECT_FALSE(folder.ok);
  EXPECT_EQ(folder.reason, "cannot be read: it is a folder");
  // The window was told a load started, even though the file never opened.
  EXPECT_EQ(view.clears, 2);
  EXPECT_EQ(view.busy, 2);
}

TEST(KissReader, LoadsFromFileAcrossChunks) {
  // Bigger than one read chunk, so frames straddle chunk boundaries.
  KissLogBuilder b;
  b.meta("2015-11-19 10:00:00 X;1");
  int blocks = 0;
  // Grows the log to at least 3 << 20 bytes. Each round adds a ZQ7KE block whose byte 1 cycles
  // through 0 to 99, plus a DL1ABC frame of 200 0xC0 bytes that the builder escapes and that,
  // being another call, yields nothing.
  while (b.bytes().size() < (3u << 20)) {
    b.sat("ZQ7KE", Block(With(kP, 1, static_cast<std::uint8_t>(blocks % 100))));
    b.sat("DL1ABC", Bytes(200, 0xC0));
    ++blocks;
  }
  const auto path = std::filesystem::temp_directory_path() / "qb2-chunks.kss";
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.bytes().data()), static_cast<std::streamsize>(b.bytes().size()));
  }
  DecodingState state;
  RecordingView view;
  LoadResult r = LoadKissFile(state, path.string(), view);
  std::filesystem::remove(path);
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(r.linesAppended, blocks);
  EXPECT_EQ(state.candidateLines.count, blocks);
  // The table holds at most 2000 records. Every block still gives a candidate line, and the blocks
  // past the cap are counted as dropped.
  EXPECT_EQ(state.recordCount, std::min(blocks, 2000));
  EXPECT_EQ(r.linesDroppedAtCap, std::max(0, blocks - 2000));
  // satellitesSeen is a bit mask, and only bit 3 is set, matching ZQ7KE, the fourth of the calls
  // ZQ7KB to ZQ7KE.
  EXPECT_EQ(r.satellitesSeen, 0b1000);
  EXPECT_EQ(state.recordTable[7].Values[1], 6 * 3.3 / 255 * 6);
}

// Everything a load leaves behind that a user or a later load can see.
struct Snapshot {
  bool ok = true;
  std::string reason;
  std::int64_t bytesRead = 0;
  std::int64_t framesExamined = 0;
  std::int64_t linesAppended = 0;
  std::int64_t recordsAdded = 0;
  std::int64_t linesDroppedAtCap = 0;
  int satellitesSeen = 0;
  std::vector<std::string> lines;
  std::int64_t lineCount = 0;
  int recordCount = 0;
  std::vector<std::string> stamps;
  std::vector<std::string> rawLines;
  std::vector<std::array<double, kChannelCount>> values;
  std::vector<std::uint8_t> frameBuffer;
  std::vector<std::string> satellites;
  std::vector<std::int64_t> counts;
  // Defaulted equality compares every field, so one == tells whether two loads agree on all of
  // them.
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// bytesRead is copied only when withBytes is true. Both callers pass r.ok, so a failed load leaves
// it at 0 and its byte count is not compared, since a chunked load stops feeding at the first
// failing Feed.
Snapshot Take(const LoadResult& r, const DecodingState& state, const RecordingView& view, bool withBytes) {
  Snapshot s;
  s.ok = r.ok;
  s.reason = r.reason;
  if (withBytes) s.bytesRead = r.bytesRead;
  s.framesExamined = r.framesExamined;
  s.linesAppended = r.linesAppended;
  s.recordsAdded = r.recordsAdded;
  s.linesDroppedAtCap = r.linesDroppedAtCap;
  s.satellitesSeen = r.satellitesSeen;
  s.lines = state.candidateLines.lines;
  s.lineCount = state.candidateLines.count;
  s.recordCount = state.recordCount;
  // Record slots are numbered from 1 to recordCount.
  for (int i = 1; i <= state.recordCount; ++i) {
    s.stamps.push_back(state.recordTable[i].Stamp);
    s.rawLines.push_back(state.recordTable[i].RawLine);
    s.values.push_back(state.recordTable[i].Values);
  }
  // Copies buffer positions 1 to kFrameBufferLast, because stale bytes there are part of what a
  // later load sees.
  s.frameBuffer.assign(state.frameBuffer.Data() + 1, state.frameBuffer.Data() + 1 + kFrameBufferLast);
  s.satellites = view.satellites;
  s.counts = view.counts;
  return s;
}

Snapshot WholeLoad(const Bytes& log) {
  auto state = std::make_unique<DecodingState>();
  RecordingView view;
  const LoadResult r = LoadKissBytes(*state, log, view);
  return Take(r, *state, view, r.ok);
}

// Chunk sizes from 1 byte to 64 KiB, small ones often, so that every kind of
// byte (escape, FEND, call, sync) lands on a chunk boundary somewhere.
Snapshot ChunkedLoad(const Bytes& log, std::mt19937& rng, DecodeTiming timing) {
  auto state = std::make_unique<DecodingState>();
  RecordingView view;
  KissReader reader(*state, view, timing);
  std::size_t i = 0;
  while (i < log.size()) {
    const std::size_t limits[] = {8, 600, 64 * 1024};
    // The chunk size is 1 plus a random value below a limit chosen from 8, 600 and 65536, cut to
    // the bytes left. For example, a draw of 611 with limit 600 gives 1 + 11 = 12 bytes.
    const std::size_t n = std::min<std::size_t>(log.size() - i, 1 + rng() % limits[rng() % 3]);
    // A false Feed ends feeding, and Finish then gives the load's result.
    if (!reader.Feed({log.data() + i, n})) break;
    i += n;
  }
  const LoadResult r = reader.Finish();
  return Take(r, *state, view, r.ok);
}

Bytes ReadAllBytes(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(KissReader, AnyChunkingGivesTheWholeLoad) {
  std::vector<std::pair<std::string, Bytes>> logs;
  for (const LineCase& c : LineCases()) logs.emplace_back(c.name, c.log);
  // A 700-byte frame body, longer than the 512 positions that count after a metadata record.
  Bytes longFrame = Ax25Frame("ZQ7KB", 0, Bytes(700, 0x55));
  logs.emplace_back("LongFrameBeforeMetaFails", KissLogBuilder().sat("ZQ7KB", Block(kP)).frame(longFrame).bytes());
  logs.emplace_back("LongFrameAfterMeta", KissLogBuilder().meta("s").frame(longFrame).sat("ZQ7KB", Block(kP)).bytes());
  logs.emplace_back("PendingEscapeAcrossFrames",
                    Concat({KissLogBuilder().meta("s").bytes(), {FEND, 0x01, FESC, FEND, FEND, TFEND, 0x07, FEND}}));
  // Each buffer position keeps the byte of the newest frame that reached it,
  // however the frames were read: longer, shorter and tiny frames in turn.
  KissLogBuilder stale;
  stale.meta("s");
  for (const std::size_t size : {300, 120, 40, 3, 9, 200, 17, 1, 510, 60}) {
    stale.frame(Ax25Frame("ZQ7KC", 0, Bytes(size, static_cast<std::uint8_t>(size))));
    // After each satellite frame comes a frame of just 0x00 and the size byte. It writes only the
    // first positions and leaves the rest of the earlier frame in the buffer.
    stale.raw({FEND, 0x00, static_cast<std::uint8_t>(size), FEND});
  }
  logs.emplace_back("ShorterFramesLeaveStaleBytes", stale.bytes());
  // QB2_SAMPLE_PASS names a sample log file supplied to the build.
  logs.emplace_back("SamplePass", ReadAllBytes(QB2_SAMPLE_PASS));
  Bytes pass;
  tools::PassOptions options;
  options.seed = 7;
  options.targetBytes = 1 << 20;  // past the 2000-record cap
  tools::GeneratePass(options, [&pass](const std::uint8_t* d, std::size_t n) { pass.insert(pass.end(), d, d + n); });
  logs.emplace_back("PastTheCap", pass);

  // A fixed seed makes the chunk sizes, and so any failure, repeat from run to run.
  std::mt19937 rng(20261213);
  for (const auto& [name, log] : logs) {
    SCOPED_TRACE(name);
    const Snapshot whole = WholeLoad(log);
    for (int round = 0; round < 3; ++round) {
      // Three random chunkings of each log must match the whole load in every field.
      EXPECT_TRUE(ChunkedLoad(log, rng, DecodeTiming::AtEnd) == whole) << "round " << round;
    }
    // Decoding each block at once gives the same table, where nothing failed
    // and the table did not fill.
    if (whole.ok && whole.linesDroppedAtCap == 0) {
      EXPECT_TRUE(ChunkedLoad(log, rng, DecodeTiming::AtOnce) == whole);
    }
  }
}

TEST(KissReader, DecodingAtOnceKeepsTheNewest2000) {
  KissLogBuilder b;
  b.meta("s");
  // 2003 blocks that differ in payload byte 11, which takes i % 256.
  for (int i = 0; i < 2003; ++i) b.sat("ZQ7KB", Block(With(kP, 11, static_cast<std::uint8_t>(i % 256))));
  auto state = std::make_unique<DecodingState>();
  RecordingView view;
  KissReader reader(*state, view, DecodeTiming::AtOnce);
  reader.Feed(b.bytes());
  const LoadResult r = reader.Finish();
  EXPECT_EQ(state->recordCount, 2000);
  // Decoding at once keeps the table full by letting the oldest records leave: three leave and
  // none are dropped at the cap.
  EXPECT_EQ(r.recordsLeft, 3);
  EXPECT_EQ(r.linesDroppedAtCap, 0);
  // Blocks 3..2002 are left, oldest first.
  EXPECT_EQ(state->recordTable[1].Values[12], 3);
  // Payload byte 11 shows up as Values[12], so record 2000 holds 2002 % 256 = 210.
  EXPECT_EQ(state->recordTable[2000].Values[12], 2002 % 256);
}

// A full table takes every further block in order while the oldest record
// leaves, however often it has turned over: its CSV is that of a file holding
// only the newest 2000 blocks. A new Open then sees the slots past its count
// as they were left, in that order.
TEST(KissReader, FullTableTakesFurtherRecordsInOrder) {
  // Each block gets its own stamp, and payload bytes 11 and 13 carry i % 256 and i / 256. Blocks
  // up to 65535 are thus told apart; block 6537 gives 137 and 25.
  auto block = [](int i) {
    KissLogBuilder b;
    b.meta("2015-11-19 block " + std::to_string(i));
    b.sat("ZQ7KB", Block(With(With(kP, 11, static_cast<std::uint8_t>(i % 256)), 13, static_cast<std::uint8_t>(i / 256))));
    return b.bytes();
  };
  const CatalogueTexts texts;
  // Block counts just past one table, just under two tables, exactly two tables, and several
  // turnovers.
  for (const int blocks : {2001, 3999, 4000, 6537}) {
    SCOPED_TRACE(blocks);
    Bytes all;
    Bytes newest;
    for (int i = 0; i < blocks; ++i) {
      const Bytes one = block(i);
      all.insert(all.end(), one.begin(), one.end());
      // newest holds only the last kRecordTableSize blocks, for the comparison load.
      if (i >= blocks - kRecordTableSize) newest.insert(newest.end(), one.begin(), one.end());
    }
    auto live = std::make_unique<DecodingState>();
    RecordingView view;
    KissReader reader(*live, view, DecodeTiming::AtOnce);
    for (std::size_t i = 0; i < all.size(); i += 4096) {
      reader.Feed({all.data() + i, std::min<std::size_t>(4096, all.size() - i)});
    }
    // recordsLeft counts the oldest records pushed out, blocks - 2000.
    EXPECT_EQ(reader.Finish().recordsLeft, blocks - kRecordTableSize);
    auto file = std::make_unique<DecodingState>();
    ASSERT_TRUE(LoadKissBytes(*file, newest, view).ok);
    ASSERT_EQ(live->recordCount, kRecordTableSize);
    EXPECT_EQ(live->recordTable[1].Stamp, "2015-11-19 block " + std::to_string(blocks - kRecordTableSize));
    EXPECT_TRUE(CsvText(texts.captions, live->recordTable, kRecordTableSize, ".") ==
                CsvText(texts.captions, file->recordTable, kRecordTableSize, "."));

    // After StartOpen the three new blocks take slots 1 to 3. Slot 4 still shows the record that
    // was fourth oldest, block blocks - 2000 + 3.
    StartOpen(*live);
    StartOpen(*file);
    // Negative numbers give stamps that no earlier block used.
    const Bytes three = Concat({block(-1), block(-2), block(-3)});
    ASSERT_TRUE(LoadKissBytes(*live, three, view).ok);
    ASSERT_TRUE(LoadKissBytes(*file, three, view).ok);
    EXPECT_EQ(live->recordTable[4].Stamp, "2015-11-19 block " + std::to_string(blocks - kRecordTableSize + 3));
    EXPECT_TRUE(CsvText(texts.captions, live->recordTable, kRecordTableSize, ".") ==
                CsvText(texts.captions, file->recordTable, kRecordTableSize, "."));
  }
}

TEST(KissReader, BinaryReceptionTimes) {
  struct Case {
    const char* name;
    Bytes record;  // content after the type byte
    std::string stamp;
  };
  // Exactly eight bytes beginning with two zero bytes are read as a reception time and formatted.
  // A time past 9999-12-31 23:59:59, any other length, or other leading bytes fall back to text,
  // which ends at the first semicolon.
  const std::vector<Case> cases = {
      {"EscapedC0Inside", {0x00, 0x00, 0x01, 0xA2, 0x65, 0xC0, 0x05, 0x37}, "2026-12-11 15:36:52 UTC"},
      {"SemicolonsInside", {0x00, 0x00, 0x01, 0x3B, 0x20, 0x3B, 0x03, 0xE7}, "2012-11-20 23:50:36 UTC"},
      {"BlankInside", {0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x03, 0xE7}, "1974-05-10 17:29:14 UTC"},
      {"MillisecondsDropped", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xE7}, "1970-01-01 00:00:00 UTC"},
      {"LastSecondOfYear9999", {0x00, 0x00, 0xE6, 0x77, 0xD2, 0x1F, 0xDB, 0xFF}, "9999-12-31 23:59:59 UTC"},
      {"PastYear9999IsText", {0x00, 0x00, 0xE6, 0x77, 0xD2, 0x1F, 0xDC, 0x00},
       std::string("\0\0\xE6\x77\xD2\x1F\xDC\0", 8)},
      {"SevenBytesAreText", {0x00, 0x00, 0x01, 0xA2, 0x3B, 0xC0, 0x05}, std::string("\0\0\x01\xA2", 4)},
      {"NineBytesAreText", {0x00, 0x00, 0x01, 0xA2, 0x65, 0xC0, 0x05, 0x37, 0x00},
       std::string("\0\0\x01\xA2\x65\xC0\x05\x37\0", 9)},
      {"EightBytesNotNulLedAreText", {'2', '0', '2', '6', ';', 'x', 'y', 'z'}, "2026"},
  };
  // Each case sends a metadata frame made of the type byte and the record, then one block, and
  // checks the stamp on that block's line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes meta = {kMetadataType};
    meta.insert(meta.end(), c.record.begin(), c.record.end());
    LoadOutcome out = LoadFresh(KissLogBuilder().frame(meta).sat("ZQ7KC", Block(kP)).bytes());
    ASSERT_TRUE(out.result.ok) << out.result.reason;
    EXPECT_EQ(out.lines, (std::vector<std::string>{LineFor(c.stamp, kP)}));
  }
}

TEST(KissReader, TextAndBinaryStampsAcrossTwoFiles) {
  auto state = std::make_unique<DecodingState>();
  RecordingView view;
  // StartOpen runs once, so both loads below add to the same table.
  StartOpen(*state);
  Bytes binary = {kMetadataType, 0x00, 0x00, 0x01, 0xA2, 0x65, 0xC0, 0x05, 0x37};
  ASSERT_TRUE(LoadKissBytes(*state, KissLogBuilder()
                                        .meta("2015-11-19 12:34:56 UTC;145.87")
                                        .sat("ZQ7KB", Block(kP))
                                        .frame(binary)
                                        .sat("ZQ7KC", Block(kP))
                                        .bytes(),
                            view)
                  .ok);
  // The second load sets its own stamps: its ZQ7KD block follows the binary record and its ZQ7KE
  // block follows the text record x.
  ASSERT_TRUE(LoadKissBytes(*state, KissLogBuilder().frame(binary).sat("ZQ7KD", Block(kP)).meta("x").sat(
                                        "ZQ7KE", Block(kP)).bytes(),
                            view)
                  .ok);
  // Records from both loads stay in the table, numbered on from 1.
  ASSERT_EQ(state->recordCount, 4);
  EXPECT_EQ(state->recordTable[1].Stamp, "2015-11-19 12:34:56 UTC");
  EXPECT_EQ(state->recordTable[2].Stamp, "2026-12-11 15:36:52 UTC");
  EXPECT_EQ(state->recordTable[3].Stamp, "2026-12-11 15:36:52 UTC");
  EXPECT_EQ(state->recordTable[4].Stamp, "x");
}

}  // namespace
}  // namespace qb2
