/*
 * Tests FrameSplitter, which cuts a byte stream into frames bounded by 0xC0 (FEND) bytes and hands
 * each frame to the handler given to Feed, with its FENDs and escapes unchanged. Each table case
 * is fed whole and also in chunks of 1, 3 and 1000 bytes, and every chunking must give the same
 * frames and counters. This checks the state the splitter carries from one Feed call to the next.
 * ConnectionLost closes the stream, and the counters are read after it. Other tests cover long
 * runs with no FEND, a handler that stops the feed, and random chunkings compared against one
 * whole feed.
 */
#include "station/frame_splitter.h"

#include <gtest/gtest.h>

#include <random>

namespace qb2 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Holds what SplitAll reads from one splitter: the frames it handed out, and three counters taken
// after the connection ends.
struct Split {
  std::vector<Bytes> frames;
  std::int64_t outside = 0;
  std::int64_t cutOff = 0;
  std::int64_t tooLong = 0;
};

// Feeds `in` in chunks of `chunk` bytes (0: whole), then ends the connection.
Split SplitAll(const Bytes& in, std::size_t chunk) {
  FrameSplitter s;
  Split out;
  // A chunk of 0 means one step as long as the input. For empty input the step is 1, and the loop
  // runs zero times.
  const std::size_t step = chunk == 0 ? std::max<std::size_t>(in.size(), 1) : chunk;
  for (std::size_t i = 0; i < in.size(); i += step) {
    // The last piece may be shorter. For example, 7 bytes in chunks of 3 are fed as 3, 3 and 1.
    const std::size_t n = std::min(step, in.size() - i);
    // The handler returns true, so every frame in the chunk is delivered.
    s.Feed({in.data() + i, n}, [&](std::span<const std::uint8_t> f) {
      out.frames.emplace_back(f.begin(), f.end());
      return true;
    });
  }
  // ConnectionLost comes before the counters are read. A frame still open at the end counts as cut
  // off, so the "cut off" case expects cutOff 1.
  s.ConnectionLost();
  out.outside = s.BytesOutsideFrames();
  out.cutOff = s.FramesCutOff();
  out.tooLong = s.FramesTooLong();
  return out;
}

Bytes Long(std::size_t n, std::uint8_t fill = 0x41) { return Bytes(n, fill); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(FrameSplitterTest, Cases) {
  // With its two FENDs, maxBody makes a frame of exactly kMaxFrameBytes bytes. overBody is one
  // byte more.
  const Bytes maxBody = Long(kMaxFrameBytes - 2);
  const Bytes overBody = Long(kMaxFrameBytes - 1);
  struct Case {
    const char* name;
    Bytes in;
    std::vector<Bytes> frames;
    std::int64_t outside, cutOff, tooLong;
  } cases[] = {
      {"two FENDs between frames", {0xC0, 1, 2, 0xC0, 0xC0, 3, 0xC0}, {{0xC0, 1, 2, 0xC0}, {0xC0, 3, 0xC0}}, 0, 0, 0},
      {"escapes are passed on as sent",
       {0xC0, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0xDB, 0xC0},
       {{0xC0, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0xDB, 0xC0}},
       0, 0, 0},
      {"bytes before the first FEND and between frames are left out",
       {7, 8, 0xC0, 1, 0xC0, 9, 0xC0, 2, 0xC0},
       {{0xC0, 1, 0xC0}, {0xC0, 2, 0xC0}},
       3, 0, 0},
      {"FENDs in a row open one frame, never an empty one", {0xC0, 0xC0, 0xC0, 5, 0xC0, 0xC0}, {{0xC0, 5, 0xC0}}, 0, 0, 0},
      {"a frame cut off by the end of the connection", {0xC0, 1, 0xC0, 0xC0, 2, 3}, {{0xC0, 1, 0xC0}}, 0, 1, 0},
      {"a frame of the largest size is kept", Cat({{0xC0}, maxBody, {0xC0}}), {Cat({{0xC0}, maxBody, {0xC0}})}, 0, 0, 0},
      {"a longer one is dropped to its closing FEND, the next is kept",
       Cat({{0xC0}, overBody, Long(5000), {0xC0, 0xC0, 4, 0xC0}}),
       {{0xC0, 4, 0xC0}},
       0, 0, 1},
      {"nothing at all", {}, {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Chunks of 1 and 3 bytes separate FENDs and escape pairs from their neighbours. A chunk of
    // 1000 splits the long cases.
    for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      const Split s = SplitAll(c.in, chunk);
      EXPECT_EQ(s.frames, c.frames);
      EXPECT_EQ(s.outside, c.outside);
      EXPECT_EQ(s.cutOff, c.cutOff);
      EXPECT_EQ(s.tooLong, c.tooLong);
    }
  }
}

// A TNC that closes one frame and opens the next with a single FEND: the bytes
// after the closing FEND up to the next FEND are dropped as the reader drops
// them, and counted as frames apart from stray bytes.
TEST(FrameSplitterTest, FramesAfterASharedFendAreCountedApart) {
  // largest is the longest stretch after a shared FEND that still counts as a frame. larger is
  // counted only as stray bytes.
  const Bytes largest = Long(kMaxFrameBytes - 2);
  const Bytes larger = Long(kMaxFrameBytes - 1);
  struct Case {
    const char* name;
    Bytes in;
    std::vector<Bytes> frames;
    std::int64_t shared, sharedBytes, outside, tooLong;
  } cases[] = {
      {"every frame shares its FENDs: every other one is kept",
       {0xC0, 1, 0xC0, 2, 2, 0xC0, 3, 0xC0, 4, 0xC0},
       {{0xC0, 1, 0xC0}, {0xC0, 3, 0xC0}},
       2, 3, 3, 0},
      {"stray bytes before the first FEND, after FENDs in a row, and cut off by the end",
       {7, 8, 0xC0, 0xC0, 1, 0xC0, 0xC0, 2, 0xC0, 9, 9},
       {{0xC0, 1, 0xC0}, {0xC0, 2, 0xC0}},
       0, 0, 4, 0},
      {"a stretch of a frame's largest size", Cat({{0xC0, 1, 0xC0}, largest, {0xC0}}), {{0xC0, 1, 0xC0}}, 1,
       static_cast<std::int64_t>(largest.size()), static_cast<std::int64_t>(largest.size()), 0},
      {"a longer stretch is stray bytes", Cat({{0xC0, 1, 0xC0}, larger, {0xC0}}), {{0xC0, 1, 0xC0}}, 0, 0,
       static_cast<std::int64_t>(larger.size()), 0},
      {"after a frame too long", Cat({{0xC0}, larger, {0xC0, 5, 5, 0xC0, 6, 0xC0}}), {{0xC0, 6, 0xC0}}, 1, 2, 2, 1},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      FrameSplitter s;
      std::vector<Bytes> frames;
      // This is the same chunking as SplitAll, repeated here because this test reads counters that
      // Split does not collect.
      const std::size_t step = chunk == 0 ? c.in.size() : chunk;
      for (std::size_t i = 0; i < c.in.size(); i += step) {
        s.Feed({c.in.data() + i, std::min(step, c.in.size() - i)}, [&](std::span<const std::uint8_t> f) {
          frames.emplace_back(f.begin(), f.end());
          return true;
        });
      }
      s.ConnectionLost();
      EXPECT_EQ(frames, c.frames);
      // In the first case, the bytes 2, 2 after frame {C0,1,C0} form one stretch of 2 bytes, and
      // byte 4 forms another of 1. That gives 2 frames and 3 bytes, which are also counted in
      // BytesOutsideFrames.
      EXPECT_EQ(s.FramesAfterSharedFend(), c.shared);
      EXPECT_EQ(s.BytesOfFramesAfterSharedFend(), c.sharedBytes);
      EXPECT_EQ(s.BytesOutsideFrames(), c.outside);
      EXPECT_EQ(s.FramesTooLong(), c.tooLong);
    }
  }
  // A new connection begins between frames: its first bytes are stray.
  FrameSplitter s;
  // After a frame and ConnectionLost, the splitter stands between frames. Byte 2 at the start of
  // the next feed is therefore stray, not a frame after a shared FEND.
  s.Feed(Bytes{0xC0, 1, 0xC0}, [](auto) { return true; });
  s.ConnectionLost();
  s.Feed(Bytes{2, 0xC0, 3, 0xC0}, [](auto) { return true; });
  EXPECT_EQ(s.FramesAfterSharedFend(), 0);
  EXPECT_EQ(s.BytesOutsideFrames(), 1);
}

TEST(FrameSplitterTest, ManyMegabytesWithoutFendAreCountedNotKept) {
  FrameSplitter s;
  // 1 MiB with no FEND, fed ten times, is expected to give exactly 10 << 20 bytes outside frames.
  const Bytes junk(1 << 20, 0x55);
  for (int i = 0; i < 10; ++i) s.Feed(junk, [](auto) { return true; });
  EXPECT_EQ(s.BytesOutsideFrames(), 10 << 20);
  // The same inside an endless frame.
  std::vector<Bytes> frames;
  auto keep = [&](std::span<const std::uint8_t> f) {
    frames.emplace_back(f.begin(), f.end());
    return true;
  };
  // This FEND opens a frame that grows past kMaxFrameBytes and is counted once as too long. The
  // next FEND ends it, and the pair after that encloses frame {C0,1,C0}.
  s.Feed(Bytes{0xC0}, keep);
  for (int i = 0; i < 10; ++i) s.Feed(junk, keep);
  s.Feed(Bytes{0xC0, 0xC0, 1, 0xC0}, keep);
  EXPECT_EQ(s.FramesTooLong(), 1);
  EXPECT_EQ(frames, (std::vector<Bytes>{{0xC0, 1, 0xC0}}));
}

TEST(FrameSplitterTest, HandlerStopsTheFeed) {
  FrameSplitter s;
  int calls = 0;
  const Bytes in = {0xC0, 1, 0xC0, 0xC0, 2, 0xC0};
  // The first call makes calls 1, so the handler returns false. Feed then returns false, and the
  // second frame is never handed out.
  EXPECT_FALSE(s.Feed(in, [&](auto) { return ++calls < 1; }));
  EXPECT_EQ(calls, 1);
}

TEST(FrameSplitterTest, RandomChunkingsGiveTheSameFrames) {
  std::mt19937 random(7);
  Bytes log;
  std::uniform_int_distribution<int> byte(0, 255);
  // About 20 draws in 256 become a FEND, so frames are short and many of them cross chunk
  // boundaries.
  for (int i = 0; i < 20000; ++i) log.push_back(static_cast<std::uint8_t>(byte(random) < 20 ? 0xC0 : byte(random)));
  const Split whole = SplitAll(log, 0);
  for (int round = 0; round < 20; ++round) {
    FrameSplitter s;
    Split out;
    // Chunk sizes run from 1 to 300 bytes, drawn anew for each Feed.
    std::uniform_int_distribution<std::size_t> size(1, 300);
    for (std::size_t i = 0; i < log.size();) {
      const std::size_t n = std::min(size(random), log.size() - i);
      s.Feed({log.data() + i, n}, [&](std::span<const std::uint8_t> f) {
        out.frames.emplace_back(f.begin(), f.end());
        return true;
      });
      i += n;
    }
    EXPECT_EQ(out.frames, whole.frames);
    // ConnectionLost is not called in these rounds, so only the frames and stray bytes are
    // compared with the whole feed.
    EXPECT_EQ(s.BytesOutsideFrames(), whole.outside);
  }
}

}  // namespace
}  // namespace qb2
