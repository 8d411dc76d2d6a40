#include "app/decode_command.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <ostream>

#include "decoding/display_text.h"
#include "decoding/kiss_protocol.h"
#include "decoding/open_loop.h"
#include "export/csv_export.h"
#include "export/file_writer.h"
#include "export/tlm_report.h"

namespace qb2 {
namespace {

constexpr const char* kUsage =
    "Usage: qb2decode [--csv FILE] [--tlm N] [--decimal-separator SEP] LOGFILE...\n"
    "\n"
    "Loads QB-2 KISS log files as the window's Open command does (sorted by path\n"
    "without regard to case, one after another into one record table of at most\n"
    "2000 records), then writes all records as CSV and, with --tlm, the TLM report\n"
    "of record N as the window would show it.\n"
    "\n"
    "  --csv FILE                CSV file to write (default: all_qb2dig.csv here)\n"
    "  --tlm N                   also write the TLM report of record N, named after\n"
    "                            the last log file (pass.kss -> pass.tlm)\n"
    "  --decimal-separator SEP   decimal separator of numbers (default: the\n"
    "                            locale's, from LC_ALL, LC_NUMERIC or LANG)\n"
    "  --help                    show this text\n"
    "\n"
    "Exit status: 0 success, 1 a log could not be loaded or an output could not\n"
    "be written, 2 wrong usage.\n";

struct Options {
  std::string csvPath{kCsvFileName};
  int tlmRecord = 0;  // 0: no report
  std::string separator;
  std::vector<std::string> logs;
};

// Parses the arguments; returns false (with a message) on a usage error.
bool ParseArgs(const std::vector<std::string>& args, Options& o, std::string& error, bool& help) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      into = args[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      help = true;
      return true;
    } else if (a == "--csv") {
      if (!value(o.csvPath)) return false;
      if (o.csvPath.empty()) {
        error = "--csv needs a file name";
        return false;
      }
    } else if (a == "--tlm") {
      std::string n;
      if (!value(n)) return false;
      const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), o.tlmRecord);
      if (ec != std::errc() || end != n.data() + n.size() || o.tlmRecord < 1 || o.tlmRecord > kRecordTableSize) {
        error = "--tlm needs a record number from 1 to 2000, not '" + n + "'";
        return false;
      }
    } else if (a == "--decimal-separator") {
      if (!value(o.separator)) return false;
      if (o.separator.empty()) {
        error = "--decimal-separator needs a character";
        return false;
      }
    } else if (a == "--") {
      o.logs.insert(o.logs.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      error = "unknown option " + a;
      return false;
    } else {
      o.logs.push_back(a);
    }
  }
  if (o.logs.empty()) {
    error = "no log file given";
    return false;
  }
  return true;
}

// Tracks the grid's texts as the window's load and view refresh leave them.
class GridOpenObserver : public OpenObserver, private LoadView {
 public:
  GridOpenObserver(const DecodingState& state, GridTexts& grid, std::string_view separator)
      : state_(state), grid_(grid), separator_(separator) {}
  LoadView& View() override { return *this; }
  void StartFile(const std::string&) override {}
  void FileLoaded(int shown) override {
    if (shown > 0) FillGridTexts(state_.recordTable[shown], grid_, separator_);
  }

 private:
  void ClearValueBoxes() override { grid_.ClearValueBoxes(); }
  void ShowBusyPointer() override {}
  void ShowSatellite(std::string_view) override {}
  void ShowCandidateLineCount(std::int64_t) override {}

  const DecodingState& state_;
  GridTexts& grid_;
  std::string_view separator_;
};

}  // namespace

int RunDecodeCommand(const std::vector<std::string>& args, const std::string& localeSeparator, std::ostream& out,
                     std::ostream& err) {
  Options options;
  std::string error;
  bool help = false;
  if (!ParseArgs(args, options, error, help)) {
    err << "qb2decode: " << error << "\n\n" << kUsage;
    return kExitUsage;
  }
  if (help) {
    out << kUsage;
    return kExitOk;
  }
  const std::string separator = options.separator.empty() ? localeSeparator : options.separator;

  auto state = std::make_unique<DecodingState>();
  GridTexts grid;
  GridOpenObserver observer(*state, grid, separator);
  std::vector<std::string> paths = options.logs;

  int exitCode = kExitOk;
  StartOpen(*state);
  const OpenOutcome opened = RunOpen(*state, paths, observer);
  const std::string& lastFile = opened.lastFile;
  if (!opened.ok) {
    err << "qb2decode: " << opened.failedPath << ": " << opened.reason << "\n";
    exitCode = kExitFailed;
  }
  for (const std::string& readError : opened.readErrors) {
    err << "qb2decode: " << readError << "\n";
    exitCode = kExitFailed;
  }

  out << "files read: " << opened.filesRead << " of " << opened.fileCount << "\n";
  out << "frames examined: " << opened.framesExamined << "\n";
  out << "candidate lines: " << state->candidateLines.count << "\n";
  out << "records: " << state->recordCount << "\n";
  out << "blocks dropped at the 2000 cap: " << opened.blocksNotLoaded << "\n";
  out << "satellites seen:";
  if (opened.satellitesSeen == 0) out << " none";
  for (int s = 0; s < kSatelliteCount; ++s) {
    if (opened.satellitesSeen & (1U << s)) out << " " << kSatelliteCaptions[s];
  }
  out << "\n";

  const CatalogueTexts texts;
  const auto& captions = texts.captions;
  const WriteStatus csv =
      WriteFileWhole(options.csvPath, CsvText(captions, state->recordTable, state->recordCount, separator));
  if (csv.ok) {
    out << WriteStatusText(options.csvPath, csv) << "\n";
  } else {
    err << "qb2decode: " << WriteStatusText(options.csvPath, csv) << "\n";
    exitCode = kExitFailed;
  }

  if (options.tlmRecord > 0) {
    if (options.tlmRecord > state->recordCount) {
      err << "qb2decode: no TLM report: record " << options.tlmRecord << " was not loaded (" << state->recordCount
          << " records)\n";
      return kExitFailed;
    }
    FillGridTexts(state->recordTable[options.tlmRecord], grid, separator);
    std::array<SlotTexts, kChannelCount> slots;
    for (int ch = 0; ch < kChannelCount; ++ch) {
      const auto i = static_cast<std::size_t>(ch);
      slots[i].caption = captions[i];
      slots[i].value = grid.values[i];
      slots[i].unit = texts.units[i];
    }
    const std::string tlmPath = TlmReportPath(lastFile);
    const WriteStatus tlm = WriteFileWhole(tlmPath, TlmReportText(slots, grid.stamp));
    if (tlm.ok) {
      out << WriteStatusText(tlmPath, tlm) << "\n";
    } else {
      err << "qb2decode: " << WriteStatusText(tlmPath, tlm) << "\n";
      exitCode = kExitFailed;
    }
  }
  return exitCode;
}

}  // namespace qb2
