#include "decoding/kiss_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "decoding/conversions.h"

namespace qb2 {
namespace {

// Ends a load in strict mode.
struct LoadFailure {
  std::string reason;
};

constexpr int kMaxFrameLength = 32767;  // FrameLength is a 16-bit count
constexpr int kInfoFieldFirst = 18;     // information field starts here, whatever the address holds
constexpr std::size_t kChunkSize = 1 << 20;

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

// The byte-fed reading loop. Between frames a FEND opens a frame and any other
// byte starts a stretch that is dropped up to and including the next FEND.
class KissReader {
 public:
  KissReader(DecodingState& state, LoadView& view, LoadResult& result, std::int64_t keepLimit)
      : buf_(state.frameBuffer), lines_(state.candidateLines), view_(view), result_(result),
        keepLimit_(keepLimit) {}

  bool Strict() const { return strict_; }

  void Feed(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
      switch (state_) {
        case State::BetweenFrames:
          state_ = p[i] == FEND ? State::InFrame : State::Dropping;
          frameLength_ = 0;
          ++i;
          break;
        case State::Dropping: {
          const void* fend = std::memchr(p + i, FEND, n - i);
          if (fend == nullptr) {
            i = n;
          } else {
            i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(fend) - p) + 1;
            state_ = State::BetweenFrames;
          }
          break;
        }
        case State::InFrame:
          i = ReadFrameBytes(p, i, n);
          break;
      }
    }
  }

  // The end of the input: a frame still open is cut off, counts one more
  // position without storing anything, and is handled as such.
  void EndOfInput() {
    if (state_ != State::InFrame) return;
    AdvanceFrameLength();
    EndFrame(false);
  }

 private:
  enum class State { BetweenFrames, Dropping, InFrame };

  void Fail(const char* reason) { throw LoadFailure{reason}; }

  void AdvanceFrameLength() {
    if (frameLength_ < kMaxFrameLength) {
      ++frameLength_;
    } else if (strict_) {
      Fail("a frame longer than 32767 positions before the first metadata record");
    }
  }

  // Stores one byte; outside positions 1..512 the step fails (ends a strict
  // load, is skipped otherwise).
  void Store(int position, std::uint8_t value) {
    if (FrameBuffer::Holds(position)) {
      buf_[position] = value;
    } else if (strict_) {
      Fail(position < 1 ? "an escape at the start of a frame before the first metadata record"
                        : "a frame longer than 512 positions before the first metadata record");
    }
  }

  std::size_t ReadFrameBytes(const std::uint8_t* p, std::size_t i, std::size_t n) {
    while (i < n) {
      // Fast path: a run of plain bytes that fits the buffer is found first
      // and then copied, so the scan does no stores.
      const std::size_t room = static_cast<std::size_t>(std::max(0, kFrameBufferLast - frameLength_));
      const std::size_t limit = std::min(n - i, room);
      const std::uint8_t* run = p + i;
      std::size_t k = 0;
      while (k < limit && kByteClass[run[k]] == ByteClass::Plain) ++k;
      if (k > 0) {
        std::memcpy(&buf_[frameLength_ + 1], run, k);
        frameLength_ += static_cast<int>(k);
        i += k;
      }
      if (i == n) break;
      const std::uint8_t b = p[i++];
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
          EndFrame(true);
          state_ = State::BetweenFrames;
          return i;
      }
    }
    return i;
  }

  // Highest position whose byte belongs to the frame's content and the buffer.
  int LastContentPosition() const { return std::min(frameLength_ - 1, kFrameBufferLast); }

  void EndFrame(bool complete) {
    ++result_.framesRead;
    if (buf_[1] == kMetadataType) {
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
    view_.ShowCandidateLineCount(lines_.count);
  }

  void HandleMetadata() {
    strict_ = false;  // from the first metadata record on, failing steps are skipped
    // The stamp is field 0 of the record's text, each byte one ISO 8859-1 character.
    const int last = LastContentPosition();
    currentStamp_.clear();
    for (int pos = 2; pos <= last; ++pos) {
      const auto c = static_cast<char>(buf_[pos]);
      if (c == ';') break;
      currentStamp_.push_back(c);
    }
  }

  // Index of the satellite whose call is the frame's SourceCall, or -1. The
  // call is the six shifted characters of positions 9..14 with blanks trimmed,
  // plus "-<ssid>" for a non-zero SSID, which therefore never matches.
  int SourceSatellite() const {
    if (((buf_[15] & 0x1E) / 2) > 0) return -1;
    // Each call is five characters, so after trimming blanks it can only
    // match as "ZQ7KB " or " ZQ7KB" (ShiftRight(b, 1) is b >> 1).
    char call[6];
    for (int k = 0; k < 6; ++k) call[k] = static_cast<char>(buf_[9 + k] >> 1);
    const char* letters;
    if (call[5] == ' ' && call[0] != ' ') {
      letters = call;
    } else if (call[0] == ' ' && call[1] != ' ') {
      letters = call + 1;
      if (letters[4] == ' ') return -1;
    } else {
      return -1;
    }
    const std::string_view five(letters, 5);
    for (int s = 0; s < kSatelliteCount; ++s) {
      if (five == kSatelliteCalls[s]) return s;
    }
    return -1;
  }

  // The information field cut into pieces at each "AA AA" pair, searched from
  // the left without overlap; each piece is tested as a telemetry block.
  void CutAtSyncMarkers() {
    const int last = LastContentPosition();
    if (last < kInfoFieldFirst) return;
    const std::uint8_t* info = buf_.Data() + kInfoFieldFirst;
    const std::size_t size = static_cast<std::size_t>(last - kInfoFieldFirst + 1);
    std::size_t start = 0;
    std::size_t j = 0;
    while (j + 1 < size) {
      const void* aa = std::memchr(info + j, 0xAA, size - 1 - j);
      if (aa == nullptr) break;
      j = static_cast<std::size_t>(static_cast<const std::uint8_t*>(aa) - info);
      if (info[j + 1] == 0xAA) {
        TestPiece(info + start, j - start);
        j += 2;
        start = j;
      } else {
        ++j;
      }
    }
    TestPiece(info + start, size - start);
  }

  // Byte 0 is the third AA of the sync; the piece is a block when it holds at
  // least 41 bytes, the low digits of bytes 23 and 37 are 4 and 7, and bytes
  // 38..40 are zero.
  void TestPiece(const std::uint8_t* piece, std::size_t size) {
    if (size < 41) return;
    if (piece[0] != 0xAA || (piece[37] & 0x0F) != 7 || piece[38] != 0 || piece[39] != 0 || piece[40] != 0 ||
        (piece[23] & 0x0F) != 4) {
      return;
    }
    ++lines_.count;
    ++result_.linesAppended;
    if (result_.linesAppended > keepLimit_) return;  // can never be decoded: count only
    std::string line = currentStamp_;
    line.reserve(currentStamp_.size() + kPayloadTextLength);
    char hex[3] = {' ', '0', '0'};
    for (int k = 1; k <= kPayloadBytes; ++k) {
      ByteToHexInto(piece[k], hex + 1);
      line.append(hex, 3);
    }
    lines_.lines.push_back(std::move(line));
  }

  FrameBuffer& buf_;
  CandidateLines& lines_;
  LoadView& view_;
  LoadResult& result_;
  const std::int64_t keepLimit_;

  State state_ = State::BetweenFrames;
  int frameLength_ = 0;
  bool escapePending_ = false;  // carries over from frame to frame within a load
  bool strict_ = true;
  std::string currentStamp_;
};

class FileSource : public ByteSource {
 public:
  explicit FileSource(std::FILE* f) : file_(f) {}
  ~FileSource() override { std::fclose(file_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::size_t Read(std::uint8_t* out, std::size_t size, std::string& error) override {
    const std::size_t n = std::fread(out, 1, size, file_);
    if (n == 0 && std::ferror(file_)) error = std::string("cannot be read: ") + std::strerror(errno);
    return n;
  }

 private:
  std::FILE* file_;
};

// Start of a load: the window is told first, whether or not the file opens.
struct LoadStart {
  std::size_t firstLine;
  std::int64_t keepLimit;
};

LoadStart BeginLoad(DecodingState& state, LoadView& view) {
  view.ClearValueBoxes();
  view.ShowBusyPointer();
  return {state.candidateLines.lines.size(),
          static_cast<std::int64_t>(kRecordTableSize) - state.recordCount};
}

void DecodeAppendedLines(DecodingState& state, std::size_t firstLine, bool strict, LoadResult& result) {
  auto& lines = state.candidateLines.lines;
  for (std::size_t i = firstLine; i < lines.size(); ++i) {
    if (state.recordCount >= kRecordTableSize) break;
    ++state.recordCount;
    ++result.recordsAdded;
    DecodeCandidateLine(lines[i], state.recordTable[state.recordCount], strict);
  }
  result.linesDroppedAtCap = result.linesAppended - result.recordsAdded;
}

// Runs one load; `feed(reader, result)` hands the reader every byte of the
// input and throws LoadFailure on a read error in strict mode.
template <typename Feed>
LoadResult RunLoad(DecodingState& state, LoadView& view, const LoadStart& start, Feed&& feed) {
  LoadResult result;
  KissReader reader(state, view, result, start.keepLimit);
  try {
    feed(reader, result);
    reader.EndOfInput();
    DecodeAppendedLines(state, start.firstLine, reader.Strict(), result);
  } catch (const LoadFailure& failure) {
    result.ok = false;
    result.reason = failure.reason;
  } catch (const DecodeStepFailure& failure) {
    result.ok = false;
    result.reason = failure.reason;
  }
  return result;
}

LoadResult RunLoadFromSource(DecodingState& state, ByteSource& source, LoadView& view, const LoadStart& start) {
  return RunLoad(state, view, start, [&source](KissReader& reader, LoadResult& result) {
    const auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(kChunkSize);
    for (;;) {
      std::string error;
      const std::size_t n = source.Read(chunk.get(), kChunkSize, error);
      if (n == 0) {
        if (!error.empty() && reader.Strict()) throw LoadFailure{error};
        return;  // end of file; in skip mode a read error ends reading the same way
      }
      result.bytesRead += static_cast<std::int64_t>(n);
      reader.Feed(chunk.get(), n);
    }
  });
}

LoadResult Failed(std::string reason) {
  LoadResult r;
  r.ok = false;
  r.reason = std::move(reason);
  return r;
}

}  // namespace

LoadResult LoadKissSource(DecodingState& state, ByteSource& source, LoadView& view) {
  const LoadStart start = BeginLoad(state, view);
  return RunLoadFromSource(state, source, view, start);
}

LoadResult LoadKissBytes(DecodingState& state, std::span<const std::uint8_t> bytes, LoadView& view) {
  const LoadStart start = BeginLoad(state, view);
  return RunLoad(state, view, start, [bytes](KissReader& reader, LoadResult& result) {
    result.bytesRead = static_cast<std::int64_t>(bytes.size());
    reader.Feed(bytes.data(), bytes.size());
  });
}

LoadResult LoadKissFile(DecodingState& state, const std::string& path, LoadView& view) {
  const LoadStart start = BeginLoad(state, view);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return Failed("cannot be read: it is a folder");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return Failed(std::string("cannot be opened: ") + std::strerror(errno));
  std::setvbuf(f, nullptr, _IONBF, 0);  // we read in large chunks ourselves
  FileSource source(f);
  return RunLoadFromSource(state, source, view, start);
}

}  // namespace qb2
