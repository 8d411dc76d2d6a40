#include "decoding/kiss_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <type_traits>

#include "decoding/conversions.h"
#include "decoding/byte_scan.h"


namespace qb2 {
namespace {

// Ends a load in strict mode.
struct LoadFailure {
  std::string reason;
};

constexpr int kMaxFrameLength = 32767;  // FrameLength is a 16-bit count
constexpr int kInfoFieldFirst = 18;     // information field starts here, whatever the address holds
constexpr std::size_t kChunkSize = 64 * 1024;  // stays in the cache, and a small log touches little memory

enum class ByteClass : std::uint8_t { Plain, Fend, Fesc, Tfend, Tfesc };

constexpr std::array<ByteClass, 256> MakeByteClasses() {
  std::array<ByteClass, 256> t{};
  t[FEND] = ByteClass::Fend;
  t[FESC] = ByteClass::Fesc;
  t[TFEND] = ByteClass::Tfend;
  t[TFESC] = ByteClass::Tfesc;
  return t;
}
constexpr std::array<ByteClass, 256> kByteClass = MakeByteClasses();

// memcpy of a run, inline: whole 16-byte moves, the last one overlapping the
// one before, never writing past the run (the bytes after a frame's end are
// those of earlier frames, and stay).
inline void CopyRun(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  if (n >= 16) {
    for (std::size_t k = 0; k + 16 < n; k += 16) std::memcpy(to + k, from + k, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (std::size_t k = 0; k < n; ++k) to[k] = from[k];
  }
}

// gr-satellites writes the reception time as a metadata record of 8 bytes: the
// big-endian milliseconds since 1970, whose first byte is 0 for any real time.
// Gives the stamp "YYYY-MM-DD hh:mm:ss UTC" of its whole seconds, or nothing
// when the record is not such a time.
std::optional<std::string> BinaryTimeStamp(const std::uint8_t* content, int size) {
  if (size != 8 || content[0] != 0) return std::nullopt;
  std::uint64_t ms = 0;
  for (int k = 0; k < 8; ++k) ms = (ms << 8) | content[k];
  return UtcStampText(static_cast<std::int64_t>(ms / 1000));
}

}  // namespace

KissReader::KissReader(DecodingState& state, LoadView& view, DecodeTiming timing)
    : state_(state), view_(view), timing_(timing), firstLine_(state.candidateLines.lines.size()),
      keepLimit_(static_cast<std::int64_t>(kRecordTableSize) - state.recordCount),
      frame_(state.frameBuffer.Data()), scans_(Scans()) {
  view_.ClearValueBoxes();
  view_.ShowBusyPointer();
}

bool KissReader::Feed(std::span<const std::uint8_t> bytes) {
  if (ended_) return result_.ok;
  result_.bytesRead += static_cast<std::int64_t>(bytes.size());
  try {
    Read(bytes.data(), bytes.size());
  } catch (const LoadFailure& failure) {
    Fail(failure.reason);
  } catch (const DecodeStepFailure& failure) {
    Fail(failure.reason);
  }
  return result_.ok;
}

bool KissReader::FeedFrame(std::uint8_t type, std::span<const std::uint8_t> bytes) {
  if (ended_) return result_.ok;
  // As ReadFrameBytes leaves a frame that fits: its content from position 1,
  // the closing FEND after it, the stale bytes past that untouched.
  std::uint8_t* const buf = &state_.frameBuffer[0];
  buf[1] = type;
  if (!bytes.empty()) std::memcpy(buf + 2, bytes.data(), bytes.size());
  frameLength_ = static_cast<int>(bytes.size()) + 2;
  buf[frameLength_] = FEND;
  reading_ = State::BetweenFrames;
  try {
    EndFrame(true);
  } catch (const LoadFailure& failure) {
    Fail(failure.reason);
  } catch (const DecodeStepFailure& failure) {
    Fail(failure.reason);
  }
  return result_.ok;
}

void KissReader::ReadFailed(const std::string& reason) {
  if (ended_) return;
  if (strict_) {
    Fail(reason);
  } else {
    result_.readError = reason;
  }
}

const LoadResult& KissReader::Finish() {
  if (ended_ && !result_.ok) return result_;
  ended_ = true;
  try {
    // A frame still open is cut off: it counts one more position without
    // storing anything, and is handled as such.
    if (reading_ == State::InFrame) {
      AdvanceFrameLength();
      EndFrame(false);
    }
    DecodeAppendedLines();
  } catch (const LoadFailure& failure) {
    Fail(failure.reason);
  } catch (const DecodeStepFailure& failure) {
    Fail(failure.reason);
  }
  return result_;
}

void KissReader::Fail(std::string reason) {
  ended_ = true;
  result_.ok = false;
  result_.reason = std::move(reason);
}

// Between frames a FEND opens a frame and any other byte starts a stretch that
// is dropped up to and including the next FEND. The input is read in spans,
// each mapped first (see ControlByteMap).
void KissReader::Read(const std::uint8_t* p, std::size_t n) {
  ControlByteMap map;
  const MapBuilder buildMap = scans_.mapControlBytes;
  for (std::size_t at = 0; at < n; at += kMapSpan) {
    const std::size_t m = std::min(kMapSpan, n - at);
    buildMap(p + at, m, map.data());
    ReadSpan(p + at, m, map.data());
  }
}

void KissReader::ReadSpan(const std::uint8_t* p, std::size_t n, const std::uint64_t* map) {
  std::size_t i = 0;
  while (i < n) {
    switch (reading_) {
      case State::BetweenFrames:
        reading_ = PlaceAfter(reading_, p[i]);
        frameLength_ = 0;
        ++i;
        break;
      case State::Dropping: {
        std::size_t s = NextControlByte(map, i, n);
        while (s < n && p[s] != FEND) s = NextControlByte(map, s + 1, n);
        if (s < n) reading_ = State::BetweenFrames;
        i = std::min(s + 1, n);
        break;
      }
      case State::InFrame:
        i = ReadFrameBytes(p, i, n, map);
        break;
    }
  }
}

void KissReader::AdvanceFrameLength() {
  if (frameLength_ < kMaxFrameLength) {
    ++frameLength_;
  } else if (strict_) {
    throw LoadFailure{"a frame longer than 32767 positions before the first metadata record"};
  }
}

// Stores one byte; outside positions 1..512 the step fails (ends a strict
// load, is skipped otherwise).
void KissReader::Store(int position, std::uint8_t value) {
  if (FrameBuffer::Holds(position)) {
    state_.frameBuffer[position] = value;
  } else if (strict_) {
    throw LoadFailure{position < 1 ? "an escape at the start of a frame before the first metadata record"
                                   : "a frame longer than 512 positions before the first metadata record"};
  }
}

// A run of bytes up to the next FEND or FESC that fits the buffer is copied
// as it stands, and an escape followed by its TFEND or TFESC is stored as one
// byte; anything else goes a byte at a time (StepInFrame). While an escape is
// pending TFEND and TFESC count too, so the bytes go one at a time until it
// is settled.
std::size_t KissReader::ReadFrameBytes(const std::uint8_t* p, std::size_t i, std::size_t n,
                                       const std::uint64_t* map) {
  std::uint8_t* const buf = &state_.frameBuffer[0];
  while (i < n) {
    if (escapePending_) {
      if (StepInFrame(p[i++])) return i;
      continue;
    }
    const std::size_t stop = NextControlByte(map, i, n);
    // A frame that opens here and closes at `stop` is examined where it
    // stands in the input, not read back from the buffer just written.
    const std::uint8_t* const wholeFrame = frameLength_ == 0 && i > 0 ? p + i - 1 : buf;
    if (frameLength_ + static_cast<std::int64_t>(stop - i) <= kFrameBufferLast) {
      CopyRun(buf + frameLength_ + 1, p + i, stop - i);
      frameLength_ += static_cast<int>(stop - i);
      i = stop;
    } else {
      while (i < stop) StepInFrame(p[i++]);  // past the buffer: no FEND among them
    }
    if (i == n) break;
    if (frameLength_ < kFrameBufferLast) {
      if (p[i] == FEND) {
        buf[++frameLength_] = FEND;
        reading_ = State::BetweenFrames;
        frame_ = wholeFrame;
        EndFrame(true);
        frame_ = buf;
        return i + 1;
      }
      if (i + 1 < n && (p[i + 1] == TFEND || p[i + 1] == TFESC)) {
        buf[++frameLength_] = p[i + 1] == TFEND ? FEND : FESC;
        i += 2;
        continue;
      }
    }
    if (StepInFrame(p[i++])) return i;
  }
  return i;
}

// One byte of a frame by the full rules; true when it closed the frame.
bool KissReader::StepInFrame(std::uint8_t b) {
  AdvanceFrameLength();
  switch (kByteClass[b]) {
    case ByteClass::Plain:
      Store(frameLength_, b);
      break;
    case ByteClass::Fesc:
      escapePending_ = true;
      break;
    case ByteClass::Tfesc:
    case ByteClass::Tfend:
      if (escapePending_) {
        // The escape's own position is given back; the pair takes one.
        --frameLength_;
        Store(frameLength_, b == TFEND ? FEND : FESC);
        escapePending_ = false;
      } else {
        Store(frameLength_, b);
      }
      break;
    case ByteClass::Fend:
      Store(frameLength_, b);
      reading_ = State::BetweenFrames;
      EndFrame(true);
      return true;
  }
  return false;
}

// Highest position whose byte belongs to the frame's content and the buffer.
int KissReader::LastContentPosition() const { return std::min(frameLength_ - 1, kFrameBufferLast); }

void KissReader::EndFrame(bool complete) {
  if (frame_[1] == kMetadataType) {
    HandleMetadata();
    return;
  }
  if (!complete) return;
  const int satellite = SourceSatellite();
  if (satellite < 0) return;
  ++result_.framesExamined;
  result_.satellitesSeen |= static_cast<std::uint8_t>(1U << satellite);
  view_.ShowSatellite(kSatelliteCaptions[satellite]);
  CutAtSyncMarkers();
  view_.ShowCandidateLineCount(state_.candidateLines.count);
}

void KissReader::HandleMetadata() {
  strict_ = false;  // from the first metadata record on, failing steps are skipped
  const int last = LastContentPosition();
  const std::uint8_t* content = frame_ + 2;
  const int size = std::max(0, last - 1);
  if (auto binary = BinaryTimeStamp(content, size)) {
    currentStamp_ = std::move(*binary);
    return;
  }
  // The stamp is field 0 of the record's text, each byte one ISO 8859-1 character.
  const void* semicolon = std::memchr(content, ';', static_cast<std::size_t>(size));
  const std::size_t length = semicolon == nullptr ? static_cast<std::size_t>(size)
                                                  : static_cast<std::size_t>(
                                                        static_cast<const std::uint8_t*>(semicolon) - content);
  currentStamp_.assign(reinterpret_cast<const char*>(content), length);
}

// Six bytes as one number, byte k in bits 8k..8k+7, with each byte's lowest
// bit cleared: the shifted character b >> 1 is all that counts of it. Reads 8
// bytes at run time, so two more must follow.
constexpr std::uint64_t CallBits(const std::uint8_t* bytes) {
  constexpr std::uint64_t kMask = 0xFEFEFEFEFEFEULL;
  if (!std::is_constant_evaluated() && std::endian::native == std::endian::little) {
    std::uint64_t v;  // one load of 8 bytes, positions 15 and 16 masked off
    std::memcpy(&v, bytes, sizeof v);
    return v & kMask;
  }
  std::uint64_t v = 0;
  for (int k = 0; k < 6; ++k) v |= static_cast<std::uint64_t>(bytes[k]) << (8 * k);
  return v & kMask;
}

// The two spellings each satellite's call can have in positions 9..14: the
// five characters then a blank, or a blank then the five characters.
struct CallPatterns {
  std::uint64_t blankAfter;
  std::uint64_t blankBefore;
};
constexpr std::array<CallPatterns, kSatelliteCount> kCallPatterns = [] {
  std::array<CallPatterns, kSatelliteCount> patterns{};
  for (int s = 0; s < kSatelliteCount; ++s) {
    std::uint8_t after[8] = {};
    std::uint8_t before[8] = {};
    for (int k = 0; k < 5; ++k) {
      after[k] = static_cast<std::uint8_t>(kSatelliteCalls[s][static_cast<std::size_t>(k)] << 1);
      before[k + 1] = after[k];
    }
    after[5] = before[0] = ' ' << 1;
    patterns[static_cast<std::size_t>(s)] = {CallBits(after), CallBits(before)};
  }
  return patterns;
}();

// Index of the satellite whose call is the frame's SourceCall, or -1. The
// call is the six shifted characters of positions 9..14 with blanks trimmed,
// plus "-<ssid>" for a non-zero SSID, which therefore never matches. Each call
// is five characters, so after trimming it can only match as "ZQ7KB " or
// " ZQ7KB".
int KissReader::SourceSatellite() const {
  // Positions past a short frame hold the bytes of earlier frames, which only the buffer has.
  const std::uint8_t* bytes = frameLength_ >= 16 ? frame_ : state_.frameBuffer.Data();
  if (((bytes[15] & 0x1E) / 2) > 0) return -1;
  const std::uint64_t call = CallBits(bytes + 9);
  for (int s = 0; s < kSatelliteCount; ++s) {
    const CallPatterns& p = kCallPatterns[static_cast<std::size_t>(s)];
    if (call == p.blankAfter || call == p.blankBefore) return s;
  }
  return -1;
}

// The information field cut into pieces at each "AA AA" pair, searched from
// the left without overlap; each piece is tested as a telemetry block.
void KissReader::CutAtSyncMarkers() {
  const int last = LastContentPosition();
  if (last < kInfoFieldFirst) return;
  const std::uint8_t* info = frame_ + kInfoFieldFirst;
  const std::size_t size = static_cast<std::size_t>(last - kInfoFieldFirst + 1);
  std::size_t start = 0;
  for (std::size_t j; (j = scans_.nextSyncPair(info, start, size)) < size; start = j + 2) {
    TestPiece(info + start, j - start);
  }
  TestPiece(info + start, size - start);
}

// Byte 0 is the third AA of the sync; the piece is a block when it holds at
// least 41 bytes, the low digits of bytes 23 and 37 are 4 and 7, and bytes
// 38..40 are zero.
void KissReader::TestPiece(const std::uint8_t* piece, std::size_t size) {
  if (size < 41) return;
  if (piece[0] != 0xAA || (piece[37] & 0x0F) != 7 || piece[38] != 0 || piece[39] != 0 || piece[40] != 0 ||
      (piece[23] & 0x0F) != 4) {
    return;
  }
  CandidateLines& lines = state_.candidateLines;
  ++lines.count;
  ++result_.linesAppended;
  if (sink_ != nullptr) {  // streamed: every block, none kept
    ++result_.recordsAdded;
    sink_->Block(currentStamp_, piece + 1, strict_);
    return;
  }
  const bool keep = result_.linesAppended <= keepLimit_;
  if (timing_ == DecodeTiming::AtOnce) DecodeNow(piece + 1);
  if (!keep) return;  // can never be decoded from the lines: count only
  std::string line;
  MakeCandidateLine(currentStamp_, piece + 1, line);
  lines.lines.push_back(std::move(line));
}

// The block becomes the table's newest record; it is decoded once it is read
// (RecordTable::PutBlock), and its line always decodes, strict or not.
void KissReader::DecodeNow(const std::uint8_t* payload) {
  if (state_.recordCount >= kRecordTableSize) {
    state_.recordTable.DropOldest();
    --state_.recordCount;
    ++result_.recordsLeft;
  }
  ++state_.recordCount;
  ++result_.recordsAdded;
  state_.recordTable.PutBlock(state_.recordCount, currentStamp_, payload);
}

void KissReader::DecodeAppendedLines() {
  if (timing_ == DecodeTiming::AtEnd) {
    auto& lines = state_.candidateLines.lines;
    for (std::size_t i = firstLine_; i < lines.size(); ++i) {
      if (state_.recordCount >= kRecordTableSize) break;
      ++state_.recordCount;
      ++result_.recordsAdded;
      // The reader's own lines go in as blocks, decoded when first read, so
      // that a load written straight out never makes its records.
      PayloadWords raw;
      if (lines[i].size() >= kPayloadTextLength && ReadPayloadWords(lines[i], raw)) {
        std::array<std::uint8_t, kPayloadBytes> payload;
        for (std::size_t k = 0; k < kPayloadBytes; ++k) payload[k] = static_cast<std::uint8_t>(raw[k + 1]);
        state_.recordTable.PutBlock(state_.recordCount,
                                    std::string_view(lines[i]).substr(0, lines[i].size() - kPayloadTextLength),
                                    payload.data());
      } else {
        DecodeCandidateLine(lines[i], state_.recordTable[state_.recordCount], strict_);
      }
    }
  }
  result_.linesDroppedAtCap = result_.linesAppended - result_.recordsAdded;
}

// Skip mode keeps what was read, so its read error says how far it got.
std::string WithReadPosition(const std::string& error, std::int64_t bytesRead) {
  constexpr std::string_view kPrefix = "cannot be read: ";
  const std::string why = error.starts_with(kPrefix) ? error.substr(kPrefix.size()) : error;
  return "cannot be read after " + std::to_string(bytesRead) + " bytes: " + why;
}

LoadResult ReadAll(KissReader& reader, ByteSource& source, const ReadProgress& progress) {
  auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(kChunkSize);
  for (;;) {
    std::string error;
    const std::size_t n = source.Read(chunk.get(), kChunkSize, error);
    if (n == 0) {
      if (!error.empty()) reader.ReadFailed(reader.Strict() ? error : WithReadPosition(error, reader.Result().bytesRead));
      break;
    }
    if (!reader.Feed({chunk.get(), n})) break;
    if (progress && !progress(reader.Result().bytesRead)) {
      LoadResult r = reader.Result();
      r.ok = false;
      r.reason = "cancelled";
      return r;
    }
  }
  chunk.reset();  // the records decoded at the end reuse its memory
  return reader.Finish();
}

LoadResult LoadKissSource(DecodingState& state, ByteSource& source, LoadView& view, const ReadProgress& progress) {
  KissReader reader(state, view);
  return ReadAll(reader, source, progress);
}

LoadResult LoadKissBytes(DecodingState& state, std::span<const std::uint8_t> bytes, LoadView& view) {
  KissReader reader(state, view);
  reader.Feed(bytes);
  return reader.Finish();
}

}  // namespace qb2
