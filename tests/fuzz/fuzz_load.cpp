// libFuzzer target: any bytes must load (and decode) without a crash, a hang
// or unbounded memory. The input is loaded twice into one state, so the
// second load also sees the bytes the first left in the frame buffer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "decoding/kiss_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto state = std::make_unique<qb2::DecodingState>();
  qb2::NullLoadView view;
  qb2::StartOpen(*state);
  const std::span<const std::uint8_t> bytes(data, size);
  qb2::LoadKissBytes(*state, bytes, view);
  qb2::LoadKissBytes(*state, bytes.subspan(size / 2), view);
  if (state->recordCount < 0 || state->recordCount > qb2::kRecordTableSize) __builtin_trap();
  if (state->candidateLines.lines.size() > static_cast<std::size_t>(2 * qb2::kRecordTableSize)) __builtin_trap();
  return 0;
}
