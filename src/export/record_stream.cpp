/*
 * RecordStream is a BlockSink that hands each accepted block to the CSV and JSON writers as it
 * arrives, and can count per channel how many records fall outside their limits. Blocks from a
 * load that is still strict are made into candidate lines and parked in PendingLines. They are
 * written once the first non-strict block or LoadEnded(true) shows the load stands, and dropped on
 * LoadEnded(false). PendingLines keeps each line length-prefixed in a string and spills it to a
 * temporary file past 4 MiB. Replay reads the file first and the memory tail after it, so lines
 * keep their order.
 */
#include "export/record_stream.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace qb2 {
namespace {

// Add spills once memory_ reaches this size, and Replay reads the file back in chunks of the same
// size.
constexpr std::size_t kMemoryBytes = 4 * 1024 * 1024;  // then the temporary file

}  // namespace

PendingLines::~PendingLines() { Clear(); }

void PendingLines::Add(std::string_view line) {
  // After a temporary-file failure every further line is dropped, and Error() reports it.
  if (error_ != 0) return;
  // The length goes in as 4 raw bytes in host order, read back by memcpy on the same machine.
  const auto length = static_cast<std::uint32_t>(line.size());
  memory_.append(reinterpret_cast<const char*>(&length), sizeof length);
  memory_.append(line);
  // Spill empties memory_, so memory holds at most about 4 MiB plus one line.
  if (memory_.size() >= kMemoryBytes) Spill();
}

void PendingLines::Spill() {
  if (spilled_ == nullptr) {
    spilled_ = std::tmpfile();
    if (spilled_ == nullptr) {
      // errno may be 0 after a failed call; EIO keeps Error() nonzero whenever this failed.
      error_ = errno != 0 ? errno : EIO;
      return;
    }
  }
  // memory_ is cleared even after a short write: those lines are gone, and Error() says so.
  if (std::fwrite(memory_.data(), 1, memory_.size(), spilled_) != memory_.size()) error_ = errno != 0 ? errno : EIO;
  memory_.clear();
}

void PendingLines::Replay(const std::function<void(std::string_view)>& take) {
  // memory_ only ever holds whole records, so only the length prefix needs checking here.
  auto takeAll = [&](std::string_view bytes) {
    while (bytes.size() >= sizeof(std::uint32_t)) {
      std::uint32_t length = 0;
      std::memcpy(&length, bytes.data(), sizeof length);
      take(bytes.substr(sizeof length, length));
      bytes.remove_prefix(sizeof length + length);
    }
  };
  // The file holds lines older than those in memory_, so it is replayed first.
  if (spilled_ != nullptr && error_ == 0) {
    // fflush pushes buffered writes to the file before rewinding to read it from the start.
    if (std::fflush(spilled_) != 0 || std::fseek(spilled_, 0, SEEK_SET) != 0) error_ = errno != 0 ? errno : EIO;
    std::vector<char> chunk(kMemoryBytes);
    std::string carry;
    while (error_ == 0) {
      const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), spilled_);
      if (n == 0) {
        if (std::ferror(spilled_)) error_ = EIO;
        break;
      }
      carry.append(chunk.data(), n);
      // Whole lines only: a line cut by the chunk waits for the rest.
      std::size_t used = 0;
      while (carry.size() - used >= sizeof(std::uint32_t)) {
        std::uint32_t length = 0;
        std::memcpy(&length, carry.data() + used, sizeof length);
        // Suppose carry holds a length of 100 but only 60 bytes follow it. The loop stops, and
        // those 64 bytes wait for the next fread.
        if (carry.size() - used - sizeof length < length) break;
        take(std::string_view(carry).substr(used + sizeof length, length));
        used += sizeof length + length;
      }
      // Only consumed bytes are erased, so a cut record moves to the front of carry.
      carry.erase(0, used);
    }
  }
  takeAll(memory_);
  // Clear closes the temporary file, which removes it. error_ is kept so callers still see a loss.
  Clear();
}

void PendingLines::Clear() {
  memory_.clear();
  if (spilled_ != nullptr) std::fclose(spilled_);
  spilled_ = nullptr;
}

void RecordStream::Block(std::string_view stamp, const std::uint8_t* payload, bool strict) {
  if (strict) {
    // line_ is reused, so no new string is allocated for each waiting block.
    MakeCandidateLine(stamp, payload, line_);
    pending_.Add(line_);
    return;
  }
  // The first non-strict block means the load has passed its strict part. The waiting lines are
  // written before this block so records keep file order.
  if (!pending_.Empty()) LoadEnded(true);  // the load can fail no more
  PayloadWords raw;
  PayloadWordsOf(payload, raw);
  Write(stamp, raw);
}

void RecordStream::LoadEnded(bool ok) {
  if (ok) {
    // Replay goes through Write(line), which counts records and limits just as for a block written
    // at once.
    pending_.Replay([this](std::string_view line) { Write(line); });
  } else {
    pending_.Clear();
  }
}

void RecordStream::Write(std::string_view line) {
  ++records_;
  if (limits_ != nullptr) {
    PayloadWords raw;
    // A candidate line is read back as payload words when possible. Otherwise it is decoded in
    // full and its channel values are classified.
    if (ReadPayloadWords(line, raw)) {
      Count(raw);
    } else {
      TelemetryRecord record;
      DecodeCandidateLine(line, record, false);
      Count(record);
    }
  }
  if (csv_ != nullptr) csv_->PutBlock(line);
  if (json_ != nullptr) json_->PutBlock(line);
}

void RecordStream::Write(std::string_view stamp, const PayloadWords& raw) {
  ++records_;
  // limits_ is only set by CountLimits, so nothing is counted before it is called.
  if (limits_ != nullptr) Count(raw);
  if (csv_ != nullptr) csv_->PutBlock(stamp, raw);
  if (json_ != nullptr) json_->PutBlock(stamp, raw);
}

void RecordStream::Count(const PayloadWords& raw) {
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const ChannelLimits* limits = limits_->For(ch);
    if (limits == nullptr) continue;
    const ChannelRule& rule = ChannelCatalogue()[static_cast<std::size_t>(ch)].rule;
    const auto b = static_cast<std::size_t>(rule.payloadByte);
    // Word16 channels also take the byte after payloadByte; other kinds pass 0.
    const LimitLevel level = limits->Classify(ApplyRule(rule, raw[b], rule.kind == RuleKind::Word16 ? raw[b + 1] : 0));
    // A record adds at most one to red or amber per channel: a channel red in 3 records ends with
    // red 3.
    limitCounts_[static_cast<std::size_t>(ch)].red += level == LimitLevel::Red ? 1 : 0;
    limitCounts_[static_cast<std::size_t>(ch)].amber += level == LimitLevel::Amber ? 1 : 0;
  }
}

void RecordStream::Count(const TelemetryRecord& record) {
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const ChannelLimits* limits = limits_->For(ch);
    if (limits == nullptr) continue;
    const LimitLevel level = limits->Classify(record.Values[static_cast<std::size_t>(ch)]);
    limitCounts_[static_cast<std::size_t>(ch)].red += level == LimitLevel::Red ? 1 : 0;
    limitCounts_[static_cast<std::size_t>(ch)].amber += level == LimitLevel::Amber ? 1 : 0;
  }
}

}  // namespace qb2
