// Writes the seed logs of the fuzz targets into a folder: logs made by the
// tests' builder (one satellite each, escapes, binary reception times, blocks
// that fail acceptance, frames that share a FEND, a cut-off frame). With
// --export, the seeds of fuzz_export: two option bytes and one to three logs
// parted by "#LOG#". The sample pass is added by the caller.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kiss_log_builder.h"

namespace {

using qb2::test::Block;
using qb2::test::Bytes;
using qb2::test::KissLogBuilder;
using qb2::test::Payload;
using qb2::test::ValidPayload;

// Takes the payload by value, so each call returns a copy of the valid payload with one byte
// changed and leaves the original as it was; index runs 1..40, since byte 0 of a Payload is
// unused.
Payload With(Payload p, int index, std::uint8_t value) {
  p[static_cast<std::size_t>(index)] = value;
  return p;
}

// The order of this list matters: in export mode, seed i joins logs i, i+1 and i+2 taken
// cyclically, so reordering the entries changes every export seed.
std::vector<std::pair<std::string, Bytes>> SeedLogs() {
  const Payload p = ValidPayload();
  Payload escaped = p;
  // Puts the FEND and FESC values inside the block, so the builder's KISS escaping has to emit
  // escape pairs in the middle of the payload.
  escaped[5] = 0xC0;
  escaped[6] = 0xDB;
  Payload high = p;
  // Byte i becomes 0xF0 + i % 16 (i=1 gives F1, i=16 gives F0). Bytes 23 and 37 are then set back
  // to low digits 4 and 7, and bytes 38..40 stay 0, so the block still passes acceptance.
  for (int i = 1; i <= 37; ++i) high[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0xF0 + i % 16);
  high[23] = 0xF4;
  high[37] = 0xF7;
  const Bytes binaryTime = {0x09, 0x00, 0x00, 0x01, 0x51, 0x1E, 0x2C, 0x7C, 0x00};  // 8-byte milliseconds
  // Two blocks back to back in one information field; the second differs from the first only at
  // byte 11 (5 instead of 11).
  Bytes twoBlocks = Block(p);
  const Bytes second = Block(With(p, 11, 0x05));
  twoBlocks.insert(twoBlocks.end(), second.begin(), second.end());

  std::vector<std::pair<std::string, Bytes>> logs;
  KissLogBuilder all;
  all.meta("2015-11-19 12:00:00 UTC;1;2;3");
  for (const char* call : {"ZQ7KB", "ZQ7KC", "ZQ7KD", "ZQ7KE"}) all.sat(call, Block(p));
  logs.emplace_back("four_satellites", all.bytes());
  logs.emplace_back("escapes", KissLogBuilder().meta("s").sat("ZQ7KE", Block(escaped)).bytes());
  logs.emplace_back("high_values", KissLogBuilder().meta("a b c").sat("ZQ7KB", Block(high)).bytes());
  logs.emplace_back("binary_time", KissLogBuilder().frame(binaryTime).sat("ZQ7KC", Block(p)).bytes());
  // A block that comes before any metadata record, then the same block again after one.
  logs.emplace_back("before_meta", KissLogBuilder().sat("ZQ7KD", Block(p)).meta("late").sat("ZQ7KD", Block(p)).bytes());
  // Failing blocks in turn: byte 23 with low digit 5, byte 40 not 0, SSID 2, and a call sign
  // outside the four used above.
  logs.emplace_back("rejected", KissLogBuilder()
                                    .meta("s")
                                    .sat("ZQ7KB", Block(With(p, 23, 0x35)))
                                    .sat("ZQ7KB", Block(With(p, 40, 0x01)))
                                    .sat("ZQ7KC", Block(p), 2)
                                    .sat("DL1ABC", Block(p))
                                    .bytes());
  logs.emplace_back("two_blocks", KissLogBuilder().meta("s").sat("ZQ7KB", twoBlocks).bytes());
  // A one-byte frame, then two FENDs written raw, so the end of that frame runs straight into the
  // delimiter of the next one.
  logs.emplace_back("shared_fend", KissLogBuilder().meta("s").sat("ZQ7KC", {1}).raw({0xC0, 0xC0}).sat("ZQ7KC", Block(p)).bytes());
  // Opens a data frame that is never closed; the block's bytes follow with no framing.
  logs.emplace_back("cut_off", KissLogBuilder().meta("s").raw({0xC0, 0x00}).raw(Block(p)).bytes());
  logs.emplace_back("long_frame", KissLogBuilder().meta("s").frame(Bytes(600, 0x41)).sat("ZQ7KB", Block(p)).bytes());
  return logs;
}

}  // namespace

int main(int argc, char** argv) {
  // Export mode needs exactly "--export FOLDER"; otherwise only a lone FOLDER is accepted.
  const bool forExport = argc == 3 && std::string(argv[1]) == "--export";
  if (argc != 2 && !forExport) {
    std::fprintf(stderr, "usage: make_fuzz_seeds [--export] FOLDER\n");
    return 2;
  }
  // In both forms, the folder is the last argument.
  const std::filesystem::path folder(argv[argc - 1]);
  std::filesystem::create_directories(folder);
  // Returns false if the file could not be opened or written; the stream state is checked after
  // the write.
  auto save = [&folder](const std::string& name, const Bytes& bytes) {
    std::ofstream f(folder / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
  };
  const auto logs = SeedLogs();
  for (std::size_t i = 0; i < logs.size(); ++i) {
    const auto& [name, bytes] = logs[i];
    if (!forExport) {
      if (!save(name + ".kss", bytes)) return 1;
      continue;
    }
    // Option byte 0: i % 3 + 1 logs, separator i / 3 % 4; byte 1: the record shown.
    Bytes seed = {static_cast<std::uint8_t>(i % 3 | (i / 3 % 4) << 3), static_cast<std::uint8_t>(i)};
    // k runs 0..i%3, which gives 1..3 logs; "#LOG#" goes only between logs, never in front of the
    // first.
    for (std::size_t k = 0; k <= i % 3; ++k) {
      if (k > 0) seed.insert(seed.end(), {'#', 'L', 'O', 'G', '#'});
      const Bytes& log = logs[(i + k) % logs.size()].second;
      seed.insert(seed.end(), log.begin(), log.end());
    }
    // Stops with exit code 1 at the first file that cannot be saved.
    if (!save(name + ".seed", seed)) return 1;
  }
  return 0;
}
