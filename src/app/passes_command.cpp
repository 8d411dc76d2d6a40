/*
 * Runs the --passes command. RunOpen loads the logs with a PassCollector as both block sink and
 * load view, and the collector hands each record's satellite value, time, frame number and chosen
 * channel value to a PassFinder. Blocks from a load that may still fail wait in the collector
 * until LoadEnded reports the load's outcome, so records of a failed load never reach the finder.
 * The passes are then printed as text, or written as JSON to a file or standard output, followed
 * by counts.
 */
#include "app/passes_command.h"

#include <memory>
#include <ostream>

#include "app/csv_output.h"
#include "decoding/channel_catalogue.h"
#include "decoding/open_loop.h"
#include "decoding/stamp_time.h"
#include "export/file_writer.h"
#include "export/pass_lines.h"

namespace qb2 {
namespace {

const int kSatelliteChannel = SatelliteChannel();

// A channel's value of a block, as decoding the block's candidate line gives it.
// Only the word or two the rule reads are taken, as PayloadWordsOf() lays
// them out: word k is payload byte k - 1, the words around the payload 0.
double PayloadValue(const std::uint8_t* payload, int channel) {
  const ChannelRule& rule = ChannelCatalogue()[static_cast<std::size_t>(channel)].rule;
  // Word 0 and any word past kPayloadBytes read as 0. A payloadByte of 3 reads payload[2]; a
  // Word16 rule also reads payload[3].
  auto word = [payload](std::size_t k) -> std::int32_t { return k >= 1 && k <= kPayloadBytes ? payload[k - 1] : 0; };
  const auto b = static_cast<std::size_t>(rule.payloadByte);
  return ApplyRule(rule, word(b), rule.kind == RuleKind::Word16 ? word(b + 1) : 0);
}

class PassesOpenObserver : public OpenObserver {
 public:
  explicit PassesOpenObserver(PassCollector& collector) : collector_(collector) {}
  LoadView& View() override { return collector_; }
  void StartFile(const std::string&) override {}
  void FileLoaded(int) override { collector_.LoadEnded(true); }

 private:
  PassCollector& collector_;
};

}  // namespace

std::optional<std::int64_t> PassCollector::SecondsOf(std::string_view stamp) {
  // A two-slot cache: the slot used last is checked first, then the other one, and on a miss the
  // other slot is overwritten. For stamps A, B, A, B, each is parsed only once, because they
  // settle into opposite slots.
  if (stamps_[lastStamp_].text != stamp) {
    lastStamp_ ^= 1;
    KnownStamp& other = stamps_[lastStamp_];
    if (other.text != stamp) {
      other.text.assign(stamp);
      other.seconds = StampUtcSeconds(stamp);
    }
  }
  return stamps_[lastStamp_].seconds;
}

void PassCollector::Block(std::string_view stamp, const std::uint8_t* payload, bool strict) {
  // The waiting blocks are flushed before this block is added, so the finder still gets them in
  // arrival order.
  if (!strict) LoadEnded(true);  // the load can fail no more
  const double satellite = PayloadValue(payload, kSatelliteChannel);
  const double value = PayloadValue(payload, channel_);
  const std::optional<std::int64_t> seconds = SecondsOf(stamp);
  if (strict) {
    // frame_ is taken now, because by the time the load ends it will have moved on.
    waiting_.push_back({satellite, seconds, frame_, value});
  } else {
    finder_.Add(satellite, seconds, frame_, value);
  }
}

void PassCollector::LoadEnded(bool ok) {
  if (ok) {
    for (const Waiting& w : waiting_) finder_.Add(w.satellite, w.seconds, w.frame, w.value);
  }
  // Cleared on failure too, so the next load starts with nothing waiting.
  waiting_.clear();
}

void PassCollector::Record(std::string_view stamp, const std::uint8_t* payload) {
  finder_.Add(PayloadValue(payload, kSatelliteChannel), SecondsOf(stamp), frame_, PayloadValue(payload, channel_));
}

void PassCollector::Record(const TelemetryRecord& record) {
  finder_.Add(record.Values[static_cast<std::size_t>(kSatelliteChannel)], SecondsOf(record.Stamp), frame_,
              record.Values[static_cast<std::size_t>(channel_)]);
}

int RunPassesCommand(const PassesOptions& options, std::ostream& out, std::ostream& err) {
  // When the JSON goes to standard output, the summary moves to the error stream so that the JSON
  // stays unmixed.
  const bool jsonToStandardOutput = !options.jsonPath.empty() && CsvToStandardOutput(options.jsonPath, out);
  std::ostream& summary = jsonToStandardOutput ? err : out;
  std::vector<std::string> paths = options.logs;
  if (!jsonToStandardOutput) {
    // Refuses to run when the JSON file would overwrite one of the logs.
    if (const auto refused = OutputsOverInputs(std::vector<std::string>{options.jsonPath}, paths); !refused.empty()) {
      for (const Outcome& refusal : refused) err << "qb2decode: " << OutcomeText(refusal) << "\n";
      return 1;
    }
  }
  PassFinder finder;
  PassCollector collector(finder, options.channel);
  PassesOpenObserver observer(collector);
  auto state = std::make_unique<DecodingState>();
  StartOpen(*state);
  const OpenOutcome opened = RunOpen(*state, paths, observer, LoadOptions{&collector, options.keepCopies});
  // Flushes or drops the waiting blocks of the last load, according to whether it loaded.
  collector.LoadEnded(opened.ok);

  int exitCode = 0;
  // A failed load sets the exit code, but the passes found so far are still output.
  if (!opened.ok) {
    err << "qb2decode: " << opened.subject << ": " << opened.reason << "\n";
    exitCode = 1;
  }
  for (const std::string& readError : opened.readErrors) {
    err << "qb2decode: " << readError << "\n";
    exitCode = 1;
  }
  const std::vector<Pass> passes = finder.Passes();
  const CatalogueTexts texts;
  if (options.jsonPath.empty()) {
    for (const Pass& pass : passes) out << PassText(pass, options.channel, texts, options.separator);
  } else {
    std::string json;
    for (const Pass& pass : passes) AppendPassJson(json, pass, options.channel);
    if (jsonToStandardOutput) {
      out << json;
    } else {
      // TellWritten reports where the JSON went; when it returns false, the exit code becomes 1.
      if (!TellWritten(options.jsonPath, WriteFileWhole(options.jsonPath, json), summary, err)) exitCode = 1;
    }
  }
  summary << "passes: " << passes.size() << "\n";
  summary << "records: " << finder.Records() << "\n";
  summary << "records without a time: " << finder.RecordsWithoutTime() << "\n";
  return exitCode;
}

}  // namespace qb2
