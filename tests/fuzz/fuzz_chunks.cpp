// libFuzzer target: the reader's result does not depend on how its input is
// cut into chunks. The first input byte seeds the chunk sizes (1 byte to
// 64 KiB, small ones often, as the chunked-feeding test picks them); the rest
// is the log, loaded whole and then chunked, decoding at the end and, where
// the table does not fill and nothing fails, at once.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "decoding/kiss_reader.h"

namespace {

struct Snapshot {
  qb2::LoadResult result;
  std::vector<std::string> lines;
  std::int64_t lineCount = 0;
  std::vector<std::string> stamps;
  std::vector<std::string> rawLines;
  std::vector<std::uint8_t> values;  // bytes of the values: NaN compares as itself
  std::vector<std::uint8_t> frameBuffer;
};

Snapshot Take(const qb2::LoadResult& r, const qb2::DecodingState& state) {
  Snapshot s;
  s.result = r;
  s.lines = state.candidateLines.lines;
  s.lineCount = state.candidateLines.count;
  for (int i = 1; i <= state.recordCount; ++i) {
    const qb2::TelemetryRecord& record = state.recordTable[i];
    s.stamps.push_back(record.Stamp);
    s.rawLines.push_back(record.RawLine);
    const auto* v = reinterpret_cast<const std::uint8_t*>(record.Values.data());
    s.values.insert(s.values.end(), v, v + sizeof record.Values);
  }
  s.frameBuffer.assign(state.frameBuffer.Data() + 1, state.frameBuffer.Data() + 1 + qb2::kFrameBufferLast);
  return s;
}

bool Same(const Snapshot& a, const Snapshot& b) {
  const qb2::LoadResult& x = a.result;
  const qb2::LoadResult& y = b.result;
  // A failed load stops reading with the chunk that failed: the bytes read
  // before that count only when it succeeded.
  return x.ok == y.ok && x.reason == y.reason && (!x.ok || x.bytesRead == y.bytesRead) &&
         x.framesExamined == y.framesExamined &&
         x.linesAppended == y.linesAppended && x.recordsAdded == y.recordsAdded &&
         x.linesDroppedAtCap == y.linesDroppedAtCap && x.satellitesSeen == y.satellitesSeen && a.lines == b.lines &&
         a.lineCount == b.lineCount && a.stamps == b.stamps && a.rawLines == b.rawLines && a.values == b.values &&
         a.frameBuffer == b.frameBuffer;
}

Snapshot Chunked(std::span<const std::uint8_t> log, std::uint32_t seed, qb2::DecodeTiming timing) {
  auto state = std::make_unique<qb2::DecodingState>();
  qb2::NullLoadView view;
  qb2::KissReader reader(*state, view, timing);
  std::minstd_rand rng(seed);
  std::size_t i = 0;
  while (i < log.size()) {
    const std::size_t limits[] = {8, 600, 64 * 1024};
    const std::size_t n = std::min<std::size_t>(log.size() - i, 1 + rng() % limits[rng() % 3]);
    if (!reader.Feed(log.subspan(i, n))) break;
    i += n;
  }
  const qb2::LoadResult r = reader.Finish();
  return Take(r, *state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint32_t seed = data[0] + 1U;
  const std::span<const std::uint8_t> log(data + 1, size - 1);
  auto state = std::make_unique<qb2::DecodingState>();
  qb2::NullLoadView view;
  const qb2::LoadResult r = qb2::LoadKissBytes(*state, log, view);
  const Snapshot whole = Take(r, *state);
  if (!Same(Chunked(log, seed, qb2::DecodeTiming::AtEnd), whole)) __builtin_trap();
  if (r.ok && r.linesDroppedAtCap == 0 && !Same(Chunked(log, seed, qb2::DecodeTiming::AtOnce), whole)) __builtin_trap();
  return 0;
}
