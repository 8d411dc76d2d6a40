/*
 * Runs the qb2decode command line. ParseArgs turns the arguments into Options and refuses
 * combinations that do not fit; RunDecodeCommand then picks one mode: the help or version text, a
 * passes listing, a live reception, sharing of logged frames, a streaming --all-records load, or a
 * load into the 2000-record table. For the table load it refuses outputs that would overwrite a
 * log, runs the Open through an observer that keeps the grid texts, prints a summary and writes
 * the CSV, the JSON and the TLM report. Every path that gets past parsing ends in Finish, so a
 * failed write to standard output turns into exit code 1.
 */
#include "app/decode_command.h"

#include "app/limits_file.h"
#include "app/passes_command.h"
#include "app/receive_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <charconv>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <tuple>

#include "app/csv_output.h"
#include "app/descriptor_output.h"
#include "decoding/display_text.h"
#include "decoding/kiss_protocol.h"
#include "decoding/network_export.h"
#include "decoding/open_loop.h"
#include "decoding/path_list.h"
#include "export/csv_export.h"
#include "export/file_writer.h"
#include "export/json_lines.h"
#include "export/record_stream.h"
#include "export/tlm_report.h"
#include "version.h"

namespace qb2 {
namespace {

// Printed to standard output for --help and to standard error after every usage error; the retry
// default it states is checked by the static_assert that follows.
constexpr const char* kUsage =
    "Usage: qb2decode [--csv FILE] [--json FILE] [--tlm N] [--decimal-separator SEP]\n"
    "                 [--keep-copies] LOGFILE...\n"
    "       qb2decode --all-records [--csv FILE] [--json FILE] [--decimal-separator SEP]\n"
    "                 [--keep-copies] LOGFILE...\n"
    "       qb2decode --tnc HOST:PORT|DEVICE [--baud N] [--record FILE] [--csv FILE]\n"
    "                 [--decimal-separator SEP] [--retry-interval SECONDS]\n"
    "                 [--idle-timeout SECONDS] [--keep-going] [--json FILE]\n"
    "                 [--limits FILE] [--passes-channel N]\n"
    "                 [--submit URL]... [--submit-wait SECONDS] [--station FILE]\n"
    "       qb2decode --passes [--passes-channel N] [--json FILE] LOGFILE...\n"
    "       qb2decode --submit URL [--submit URL]... [--submit-wait SECONDS]\n"
    "                 [--station FILE] LOGFILE...\n"
    "\n"
    "Loads QB-2 KISS log files as the window's Open command does (sorted by path\n"
    "without regard to case, one after another into one record table of at most\n"
    "2000 records), then writes all records as CSV and, with --tlm, the TLM report\n"
    "of record N as the window would show it. A log may also be a frame export of\n"
    "the ground-station network (lines \"YYYY-MM-DD HH:MM:SS|HEXFRAME|...\"): its\n"
    "frames are taken in order of time, and a frame that another station also sent\n"
    "within 120 s is taken once.\n"
    "\n"
    "  --csv FILE                CSV file to write (default: all_qb2dig.csv here);\n"
    "                            - writes it to standard output, and the summary\n"
    "                            to standard error\n"
    "  --json FILE               also write the records as JSON Lines, one object\n"
    "                            a record (- for standard output); with --json and\n"
    "                            no --csv no CSV is written\n"
    "  --all-records             write every record of the logs as it is decoded,\n"
    "                            with no 2000-record table (no --tlm)\n"
    "  --keep-copies             keep every station's copy of a frame of a network\n"
    "                            export\n"
    "  --tlm N                   also write the TLM report of record N, named after\n"
    "                            the last log file (pass.kss -> pass.tlm)\n"
    "  --decimal-separator SEP   decimal separator of numbers: one character of\n"
    "                            ISO 8859-1 other than ';', a digit, a blank or a\n"
    "                            line end (default: the locale's, from LC_ALL,\n"
    "                            LC_NUMERIC or LANG)\n"
    "  --limits FILE             limits of channel values (default: the window's\n"
    "                            limits.ini): the summary counts the records in\n"
    "                            red and amber, a reception tells each change\n"
    "  --help                    show this text\n"
    "  --version                 show the version\n"
    "\n"
    "With --tnc, receives live from a KISS TNC over TCP (Direwolf: KISSPORT 8001)\n"
    "or on a serial device instead: every whole frame is appended to the recording, each data frame after\n"
    "a metadata record of its time of receipt unless the TNC sent one; each record\n"
    "is printed as it is decoded (the table keeps the newest 2000). A broken\n"
    "connection is made again; the reception ends when the TNC closes the\n"
    "connection (not with --keep-going) or on Ctrl-C (SIGINT) or SIGTERM, and\n"
    "then the CSV is written.\n"
    "\n"
    "  --tnc HOST:PORT           the TNC's KISS TCP port, e.g. localhost:8001\n"
    "  --tnc DEVICE              a serial KISS TNC: a path starting with /, e.g.\n"
    "                            /dev/ttyUSB0, /dev/rfcomm0 or Direwolf's\n"
    "                            /tmp/kisstnc; raw 8N1, no flow control; opened\n"
    "                            again when it comes back after it went away\n"
    "  --baud N                  the serial device's rate (default 9600): 1200,\n"
    "                            2400, 4800, 9600, 19200, 38400, 57600, 115200\n"
    "                            or 230400\n"
    "  --record FILE             the recording, appended to (default:\n"
    "                            qb2-YYYYMMDD.kss of the UTC date here, a new\n"
    "                            file each day)\n"
    "  --retry-interval SECONDS  wait before connecting again (default 5)\n"
    "  --idle-timeout SECONDS    take the connection as dropped when nothing has\n"
    "                            come from the TNC for that long, and connect\n"
    "                            again (default: never; a quiet sky is normal)\n"
    "  --keep-going              the TNC closing the connection is a drop, not the\n"
    "                            end: connect again every retry interval until\n"
    "                            stopped (an unattended station)\n"
    "  --json FILE               also write each record as JSON Lines as it is\n"
    "                            decoded, appended to FILE (- for standard output)\n"
    "\n"
    "With --passes, lists the passes of every record of the logs (a satellite's\n"
    "records with no gap over 10 minutes), one line a pass in time order: AOS,\n"
    "LOS, duration, frames, records, and the first and last value of channel N\n"
    "(--passes-channel, default 5); with --json FILE as JSON Lines. The summary of\n"
    "a reception ends with its passes.\n"
    "\n"
    "With --submit, every frame of the four satellites is also shared with the\n"
    "telemetry server at URL (an HTTP POST a frame, SiDS), live while receiving\n"
    "or, without --tnc, from the recordings and logs given (nothing else is\n"
    "written then). The frames wait in a spool beside the recording (or the first\n"
    "log) until the server takes them; a run sends what an earlier one left.\n"
    "\n"
    "  --submit URL              a server to share the frames with (http:// or\n"
    "                            https://; give it again for more servers)\n"
    "  --submit-wait SECONDS     after a reception, go on sending for that long\n"
    "                            (default 10); after the fact, give up on a\n"
    "                            server unreachable for that long\n"
    "  --station FILE            the station's call sign, position and NORAD\n"
    "                            numbers (default:\n"
    "                            $XDG_CONFIG_HOME/qb2view/station.ini)\n"
    "\n"
    "Exit status: 0 success, 1 a log could not be loaded, the TNC could not be\n"
    "reached, or the recording or an output could not be written, 2 wrong usage.\n";

static_assert(kDefaultRetryInterval == std::chrono::seconds(5), "the usage text says the default");

// The upper bound of --submit-wait; SubmitArg compares the seconds against it before they become
// milliseconds.
constexpr int kMaxSubmitWaitSeconds = 86400;  // a day

// Everything the command line sets; each default here is what a run gets when its option is
// absent. The Given flags tell an explicit option from its default where a later check needs that,
// such as --json alone turning the CSV off.
struct Options {
  std::string csvPath{kCsvFileName};
  bool csvGiven = false;
  std::string jsonPath;  // empty: no JSON
  bool allRecords = false;
  bool keepCopies = false;
  int tlmRecord = 0;  // 0: no report
  std::string separator;
  std::vector<std::string> logs;
  std::string tnc;  // receive from this TNC instead of loading logs
  std::string recordingPath;
  int baud = 0;  // 0: not given
  // Kept as seconds in a double so --retry-interval may take fractions such as 0.5; it becomes
  // milliseconds only when the reception options are built.
  double retrySeconds = std::chrono::duration<double>(kDefaultRetryInterval).count();
  int idleSeconds = 0;  // 0: not given
  bool keepGoing = false;
  bool passes = false;
  int passesChannel = -1;  // -1: not given
  std::string limitsPath;  // empty: the window's
  SubmitOptions submit;  // --submit, --submit-wait, --station
  bool submitWaitGiven = false;
  bool help = false;     // --help: the usage text, and nothing else
  bool version = false;  // --version
};

// Handles the three sharing options by name; any name other than --submit or --station is taken as
// --submit-wait, so only those three may be passed. Success is the default Outcome, which the
// caller tests with `!`.
Outcome SubmitArg(const std::string& a, const std::string& text, Options& o) {
  if (a == "--submit") {
    if (!text.starts_with("http://") && !text.starts_with("https://")) {
      return Outcome::Failed({}, "--submit needs a URL that starts with http:// or https://, not '" + text + "'");
    }
    o.submit.urls.push_back(text);
  } else if (a == "--station") {
    if (text.empty()) {
      return Outcome::Failed({}, "--station needs a file name");
    }
    o.submit.stationPath = text;
  } else {
    double seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The negated range test also refuses NaN, since every comparison with NaN is false; `end`
    // must reach the end of the text, so "5s" is refused rather than read as 5.
    if (ec != std::errc() || end != text.data() + text.size() || !(seconds >= 0 && seconds <= kMaxSubmitWaitSeconds)) {
      return Outcome::Failed({}, "--submit-wait needs seconds from 0 to " + std::to_string(kMaxSubmitWaitSeconds) +
                                     ", not '" + text + "'");
    }
    // The conversion truncates toward zero: 2.5 s becomes 2500 ms, 0.0004 s becomes 0 ms.
    o.submit.wait = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    o.submitWaitGiven = true;
  }
  return {};
}

// Sharing after the fact writes nothing but its summary.
Outcome SubmitArgsFit(const Options& o) {
  // When both --submit-wait and --station came without --submit, --submit-wait is the one named.
  if (o.submit.urls.empty() && (o.submitWaitGiven || !o.submit.stationPath.empty())) {
    return Outcome::Failed({}, std::string(o.submitWaitGiven ? "--submit-wait" : "--station") + " needs --submit");
  }
  // Only sharing without --tnc is this narrow; with --tnc these options are judged by the
  // reception checks further on.
  if (!o.submit.urls.empty() && o.tnc.empty() &&
      (o.csvGiven || !o.jsonPath.empty() || o.tlmRecord > 0 || o.allRecords || o.keepCopies || o.passes)) {
    return Outcome::Failed({}, "--submit with log files shares their frames and writes nothing else: it takes no --csv, --json, "
            "--tlm, --all-records, --keep-copies or --passes");
  }
  return {};
}

// Parses the arguments; a usage error fails with its message. --help and
// --version end the parsing: what follows them is not looked at.
Result<Options> ParseArgs(const std::vector<std::string>& args) {
  // The value and the reason are filled in place through references, so fail() only has to clear
  // `ok` and return the whole Result.
  Result<Options> parsed;
  Options& o = parsed.value;
  std::string& error = parsed.reason;
  const auto fail = [&parsed] {
    parsed.ok = false;
    return parsed;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    // "--csv=FILE" is "--csv FILE", as GNU programs take it, for every option
    // that takes a value; one that takes none refuses it.
    std::string a = args[i];
    std::optional<std::string> attached;
    // `equals > 2` needs at least one character of name after the dashes, so "--=x" stays whole
    // and ends in the unknown-option branch. "--csv=" gives an empty attached value, which
    // fileName refuses.
    if (const std::size_t equals = a.find('='); a.starts_with("--") && equals != std::string::npos && equals > 2) {
      attached = a.substr(equals + 1);
      a.resize(equals);
    }
    // Checked here because the --help and --version branches return before the attached-value
    // check at the end of the loop could see them.
    if (attached && (a == "--help" || a == "--version")) {
      error = a + " takes no value";
      return fail();
    }
    // Set when a branch uses the attached value; a flag such as --keep-going=yes leaves it false
    // and is refused after its branch has run.
    bool attachedTaken = false;
    auto value = [&](std::string& into) {
      if (attached) {
        into = *attached;
        attachedTaken = true;
        return true;
      }
      // Without an attached value the next argument is taken whatever it looks like, so "--csv
      // --json" stores "--json" as the CSV path.
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      into = args[++i];
      return true;
    };
    auto fileName = [&](std::string& into) {
      if (!value(into)) return false;
      if (into.empty()) {
        error = a + " needs a file name";
        return false;
      }
      return true;
    };
    // Returning at once leaves the later arguments unread and skips every combination check, so
    // "--help --bogus" still shows the usage with exit 0.
    if (a == "--help" || a == "-h") {
      o.help = true;
      return parsed;
    } else if (a == "--version") {
      o.version = true;
      return parsed;
    } else if (a == "--csv") {
      o.csvGiven = true;
      if (!fileName(o.csvPath)) return fail();
    } else if (a == "--json") {
      if (!fileName(o.jsonPath)) return fail();
    } else if (a == "--all-records") {
      o.allRecords = true;
    } else if (a == "--keep-copies") {
      o.keepCopies = true;
    } else if (a == "--tlm") {
      std::string n;
      if (!value(n)) return fail();
      // from_chars into the int field: an overflow gives an error code and trailing text leaves
      // `end` short; both are refused, as are numbers outside 1..kRecordTableSize.
      const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), o.tlmRecord);
      if (ec != std::errc() || end != n.data() + n.size() || o.tlmRecord < 1 || o.tlmRecord > kRecordTableSize) {
        error = "--tlm needs a record number from 1 to 2000, not '" + n + "'";
        return fail();
      }
    } else if (a == "--decimal-separator") {
      std::string text;
      if (!value(text)) return fail();
      // DecimalSeparatorByte decides which texts are one acceptable character; only that single
      // byte is kept.
      const std::optional<char> separator = DecimalSeparatorByte(text);
      if (!separator) {
        error = "--decimal-separator needs one character of ISO 8859-1 other than ';', a digit, a blank or a "
                "line end, not '" + text + "'";
        return fail();
      }
      o.separator = std::string(1, *separator);
    } else if (a == "--tnc") {
      // The address is not judged here but by ParseTncAddress in RunDecodeCommand; an empty value
      // counts as no --tnc in the checks that follow.
      if (!value(o.tnc)) return fail();
    } else if (a == "--record") {
      if (!fileName(o.recordingPath)) return fail();
    } else if (a == "--baud") {
      std::string n;
      if (!value(n)) return fail();
      const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), o.baud);
      if (ec != std::errc() || end != n.data() + n.size() || !IsBaudRate(o.baud)) {
        error = "--baud needs one of 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, not '" + n + "'";
        return fail();
      }
    } else if (a == "--retry-interval") {
      std::string n;
      if (!value(n)) return fail();
      const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), o.retrySeconds);
      // The negated range test refuses NaN as well; the lower bound keeps the wait between
      // connections above zero.
      if (ec != std::errc() || end != n.data() + n.size() || !(o.retrySeconds >= 0.01 && o.retrySeconds <= 3600)) {
        error = "--retry-interval needs seconds from 0.01 to 3600, not '" + n + "'";
        return fail();
      }
    } else if (a == "--keep-going") {
      o.keepGoing = true;
    } else if (a == "--passes") {
      o.passes = true;
    } else if (a == "--passes-channel") {
      std::string n;
      if (!value(n)) return fail();
      const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), o.passesChannel);
      // The index range is checked first, so the catalogue is indexed only within it; a channel
      // whose rule kind is Spare is refused even inside that range.
      if (ec != std::errc() || end != n.data() + n.size() || o.passesChannel < 0 || o.passesChannel >= kChannelCount ||
          ChannelCatalogue()[static_cast<std::size_t>(o.passesChannel)].rule.kind == RuleKind::Spare) {
        error = "--passes-channel needs the number of a decoded channel from 0 to 71, not '" + n + "'";
        return fail();
      }
    } else if (a == "--limits") {
      if (!fileName(o.limitsPath)) return fail();
    } else if (a == "--idle-timeout") {
      std::string n;
      if (!value(n)) return fail();
      const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), o.idleSeconds);
      if (ec != std::errc() || end != n.data() + n.size() || o.idleSeconds < 1 || o.idleSeconds > kMaxIdleSeconds) {
        error = "--idle-timeout needs whole seconds from 1 to " + std::to_string(kMaxIdleSeconds) + ", not '" + n + "'";
        return fail();
      }
    } else if (a == "--submit" || a == "--submit-wait" || a == "--station") {
      std::string text;
      if (!value(text)) return fail();
      if (const Outcome taken = SubmitArg(a, text, o); !taken) {
        error = taken.reason;
        return fail();
      }
    } else if (a == "--") {
      // Everything after "--" is a log name, even one that starts with a dash; the loop ends here.
      o.logs.insert(o.logs.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      error = "unknown option " + a;
      return fail();
    } else {
      o.logs.push_back(a);
    }
    // Reached by every branch that did not return, so an attached value on a flag that takes none
    // is refused here, after the flag was set.
    if (attached && !attachedTaken) {
      error = a + " takes no value";
      return fail();
    }
  }
  // The combination checks run only after the whole list, so the order of the options does not
  // matter to them. They run in a fixed order and the first that fails gives the one message
  // shown: "--tnc h:1 --passes --csv x" reports the --tnc conflict, not the --passes one.
  if (const Outcome fits = SubmitArgsFit(o); !fits) {
    error = fits.reason;
    return fail();
  }
  if (!o.tnc.empty() && (o.allRecords || o.keepCopies || o.passes)) {
    error = "--tnc takes no --all-records, --keep-copies or --passes";
    return fail();
  }
  if (o.passes && (o.allRecords || o.csvGiven || o.tlmRecord > 0)) {
    error = "--passes takes no --all-records, --csv or --tlm";
    return fail();
  }
  if (o.passesChannel >= 0 && !o.passes && o.tnc.empty()) {
    error = "--passes-channel needs --passes or --tnc";
    return fail();
  }
  if (o.allRecords && o.tlmRecord > 0) {
    error = "--all-records takes no --tlm";
    return fail();
  }
  // A plain text comparison; RunDecodeCommand also catches two different paths that both lead to
  // standard output. Without --csv no CSV is written when --json is given, so no clash is possible
  // then.
  if (!o.jsonPath.empty() && o.csvGiven && o.jsonPath == o.csvPath) {
    error = o.jsonPath == kStandardOutput ? "--csv and --json cannot both go to standard output"
                                          : "--csv and --json name the same file";
    return fail();
  }
  // A reception returns here without the log rules below; --baud is only for a device, which the
  // address marks by a leading '/'.
  if (!o.tnc.empty()) {
    if (!o.logs.empty() || o.tlmRecord > 0) {
      error = "--tnc takes no log file and no --tlm";
      return fail();
    }
    if (o.baud != 0 && !o.tnc.starts_with('/')) {
      error = "--baud needs --tnc DEVICE";
      return fail();
    }
    return parsed;
  }
  // From here on the run reads logs, so each reception-only option is refused in turn.
  if (!o.recordingPath.empty()) {
    error = "--record needs --tnc";
    return fail();
  }
  if (o.idleSeconds != 0) {
    error = "--idle-timeout needs --tnc";
    return fail();
  }
  if (o.keepGoing) {
    error = "--keep-going needs --tnc";
    return fail();
  }
  if (o.baud != 0) {
    error = "--baud needs --tnc DEVICE";
    return fail();
  }
  // Checked last, so a more specific misuse is told before the missing logs.
  if (o.logs.empty()) {
    error = "no log file given";
    return fail();
  }
  return parsed;
}

// Flushed at once so the line shows while the open waits for a writer on the FIFO.
void TellWaiting(std::ostream& err, const std::string& path) {
  err << "qb2decode: " << path << ": waiting for a program to write to this FIFO (Ctrl-C ends the wait)\n";
  err.flush();
}

// Tracks the grid's texts as the window's load and view refresh leave them.
class GridOpenObserver : public OpenObserver, private LoadView {
 public:
  // Holds references and a string_view only: the state, the grid, the separator's text and the
  // stream must outlive the observer.
  GridOpenObserver(const DecodingState& state, GridTexts& grid, std::string_view separator, std::ostream& err)
      : state_(state), grid_(grid), separator_(separator), err_(err) {}
  LoadView& View() override { return *this; }
  void StartFile(const std::string&) override {}
  // After each file the grid is refilled from the record the load reports as shown; records count
  // from 1, so 0 or less means none and is skipped.
  void FileLoaded(int shown) override {
    if (shown > 0) FillGridTexts(state_.recordTable[shown], grid_, separator_);
  }

 private:
  void ClearValueBoxes() override { grid_.ClearValueBoxes(); }
  // The busy pointer, the satellite name and the candidate count have no place on a command line;
  // only clearing the value boxes and the FIFO wait act.
  void ShowBusyPointer() override {}
  void ShowSatellite(std::string_view) override {}
  void ShowCandidateLineCount(std::int64_t) override {}
  void WaitingForWriter(const std::string& path) override { TellWaiting(err_, path); }

  const DecodingState& state_;
  GridTexts& grid_;
  std::string_view separator_;
  std::ostream& err_;
};

// Lets the blocks of each file go once it has loaded; the summary counts them.
class StreamOpenObserver : public OpenObserver, private NullLoadView {
 public:
  StreamOpenObserver(RecordStream& stream, std::ostream& err) : stream_(stream), err_(err) {}
  LoadView& View() override { return *this; }
  void StartFile(const std::string&) override {}
  // Each file that loads closes the stream's current load as a success, so its waiting blocks
  // become records; the last, maybe failed, load is closed by StreamAllRecords after RunOpen.
  void FileLoaded(int) override { stream_.LoadEnded(true); }

 private:
  void WaitingForWriter(const std::string& path) override { TellWaiting(err_, path); }

  RecordStream& stream_;
  std::ostream& err_;
};

// satellitesSeen is a bit mask: bit s set means satellite s was seen, so 0b101 prints the captions
// of satellites 0 and 2. The two network-export lines appear only when at least one such export
// was read.
void PrintSummary(std::ostream& summary, const OpenOutcome& opened, std::int64_t candidateLines, std::int64_t records) {
  summary << "files read: " << opened.filesRead << " of " << opened.fileCount << "\n";
  summary << "frames examined: " << opened.framesExamined << "\n";
  summary << "candidate lines: " << candidateLines << "\n";
  summary << "records: " << records << "\n";
  summary << "blocks dropped at the 2000 cap: " << opened.blocksNotLoaded << "\n";
  summary << "satellites seen:";
  if (opened.satellitesSeen == 0) summary << " none";
  for (int s = 0; s < kSatelliteCount; ++s) {
    if (opened.satellitesSeen & (1U << s)) summary << " " << kSatelliteCaptions[s];
  }
  summary << "\n";
  if (opened.networkExportsRead > 0) {
    summary << LinesNotUnderstoodText(opened.linesNotUnderstood) << "\n";
    summary << CopiesLeftOutText(opened.copiesLeftOut) << "\n";
  }
}

// Tells the failures of an Open; returns the exit code they give.
int ReportOpen(const OpenOutcome& opened, std::ostream& err) {
  // The Open's own failure and each read error get a line of their own; any of them makes the exit
  // code kExitFailed, none leaves kExitOk.
  int exitCode = kExitOk;
  if (!opened.ok) {
    err << "qb2decode: " << opened.subject << ": " << opened.reason << "\n";
    exitCode = kExitFailed;
  }
  for (const std::string& readError : opened.readErrors) {
    err << "qb2decode: " << readError << "\n";
    exitCode = kExitFailed;
  }
  return exitCode;
}

// One file a run writes: to standard output, or whole to its path.
struct Output {
  // For standard output `status` keeps the default Outcome; for a file it is set by WriteOutput or
  // StreamAllRecords.
  std::string path;
  bool standardOutput = false;
  Outcome status;
};

// Says in the summary that an output was written, or on standard error why
// not; false when it was not.
bool ReportOutput(const Output& o, std::ostream& summary, std::ostream& err) {
  if (o.standardOutput) return true;  // a failed write shows in the stream's state, which Finish reports
  return TellWritten(o.path, o.status, summary, err);
}

// Writes `bytes` to the output.
void WriteOutput(Output& o, const PieceSource& bytes, std::ostream& out) {
  if (o.standardOutput) {
    bytes([&out](std::string_view piece) {
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      return 0;
    });
  } else {
    // WriteFileWhole runs the source with a sink of its own and gives the outcome that
    // ReportOutput later tells.
    o.status = WriteFileWhole(o.path, bytes);
  }
}

// For each channel with limits: "limits of <caption>: N red, M amber".
void PrintLimitCounts(std::ostream& summary, const LimitsTable& limits,
                      const std::array<RecordStream::LimitCount, kChannelCount>& counts) {
  // Only channels with limits get a line, in channel order.
  const CatalogueTexts texts;
  for (int ch = 0; ch < kChannelCount; ++ch) {
    if (limits.For(ch) == nullptr) continue;
    const auto& count = counts[static_cast<std::size_t>(ch)];
    summary << "limits of " << texts.captions[static_cast<std::size_t>(ch)] << ": " << count.red << " red, "
            << count.amber << " amber\n";
  }
}

// --all-records: loads the logs as the Open command does, but writes each
// accepted block as it is decoded, past the table's 2000 records. The CSV and
// the JSON (either may be null) are written at the same time, each whole or
// not at all.
int StreamAllRecords(const Options& options, const std::string& separator, Output* csv, Output* json,
                     std::ostream& out, std::ostream& summary, std::ostream& err, const LimitsTable* limits) {
  auto state = std::make_unique<DecodingState>();
  std::vector<std::string> paths = options.logs;
  const CatalogueTexts texts;
  PieceSink csvSink;
  PieceSink jsonSink;
  // The error each writer reports at Flush and the stream's own temporary-file error; the file
  // write callbacks below return them, and a non-zero return fails that file's write.
  int csvError = 0;
  int jsonError = 0;
  int pendingError = 0;
  OpenOutcome opened;
  std::int64_t records = 0;
  std::array<RecordStream::LimitCount, kChannelCount> limitCounts{};

  // Runs the whole load with both writers alive; the writers and the stream live only inside this
  // lambda, and each writer is flushed before it returns into the file writes around it.
  auto produce = [&] {
    std::optional<CsvWriter> csvWriter;
    std::optional<JsonLinesWriter> jsonWriter;
    if (csv != nullptr) csvWriter.emplace(texts.captions, separator, csvSink);
    if (json != nullptr) jsonWriter.emplace(jsonSink, limits);
    // An output left out gives the stream a null writer, so it writes only to the outputs that
    // exist.
    RecordStream stream(csvWriter ? &*csvWriter : nullptr, jsonWriter ? &*jsonWriter : nullptr);
    stream.CountLimits(limits);
    StreamOpenObserver observer(stream, err);
    StartOpen(*state);
    opened = RunOpen(*state, paths, observer, LoadOptions{&stream, options.keepCopies});
    stream.LoadEnded(opened.ok);  // a failed file's blocks are not records
    records = stream.Records();
    limitCounts = stream.LimitCounts();
    // Read before the flushes; a file's callback returns it when that file's writer had no error
    // of its own.
    pendingError = stream.Error();
    if (csvWriter) csvError = csvWriter->Flush();
    if (jsonWriter) jsonError = jsonWriter->Flush();
  };

  // Each file's write is open while the next one's is made, and the load runs
  // inside the last; an output that cannot even be started is left out.
  std::vector<std::tuple<Output*, PieceSink*, int*>> outputs;
  // CSV then JSON fixes both the nesting of the writes and the order of the outcome lines.
  if (csv != nullptr) outputs.emplace_back(csv, &csvSink, &csvError);
  if (json != nullptr) outputs.emplace_back(json, &jsonSink, &jsonError);
  // Recursion nests the writes: with CSV and JSON both going to files, the CSV's WriteFileWhole
  // calls open(1), whose JSON WriteFileWhole calls open(2), which runs produce; both files stay
  // open for the whole load and each is finished after it.
  std::function<void(std::size_t)> open = [&](std::size_t i) {
    if (i == outputs.size()) {
      produce();
      return;
    }
    auto [output, sink, error] = outputs[i];
    // Standard output needs no file: its sink writes straight to `out` and returns 0, so its
    // failures show only in the stream's state.
    if (output->standardOutput) {
      *sink = [&out](std::string_view piece) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        return 0;
      };
      open(i + 1);
      return;
    }
    bool started = false;
    // The sink is WriteFileWhole's own writer, valid only during this callback, so it is cleared
    // once the inner outputs and the load have returned.
    output->status = WriteFileWhole(output->path, [&](const PieceSink& write) {
      started = true;
      *sink = write;
      open(i + 1);
      *sink = nullptr;
      // The writer's own error goes first; otherwise the stream's temporary-file error fails this
      // file too, since blocks were lost from it.
      return *error != 0 ? *error : pendingError;
    });
    // When WriteFileWhole never called the source, the load still runs for the other outputs; this
    // output's sink then fails every piece with ECANCELED, and its status already holds the
    // reason.
    if (!started) {
      *sink = [](std::string_view) { return ECANCELED; };  // its reason is told already
      open(i + 1);
    }
  };
  open(0);

  // The Open's failures come first on standard error, then the temporary-file error, then the
  // summary and each output's line.
  int exitCode = ReportOpen(opened, err);
  if (pendingError != 0) {
    err << "qb2decode: temporary file of the blocks before a log's first metadata record: cannot be written: "
        << std::strerror(pendingError) << "\n";
    exitCode = kExitFailed;
  }
  // `records` counts what the stream wrote, which may go past the table's 2000.
  PrintSummary(summary, opened, state->candidateLines.count, records);
  if (limits != nullptr) PrintLimitCounts(summary, *limits, limitCounts);
  for (const auto& [output, sink, error] : outputs) {
    if (!ReportOutput(*output, summary, err)) exitCode = kExitFailed;
  }
  return exitCode;
}

// The same over the table's records.
void PrintLimitCounts(std::ostream& summary, const LimitsTable& limits, const RecordTable& table, int recordCount) {
  std::array<RecordStream::LimitCount, kChannelCount> counts{};
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const ChannelLimits* channelLimits = limits.For(ch);
    if (channelLimits == nullptr) continue;
    auto& count = counts[static_cast<std::size_t>(ch)];
    for (int r = 1; r <= recordCount; ++r) {
      const LimitLevel level = channelLimits->Classify(table[r].Values[static_cast<std::size_t>(ch)]);
      count.red += level == LimitLevel::Red ? 1 : 0;
      count.amber += level == LimitLevel::Amber ? 1 : 0;
    }
  }
  PrintLimitCounts(summary, limits, counts);
}

// Whether standard error is the journal (a systemd service's): JOURNAL_STREAM
// names its device and inode.
bool StandardErrorIsJournal() {
  // JOURNAL_STREAM holds "device:inode" in decimal; a match with standard error's own fstat, e.g.
  // "8:12345" against st_dev 8 and st_ino 12345, means stderr is that stream. A stderr redirected
  // elsewhere has another inode, so an inherited variable no longer matches.
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  struct stat info {};
  if (::fstat(STDERR_FILENO, &info) != 0) return false;
  return std::string(stream) == std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// Flushes standard output; a write that failed there fails the run.
int Finish(int exitCode, std::ostream& out, std::ostream& err) {
  // flush() returns the stream, which tests true only while no error flag is set, including errors
  // from writes made earlier in the run.
  if (out.flush()) return exitCode;
  std::string reason;
  // Only a DescriptorOutput buffer can say why; any other buffer gets the general text.
  if (const auto* descriptor = dynamic_cast<const DescriptorOutput*>(out.rdbuf())) reason = descriptor->ErrorText();
  err << "qb2decode: standard output: " << (reason.empty() ? "cannot be written" : CannotBeWritten(reason)) << "\n";
  return kExitFailed;
}

}  // namespace

int RunDecodeCommand(const std::vector<std::string>& args, const std::string& localeSeparator, std::ostream& out,
                     std::ostream& err, StopRequest* stop) {
  // A usage error prints the reason and the whole usage text on standard error and gives exit 2
  // before anything is read.
  Result<Options> parsed = ParseArgs(args);
  if (!parsed) {
    err << "qb2decode: " << OutcomeText(parsed) << "\n\n" << kUsage;
    return kExitUsage;
  }
  Options& options = parsed.value;
  // The help and version texts still go through Finish, so a closed standard output gives exit 1.
  if (options.help) {
    out << kUsage;
    return Finish(kExitOk, out, err);
  }
  if (options.version) {
    out << "qb2decode " << kVersion << "\n";
    return Finish(kExitOk, out, err);
  }
  // An explicit --decimal-separator wins over the locale's separator the caller passes in.
  const std::string separator = options.separator.empty() ? localeSeparator : options.separator;
  // Passes are listed before the limits file is read and use nothing of it.
  if (options.passes) {
    PassesOptions passes;
    passes.logs = options.logs;
    passes.channel = options.passesChannel >= 0 ? options.passesChannel : kDefaultPassesChannel;
    passes.jsonPath = options.jsonPath;
    passes.separator = separator;
    passes.keepCopies = options.keepCopies;
    return Finish(RunPassesCommand(passes, out, err), out, err);
  }
  // Malformed lines are told at the start; the good ones still hold.
  const LoadedLimitsFile limits = ReadLimitsFileText(
      options.limitsPath.empty() ? DefaultLimitsPath(ProgramFolder()) : options.limitsPath, !options.limitsPath.empty());
  // The second argument is whether the file was named by --limits; problems are printed even when
  // the table still loads, and only `failed` stops the run.
  if (!limits.problem.empty()) err << "qb2decode: " << limits.problem << "\n";
  if (limits.failed) return kExitFailed;
  if (!options.tnc.empty()) {
    ReceiveOptions receive;
    // The address is parsed only now, so a bad --tnc is a usage error (exit 2) told after the
    // limits were read.
    if (const Result<TncAddress> tnc = ParseTncAddress(options.tnc)) {
      receive.tnc = tnc.value;
      // --baud replaces the rate ParseTncAddress gave; ParseArgs has already refused it for a TCP
      // address.
      if (options.baud != 0) receive.tnc.baud = options.baud;
    } else {
      err << "qb2decode: --tnc: " << OutcomeText(tnc) << "\n\n" << kUsage;
      return kExitUsage;
    }
    receive.recordingPath = options.recordingPath;
    receive.csvPath = options.csvPath;
    receive.separator = separator;
    // Fractional seconds become whole milliseconds, e.g. 0.25 s becomes 250 ms.
    receive.retryInterval = std::chrono::milliseconds(static_cast<long long>(options.retrySeconds * 1000));
    receive.idleTimeout = std::chrono::seconds(options.idleSeconds);
    receive.keepGoing = options.keepGoing;
    if (!options.csvGiven && !options.jsonPath.empty()) receive.csvPath.clear();  // as in batch runs
    receive.jsonPath = options.jsonPath;
    receive.limits = limits.table;
    if (options.passesChannel >= 0) receive.passesChannel = options.passesChannel;
    receive.journal = StandardErrorIsJournal();
    receive.submit = options.submit;
    return Finish(RunReceiveCommand(receive, stop, out, err), out, err);
  }
  // Sharing after the fact ends the run here; SubmitArgsFit has already made sure no other output
  // was asked for.
  if (!options.submit.urls.empty()) return Finish(RunSubmitCommand(options.submit, options.logs, out, err), out, err);
  // With --json alone no CSV is written; otherwise the CSV is written, to the given path or the
  // default one.
  const bool writeCsv = options.csvGiven || options.jsonPath.empty();
  // Both tests use CsvToStandardOutput, so /dev/stdout, or the file standard output is redirected
  // to, counts like "-" for the JSON as well.
  const bool csvToStandardOutput = writeCsv && CsvToStandardOutput(options.csvPath, out);
  const bool jsonToStandardOutput = !options.jsonPath.empty() && CsvToStandardOutput(options.jsonPath, out);
  // Catches pairs ParseArgs cannot see, such as "--csv - --json /dev/stdout".
  if (csvToStandardOutput && jsonToStandardOutput) {
    err << "qb2decode: --csv and --json cannot both go to standard output\n\n" << kUsage;
    return kExitUsage;
  }
  // An output over one of the logs would lose it: refused before anything is read.
  std::vector<std::string> outputs;
  // Only files can overwrite a log, so outputs to standard output are left out of the check.
  if (writeCsv && !csvToStandardOutput) outputs.push_back(options.csvPath);
  if (!options.jsonPath.empty() && !jsonToStandardOutput) outputs.push_back(options.jsonPath);
  if (options.tlmRecord > 0) {
    std::vector<std::string> sorted = options.logs;
    SortPathList(sorted);
    outputs.push_back(TlmReportPath(sorted.back()));  // named after the last log, as a load to the end leaves it
  }
  // A load that stops at a failed file names the report after that file:
  // those names are looked at now too, and refused only if one is used.
  const auto writtenNow = static_cast<std::ptrdiff_t>(outputs.size());
  if (options.tlmRecord > 0) {
    for (const std::string& log : options.logs) outputs.push_back(TlmReportPath(log));
  }
  // OutputsOverInputs judges every name at once; the refusals are kept whole so the TLM step can
  // use one if the load ends at that log.
  const std::vector<Outcome> refused = OutputsOverInputs(outputs, options.logs);
  bool refusedNow = false;
  for (const Outcome& refusal : refused) {
    // A refusal whose subject is not among the first writtenNow names concerns only a possible TLM
    // report name and is held back for now.
    if (std::find(outputs.begin(), outputs.begin() + writtenNow, refusal.subject) == outputs.begin() + writtenNow) continue;
    err << "qb2decode: " << OutcomeText(refusal) << "\n";
    refusedNow = true;
  }
  // A refusal of an output that will surely be written stops the run before any log is read, with
  // exit 1.
  if (refusedNow) return Finish(kExitFailed, out, err);
  // standard output then holds the CSV or the JSON alone
  std::ostream& summary = csvToStandardOutput || jsonToStandardOutput ? err : out;
  // `status` starts as the default Outcome and is set only when a file is written.
  Output csvOutput{options.csvPath, csvToStandardOutput, {}};
  Output jsonOutput{options.jsonPath, jsonToStandardOutput, {}};
  // --all-records hands off here: it never fills the 2000-record table and writes no TLM report.
  if (options.allRecords) {
    return Finish(StreamAllRecords(options, separator, writeCsv ? &csvOutput : nullptr,
                                   options.jsonPath.empty() ? nullptr : &jsonOutput, out, summary, err,
                                   limits.table.get()),
                  out, err);
  }

  // The ordinary load fills the table as the window's Open does; the observer keeps the grid texts
  // of the shown record after each file.
  auto state = std::make_unique<DecodingState>();
  GridTexts grid;
  GridOpenObserver observer(*state, grid, separator, err);
  std::vector<std::string> paths = options.logs;

  StartOpen(*state);
  const OpenOutcome opened = RunOpen(*state, paths, observer, LoadOptions{nullptr, options.keepCopies});
  // The file the load ended at, after which a TLM report is named; it need not be the last log
  // given.
  const std::string& lastFile = opened.lastFile;
  int exitCode = ReportOpen(opened, err);
  // `summary` is standard error when standard output carries the CSV or the JSON.
  PrintSummary(summary, opened, state->candidateLines.count, state->recordCount);
  if (limits.table) PrintLimitCounts(summary, *limits.table, state->recordTable, state->recordCount);

  // A failed write to standard output shows in the stream's state, which Finish reports.
  if (writeCsv && !WriteCsvOutput(options.csvPath, *state, separator, out, summary, err)) exitCode = kExitFailed;
  // Captions and units come from the one CatalogueTexts built here.
  const CatalogueTexts texts;
  const auto& captions = texts.captions;
  if (!options.jsonPath.empty()) {
    WriteOutput(jsonOutput,
                [&](const PieceSink& write) {
                  return WriteJsonLines(state->recordTable, state->recordCount, write, limits.table.get());
                },
                out);
    if (!ReportOutput(jsonOutput, summary, err)) exitCode = kExitFailed;
  }

  if (options.tlmRecord > 0) {
    // The record must have loaded: --tlm 1500 after 1200 records fails with exit 1, after the CSV
    // and the JSON have already been written.
    if (options.tlmRecord > state->recordCount) {
      err << "qb2decode: no TLM report: record " << options.tlmRecord << " was not loaded (" << state->recordCount
          << " records)\n";
      return Finish(kExitFailed, out, err);
    }
    // Refilled for the requested record, replacing what the observer left for the shown one.
    FillGridTexts(state->recordTable[options.tlmRecord], grid, separator);
    std::array<SlotTexts, kChannelCount> slots;
    for (int ch = 0; ch < kChannelCount; ++ch) {
      const auto i = static_cast<std::size_t>(ch);
      slots[i].caption = captions[i];
      slots[i].value = grid.values[i];
      slots[i].unit = texts.units[i];
    }
    // If this name is among the held-back refusals, that refusal is told instead and nothing is
    // written.
    const std::string tlmPath = TlmReportPath(lastFile);
    const auto refusal =
        std::find_if(refused.begin(), refused.end(), [&tlmPath](const Outcome& r) { return r.subject == tlmPath; });
    const Outcome tlm = refusal != refused.end() ? *refusal : WriteFileWhole(tlmPath, TlmReportText(slots, grid.stamp));
    if (!TellWritten(tlmPath, tlm, summary, err)) exitCode = kExitFailed;
  }
  return Finish(exitCode, out, err);
}

}  // namespace qb2
