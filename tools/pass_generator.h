// Makes realistic KISS logs of satellite passes: metadata records every few
// seconds, telemetry frames of QB-2A..QB-2D with plausible values, beacons
// without telemetry and frames of other stations. Deterministic for a seed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qb2::tools {

struct PassOptions {
  std::uint32_t seed = 1;
  int durationSeconds = 600;     // used when targetBytes is 0
  std::int64_t targetBytes = 0;  // when > 0: keep going until at least this many bytes
  std::int64_t startUnixTime = 1447936200;  // 2015-11-19 12:30:00 UTC
  int metadataEverySeconds = 4;
};

using ByteSink = std::function<void(const std::uint8_t* data, std::size_t size)>;

// Writes the log through `sink`, in pieces of a few kilobytes.
void GeneratePass(const PassOptions& options, const ByteSink& sink);

// Writes the log to a file; returns false when it cannot be written.
bool WritePassFile(const PassOptions& options, const std::string& path);

}  // namespace qb2::tools
