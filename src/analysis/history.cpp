/*
 * Stores every decoded block as a compact record and answers the graphs' questions about them.
 * Block and Add append records into fixed chunks, let neighbouring records share one stamp entry,
 * and list each satellite group's timed records in time order. Blocks of a strict load wait in
 * waiting_ until LoadEnded decides whether they become records. Ordering is lazy: Add only marks a
 * group unsorted when a time goes backwards, and Sort, reached through Ordered, Chart and Draw,
 * restores the order and rebuilds that group's caches. Draw turns a span into single points or a
 * per-column min/max envelope read from the multi-level caches that TakeIn keeps up.
 */
#include "analysis/history.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "decoding/stamp_time.h"
#include "decoding/channel_catalogue.h"

namespace qb2 {
namespace {

// Past the coarsest level Draw still works; it only reads more blocks a column.
constexpr int kLevels = 6;  // blocks of 16 .. 16^6 entries

// Records are loaded into a table's place and never into the table itself.
class HistoryObserver : public OpenObserver, private NullLoadView {
 public:
  HistoryObserver(History& history, const HistoryProgress& progress) : history_(history), progress_(progress) {}
  // The load's view calls land in the private NullLoadView base and go nowhere.
  LoadView& View() override { return *this; }
  void StartFile(const std::string&) override {}
  // Each file that loads turns its waiting blocks into records at once, so a later file's failure
  // cannot drop them.
  void FileLoaded(int) override { history_.LoadEnded(true); }
  // An empty progress function never cancels; otherwise its false answer stops the load.
  bool KeepLoading(const OpenProgress& p) override { return !progress_ || progress_(p); }

 private:
  History& history_;
  // Held by reference: the observer must not outlive the function given to it, as in LoadHistory
  // where both live on the stack.
  const HistoryProgress& progress_;
};

}  // namespace

// Spare channels read no byte. payloadByte counts from 1, so byte 12 is payload[11]; a Word16 rule
// also reads payload[12], unless it names the last byte, when next is 0.
double BlockValue(const std::uint8_t* payload, int channel) {
  const ChannelRule& rule = ChannelCatalogue()[static_cast<std::size_t>(channel)].rule;
  if (rule.kind == RuleKind::Spare) return ApplyRule(rule, 0, 0);
  const auto b = static_cast<std::size_t>(rule.payloadByte);  // 1..40
  const std::int32_t raw = payload[b - 1];
  const std::int32_t next = rule.kind == RuleKind::Word16 && b < kPayloadBytes ? payload[b] : 0;
  return ApplyRule(rule, raw, next);
}

// Strict blocks are copied, stamp text and all payload bytes, because only views of them are
// given.
void History::Block(std::string_view stamp, const std::uint8_t* payload, bool strict) {
  if (strict) {
    auto& w = waiting_.emplace_back();
    w.first.assign(stamp);
    std::copy(payload, payload + kPayloadBytes, w.second.begin());
    return;
  }
  // Waiting blocks are added before this one, so records keep the order in which they came.
  if (!waiting_.empty()) LoadEnded(true);  // the load can fail no more
  Add(stamp, payload);
}

// On failure the waiting blocks are dropped; either way waiting_ ends empty, so a second call does
// nothing.
void History::LoadEnded(bool ok) {
  if (ok) {
    for (const auto& [stamp, payload] : waiting_) Add(stamp, payload.data());
  }
  waiting_.clear();
}

// Goes through Add, so stamps are shared again and group orders and caches are updated as for new
// blocks.
void History::Append(const History& later) {
  for (std::size_t i = 0; i < later.Size(); ++i) Add(later.Stamp(i), later.Payload(i));
}

// Text stamps are cut out of stampText_ up to the next entry's begin. Entries of other forms also
// record a begin and append nothing, which keeps that end right.
std::string History::Stamp(std::size_t record) const {
  const std::uint32_t s = At(record).stamp;
  const StampEntry& e = stamps_[s];
  if (e.form == StampForm::Text) {
    const std::uint32_t end = s + 1 < stamps_.size() ? stamps_[s + 1].begin : static_cast<std::uint32_t>(stampText_.size());
    return stampText_.substr(e.begin, end - e.begin);
  }
  // Example: "2015-11-19T12:30:05Z" becomes "2015-11-19 12:30:05", and " UTC" is added back for
  // WithUtc.
  std::string text = IsoUtcText(e.time).value_or(std::string());  // "2015-11-19T12:30:05Z"
  text[10] = ' ';
  text.pop_back();
  if (e.form == StampForm::WithUtc) text += " UTC";
  return text;
}

// The group comes from the record's own Satellite channel value.
int History::Group(std::size_t record) const { return SatelliteGroup(Value(record, SatelliteChannel())); }

void History::Add(std::string_view stamp, const std::uint8_t* payload) {
  // The first record always makes an entry; after that only a change of stamp text does.
  if (stamps_.empty() || stamp != lastStamp_) {
    const std::optional<std::int64_t> seconds = StampUtcSeconds(stamp);
    // An unparsable stamp gets kNoRecordTime and keeps its text.
    StampEntry entry{seconds ? *seconds : kNoRecordTime, static_cast<std::uint32_t>(stampText_.size()), StampForm::Text};
    if (seconds) {
      std::optional<std::string> iso = IsoUtcText(*seconds);
      if (iso) {
        (*iso)[10] = ' ';
        iso->pop_back();
        // A stamp is stored by form only when its time gives back exactly its text, so Stamp()
        // returns the characters it came with. Example: "2015-11-19 12:30:05 UTC" is 19 + 4
        // characters.
        if (stamp.size() == iso->size() + 4 && stamp.starts_with(*iso) && stamp.ends_with(" UTC")) {
          entry.form = StampForm::WithUtc;
        } else if (stamp == *iso) {
          entry.form = StampForm::WithoutUtc;
        }
      }
    }
    if (entry.form == StampForm::Text) stampText_.append(stamp);
    stamps_.push_back(entry);
    lastStamp_.assign(stamp);
  }
  Record r;
  r.stamp = static_cast<std::uint32_t>(stamps_.size() - 1);
  const std::int64_t time = stamps_.back().time;
  const bool timed = time != kNoRecordTime;
  std::copy(payload, payload + kPayloadBytes, r.payload.begin());
  const auto index = static_cast<std::uint32_t>(size_);
  // A chunk of kChunk (65,536) records is allocated whenever size_ is a multiple of it, zero
  // included; record 65,536 is chunks_[1][0].
  if ((size_ & (kChunk - 1)) == 0) chunks_.push_back(std::make_unique<Record[]>(kChunk));
  chunks_.back()[size_ & (kChunk - 1)] = r;
  ++size_;
  // Untimed records are held and counted but join no group order, so Ordered, Span, Within and
  // Draw skip them; Passes still sees them.
  if (!timed) {
    ++untimed_;
    return;
  }
  const int g = Group(index);
  auto& order = ordered_[static_cast<std::size_t>(g)];
  // A time earlier than the group's last marks the group unsorted. Equal times do not, and they
  // keep their arrival order.
  if (!order.empty() && Time(order.back()) > time) unsorted_[static_cast<std::size_t>(g)] = true;
  order.push_back(index);
  if (unsorted_[static_cast<std::size_t>(g)]) return;
  // While the group is sorted, each charted cache takes in only the new entry, since TakeIn starts
  // at built.
  for (auto& [channel, cache] : caches_) TakeIn(cache, channel, g);
}

// stable_sort keeps records of one time in arrival order, which Nearest relies on. Caches are
// cleared and rebuilt because sorting moves entries to other blocks.
void History::Sort() const {
  for (int g = 0; g < kSatelliteGroups; ++g) {
    const auto gi = static_cast<std::size_t>(g);
    if (!unsorted_[gi]) continue;
    std::stable_sort(ordered_[gi].begin(), ordered_[gi].end(),
                     [this](std::uint32_t a, std::uint32_t b) { return Time(a) < Time(b); });
    unsorted_[gi] = false;
    for (auto& [channel, cache] : caches_) {
      cache.built[gi] = 0;
      for (auto& level : cache.levels[gi]) level.clear();
      TakeIn(cache, channel, g);
    }
  }
}

const std::vector<std::uint32_t>& History::Ordered(int group) const {
  Sort();
  return ordered_[static_cast<std::size_t>(group)];
}

// Entry e falls in block e / 16^(k+1) of level k; e = 300 gives blocks 18, 1 and 0. Entries come
// in order, so a block is pushed by its first entry and widened by later ones.
void History::TakeIn(Cache& cache, int channel, int group) const {
  const auto gi = static_cast<std::size_t>(group);
  const auto& order = ordered_[gi];
  auto& levels = cache.levels[gi];
  if (levels.empty()) levels.resize(kLevels);
  for (std::size_t e = cache.built[gi]; e < order.size(); ++e) {
    const auto v = static_cast<float>(Value(order[e], channel));
    std::size_t block = e;
    for (auto& level : levels) {
      block /= kFan;
      if (block == level.size()) {
        level.push_back({v, v});
      } else {
        MinMax& m = level[block];
        m.min = std::min(m.min, v);
        m.max = std::max(m.max, v);
      }
    }
  }
  cache.built[gi] = order.size();
}

// Sorts first so the cache is built over the final order; a channel already charted keeps its
// cache.
void History::Chart(int channel) {
  Sort();
  auto [it, made] = caches_.try_emplace(channel);
  if (!made) return;
  for (int g = 0; g < kSatelliteGroups; ++g) TakeIn(it->second, channel, g);
}

void History::Unchart(int channel) { caches_.erase(channel); }

// Each group's first and last entries in time order give its range; Ordered sorts first.
std::optional<std::pair<std::int64_t, std::int64_t>> History::Span() const {
  std::optional<std::pair<std::int64_t, std::int64_t>> span;
  for (int g = 0; g < kSatelliteGroups; ++g) {
    const auto& order = Ordered(g);
    if (order.empty()) continue;
    const std::int64_t first = Time(order.front());
    const std::int64_t last = Time(order.back());
    if (!span) {
      span.emplace(first, last);
    } else {
      span->first = std::min(span->first, first);
      span->second = std::max(span->second, last);
    }
  }
  return span;
}

// Walks records in arrival order, untimed ones too, which get no seconds.
std::vector<Pass> History::Passes() const {
  PassFinder finder;
  const int satellite = SatelliteChannel();
  for (std::size_t i = 0; i < size_; ++i) {
    const double value = Value(i, satellite);
    std::optional<std::int64_t> seconds;
    if (Time(i) != kNoRecordTime) seconds = Time(i);
    finder.Add(value, seconds, static_cast<std::int64_t>(i), value);
  }
  return finder.Passes();
}

// Both ends are inclusive: with times 10, 20, 20, 30 and from = to = 20 the range is [1, 3).
std::pair<std::size_t, std::size_t> History::Within(int group, double from, double to) const {
  const auto& order = Ordered(group);
  auto timeOf = [this](std::uint32_t r) { return static_cast<double>(Time(r)); };
  const auto first = std::partition_point(order.begin(), order.end(), [&](std::uint32_t r) { return timeOf(r) < from; });
  const auto last = std::partition_point(first, order.end(), [&](std::uint32_t r) { return timeOf(r) <= to; });
  return {static_cast<std::size_t>(first - order.begin()), static_cast<std::size_t>(last - order.begin())};
}

// With times 10, 10, 20 and seconds 15 both sides are 5 away, so the first record of time 10 is
// returned.
std::optional<std::size_t> History::Nearest(int group, double seconds) const {
  const auto& order = Ordered(group);
  if (order.empty()) return std::nullopt;
  const auto after = std::partition_point(order.begin(), order.end(), [&](std::uint32_t r) {
    return static_cast<double>(Time(r)) < seconds;
  });
  if (after == order.end()) return order.back();
  if (after == order.begin()) return *after;
  // The first record of the earlier time, so that the choice does not depend
  // on how many records share it.
  const std::int64_t before = Time(*(after - 1));
  const double dBefore = seconds - static_cast<double>(before);
  const double dAfter = static_cast<double>(Time(*after)) - seconds;
  if (dAfter < dBefore) return *after;
  const auto firstOfTime = std::partition_point(order.begin(), after, [&](std::uint32_t r) {
    return Time(r) < before;
  });
  return *firstOfTime;
}

void History::Draw(int channel, int group, double from, double to, int columns, Trace& out) const {
  out.keys.clear();
  out.values.clear();
  out.envelope = false;
  // With no columns or an empty or reversed span the trace stays empty.
  if (columns < 1 || !(to > from)) return;
  Sort();
  const auto gi = static_cast<std::size_t>(group);
  const auto& order = ordered_[gi];
  const auto [first, last] = Within(group, from, to);
  const std::size_t count = last - first;
  auto timeOf = [this, &order](std::size_t e) { return Time(order[e]); };
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

  // Up to 4 records a column are drawn as they are; a NaN point goes in where two neighbours are
  // not WithinOnePass.
  if (count <= 4 * static_cast<std::size_t>(columns)) {
    // Each record, with its neighbours outside so that lines reach the edges.
    const std::size_t begin = first > 0 ? first - 1 : first;
    const std::size_t end = last < order.size() ? last + 1 : last;
    for (std::size_t e = begin; e < end; ++e) {
      if (e > begin && !WithinOnePass(static_cast<double>(timeOf(e - 1)), static_cast<double>(timeOf(e)))) {
        out.keys.push_back(static_cast<double>(timeOf(e)));
        out.values.push_back(kNaN);
      }
      out.keys.push_back(static_cast<double>(timeOf(e)));
      out.values.push_back(Value(order[e], channel));
    }
    return;
  }

  out.envelope = true;
  // Example: 0 to 7200 s over 720 columns gives 10 s columns; t = 7200 floors to 720 and is
  // clamped to 719.
  const double width = (to - from) / columns;
  std::vector<MinMax> column(static_cast<std::size_t>(columns), {std::numeric_limits<float>::infinity(),
                                                                 -std::numeric_limits<float>::infinity()});
  auto columnOf = [&](std::int64_t t) {
    const double c = std::floor((static_cast<double>(t) - from) / width);
    return static_cast<std::size_t>(std::clamp(c, 0.0, static_cast<double>(columns - 1)));
  };
  auto put = [&](std::size_t c1, std::size_t c2, float lo, float hi) {
    for (std::size_t c = c1; c <= c2; ++c) {
      column[c].min = std::min(column[c].min, lo);
      column[c].max = std::max(column[c].max, hi);
    }
  };
  auto putRaw = [&](std::size_t a, std::size_t b) {
    for (std::size_t e = a; e < b; ++e) {
      const auto v = static_cast<float>(Value(order[e], channel));
      const std::size_t c = columnOf(timeOf(e));
      put(c, c, v, v);
    }
  };

  // The coarsest level with at least two blocks a column; its blocks cover
  // the middle of the span, single records its two ends.
  const std::size_t perColumn = count / static_cast<std::size_t>(columns);
  const auto found = caches_.find(channel);
  int level = -1;
  std::size_t size = 1;
  // The cache is used only when it covers the whole group order. With 600 records a column the
  // loop stops at level 1, blocks of 256, since 256 * 16 * 2 = 8192 exceeds 600.
  if (found != caches_.end() && found->second.built[gi] == order.size()) {
    while (level + 1 < kLevels && size * kFan * 2 <= perColumn) {
      ++level;
      size *= kFan;
    }
  }
  if (level < 0) {
    putRaw(first, last);
  } else {
    const auto& blocks = found->second.levels[gi][static_cast<std::size_t>(level)];
    // Example: first 100, last 1000, size 256 gives b1 = 1 and b2 = 3: records 100..255 raw,
    // blocks 1 and 2, then 768..999 raw.
    const std::size_t b1 = (first + size - 1) / size;  // the first whole block
    const std::size_t b2 = last / size;                // one past the last whole block
    if (b1 >= b2) {
      putRaw(first, last);
    } else {
      putRaw(first, b1 * size);
      for (std::size_t b = b1; b < b2; ++b) {
        const std::size_t c1 = columnOf(timeOf(b * size));
        const std::size_t c2 = columnOf(timeOf(b * size + size - 1));
        // A block whose first and last records lie more than one column apart spans a gap in time;
        // its min/max would fill the empty columns between.
        if (c2 > c1 + 1) {
          putRaw(b * size, b * size + size);  // across a gap: drawn over the gap otherwise
        } else {
          put(c1, c2, blocks[b].min, blocks[b].max);
        }
      }
      putRaw(b2 * size, last);
    }
  }

  std::ptrdiff_t previous = -1;
  for (std::size_t c = 0; c < column.size(); ++c) {
    // A column that took nothing still has min +inf above max -inf.
    if (column[c].min > column[c].max) continue;
    const double middle = from + (static_cast<double>(c) + 0.5) * width;
    // A NaN point goes in where the empty columns between two drawn ones span more than
    // kPassGapSeconds; each drawn column gives its min, then its max when the two differ.
    if (previous >= 0 && static_cast<double>(static_cast<std::ptrdiff_t>(c) - previous - 1) * width > kPassGapSeconds) {
      out.keys.push_back(middle);
      out.values.push_back(kNaN);
    }
    out.keys.push_back(middle);
    out.values.push_back(column[c].min);
    if (column[c].max != column[c].min) {
      out.keys.push_back(middle);
      out.values.push_back(column[c].max);
    }
    previous = static_cast<std::ptrdiff_t>(c);
  }
}

// Counts capacities, so a partly filled chunk counts whole; waiting_ and lastStamp_ are not
// counted.
std::size_t History::MemoryBytes() const {
  std::size_t bytes = chunks_.size() * kChunk * sizeof(Record) + stampText_.capacity() +
                      stamps_.capacity() * sizeof(StampEntry);
  for (const auto& order : ordered_) bytes += order.capacity() * sizeof(std::uint32_t);
  for (const auto& [channel, cache] : caches_) {
    for (const auto& levels : cache.levels) {
      for (const auto& level : levels) bytes += level.capacity() * sizeof(MinMax);
    }
  }
  return bytes;
}

// Chunks and caches are left as they are.
void History::Compact() {
  stampText_.shrink_to_fit();
  stamps_.shrink_to_fit();
  for (auto& order : ordered_) order.shrink_to_fit();
}

// After RunOpen, the blocks still waiting, from a file that did not finish, become records only if
// the whole Open succeeded.
OpenOutcome LoadHistory(std::vector<std::string> paths, History& history, const HistoryProgress& progress,
                        bool keepCopies) {
  auto state = std::make_unique<DecodingState>();
  HistoryObserver observer(history, progress);
  StartOpen(*state);
  const OpenOutcome opened = RunOpen(*state, paths, observer, LoadOptions{&history, keepCopies});
  history.LoadEnded(opened.ok);
  history.Compact();
  return opened;
}

}  // namespace qb2
