// The KISS log reader: bytes go in as they come, in chunks of any size, and
// the result is the same as reading the whole log at once. It unescapes each
// frame into the FrameBuffer, takes the reception stamp from metadata records,
// recognises the four satellites by their AX.25 source call and appends one
// candidate line per accepted telemetry block, which becomes a record at the
// end of the load or at once.
//
// This is not a textbook KISS decoder: frames that share one FEND lose all but
// the first, and malformed escapes behave exactly as the reading loop makes
// them (see kiss_reader.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "decoding/byte_scan.h"
#include "decoding/decoding_state.h"
#include "decoding/kiss_framing.h"
#include "decoding/kiss_protocol.h"

namespace qb2 {

enum class DecodeTiming {
  AtEnd,   // files: the load's candidate lines are decoded when its input ends
  AtOnce,  // live reception: each accepted block is decoded at once, and a full
           // table lets its oldest record go to make room
};

// Takes each accepted telemetry block of a streaming load as it is found, in
// place of the record table, which the load then leaves as it was.
class BlockSink {
 public:
  virtual ~BlockSink() = default;
  // The block's candidate line is `stamp` and its payload bytes 1..40 at
  // `payload` (MakeCandidateLine), handed over without the text so that no
  // sink has to read the digits back. A block found while the load is
  // `strict` is taken back if the load fails later: a failed load's blocks
  // never become records.
  virtual void Block(std::string_view stamp, const std::uint8_t* payload, bool strict) = 0;
};

// One load. Constructing it starts the load (the value boxes are cleared and
// the busy pointer shown); the caller has called StartOpen() once for the
// whole Open command. The load starts strict and turns to skip mode at its
// first metadata record.
class KissReader {
 public:
  KissReader(DecodingState& state, LoadView& view, DecodeTiming timing = DecodeTiming::AtEnd);

  // Reads the bytes; false once the load has failed, after which bytes are
  // ignored. Lines appended before a failure stay but are not decoded.
  bool Feed(std::span<const std::uint8_t> bytes);

  // Whether FeedFrame() takes a frame of `size` bytes after its type byte
  // now: the reader stands between frames and the frame fits the buffer.
  bool TakesWholeFrame(std::size_t size) const {
    return reading_ == State::BetweenFrames && !escapePending_ && size + 2 <= kFrameBufferLast;
  }

  // Reads FEND, `type`, `bytes`, FEND as Feed() reads them with `bytes` KISS-
  // escaped, without the escaping and the byte-by-byte reading; only where
  // TakesWholeFrame(bytes.size()). The caller counts the bytes it read.
  bool FeedFrame(std::uint8_t type, std::span<const std::uint8_t> bytes);

  // A read error of the input: ends a strict load with `reason` as its
  // failure; in skip mode the reading ends as at the end of the input and the
  // reason is kept in the result. Call Finish() next.
  void ReadFailed(const std::string& reason);

  // The end of the input: a frame still open is handled as cut off, and the
  // lines of this load are decoded (AtEnd). Returns what the load did.
  const LoadResult& Finish();

  const LoadResult& Result() const { return result_; }
  bool Strict() const { return strict_; }

  // From now on every accepted block goes to `sink` (null: the table again).
  void StreamBlocksTo(BlockSink* sink) { sink_ = sink; }

 private:
  using State = FramePlace;  // the frame-level rules of kiss_framing.h

  void Read(const std::uint8_t* p, std::size_t n);
  void ReadSpan(const std::uint8_t* p, std::size_t n, const std::uint64_t* map);
  std::size_t ReadFrameBytes(const std::uint8_t* p, std::size_t i, std::size_t n, const std::uint64_t* map);
  bool StepInFrame(std::uint8_t b);
  void AdvanceFrameLength();
  void Store(int position, std::uint8_t value);
  int LastContentPosition() const;
  void EndFrame(bool complete);
  void HandleMetadata();
  int SourceSatellite() const;
  void CutAtSyncMarkers();
  void TestPiece(const std::uint8_t* piece, std::size_t size);
  void DecodeNow(const std::uint8_t* payload);
  void DecodeAppendedLines();
  void Fail(std::string reason);

  DecodingState& state_;
  LoadView& view_;
  const DecodeTiming timing_;
  LoadResult result_;
  std::size_t firstLine_;     // this load's first line in CandidateLines
  std::int64_t keepLimit_;    // lines past this many can never be decoded (AtEnd)

  State reading_ = State::BetweenFrames;
  int frameLength_ = 0;
  bool escapePending_ = false;  // carries over from frame to frame within a load
  bool strict_ = true;
  bool ended_ = false;          // failed, or its input ended
  std::string currentStamp_;
  BlockSink* sink_ = nullptr;
  // The frame EndFrame() examines, by position: the buffer, or the input
  // where a whole frame stood in it unescaped.
  const std::uint8_t* frame_;
  const ByteScans& scans_;
};

// Where a load reads its bytes from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills up to `size` bytes; returns 0 at the end. On a read error returns 0
  // and sets `error` to a reason.
  virtual std::size_t Read(std::uint8_t* out, std::size_t size, std::string& error) = 0;
};

// Called after every chunk read with the bytes read so far; false cancels the
// load, which then fails with the reason "cancelled".
using ReadProgress = std::function<bool(std::int64_t bytesRead)>;

// A log read from any source.
LoadResult LoadKissSource(DecodingState& state, ByteSource& source, LoadView& view,
                          const ReadProgress& progress = {});

// Reads `source` to its end into `reader`, calling `progress` after each
// chunk, and finishes the load.
LoadResult ReadAll(KissReader& reader, ByteSource& source, const ReadProgress& progress);

// The reason of a read error that ended a load in skip mode, which keeps what
// was read: "cannot be read: <why>" becomes "cannot be read after N bytes: <why>".
std::string WithReadPosition(const std::string& error, std::int64_t bytesRead);

// A log held in memory (tests, fuzzing).
LoadResult LoadKissBytes(DecodingState& state, std::span<const std::uint8_t> bytes, LoadView& view);

}  // namespace qb2
