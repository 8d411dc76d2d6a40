// libFuzzer target for every text the program writes. The input is
//   byte 0   how many logs (1 to 3), an empty entry or not, the separator
//   byte 1   which record the report shows
//   rest     the logs, parted by kLogMarker
// The logs are loaded as one Open (from files, in sorted order), then the CSV
// of all records and the report of one record are built and their shape is
// checked. The same bytes, as text, go to the line decoder, the report path,
// the path sorting and the conversions. Any broken shape traps.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/channel_catalogue.h"
#include "decoding/conversions.h"
#include "decoding/display_text.h"
#include "decoding/open_loop.h"
#include "decoding/path_list.h"
#include "decoding/telemetry.h"
#include "export/csv_export.h"
#include "export/tlm_report.h"

namespace {

// Separates the logs within the fuzz input.
constexpr std::string_view kLogMarker = "#LOG#";
// One separator is a single byte outside ASCII and one is an apostrophe, so the checks compare the
// separator as given rather than assuming ".".
constexpr std::array<std::string_view, 4> kSeparators = {".", ",", "\xE9", "'"};
// Names differing in case and dots give the path sorting something to order.
constexpr std::array<const char*, 3> kLogNames = {"b.kss", "A.kss", "a.1.kss"};

// Prints which shape broke, then traps, so libFuzzer keeps the input as a crash.
void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "shape broken: %s\n", what);
  __builtin_trap();
}

// A folder of its own for the logs of one fuzzing process.
const std::string& Folder() {
  // Created once per process through a static local. mkdtemp fills in the Xs in place, and the
  // process aborts if no folder can be made.
  static const std::string folder = [] {
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/qb2-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return folder;
}

void WriteLog(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// "-"? digits, the separator, two digits.
bool IsTwoDecimals(std::string_view s, std::string_view separator) {
  // For example, "-12.34" with ".": the sign is dropped, the size 5 is at least 4, whole = 5 - 2 -
  // 1 = 2, and "12", "." and "34" all match. At least one whole digit is required.
  if (s.starts_with('-')) s.remove_prefix(1);
  if (s.size() < 3 + separator.size()) return false;
  const std::size_t whole = s.size() - 2 - separator.size();
  auto digits = [](std::string_view d) {
    return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return digits(s.substr(0, whole)) && s.substr(whole, separator.size()) == separator &&
         digits(s.substr(whole + separator.size()));
}

// Takes `expected` from the front of `text`; false where it is not there.
bool Take(std::string_view& text, std::string_view expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

// Walks the CSV front to back: "UTC;" and each caption with ';', a CRLF, then for each record its
// stamp and one two-decimal value per channel, each followed by ';', and a CRLF. Any text left
// over fails.
void CheckCsv(const std::string& csv, const qb2::CatalogueTexts& texts, const qb2::DecodingState& state,
              std::string_view separator) {
  std::string_view rest = csv;
  Check(Take(rest, "UTC;"), "CSV header start");
  for (const std::string& caption : texts.captions) Check(Take(rest, caption) && Take(rest, ";"), "CSV header");
  Check(Take(rest, "\r\n"), "CSV header end");
  for (int r = 1; r <= state.recordCount; ++r) {
    Check(Take(rest, state.recordTable[r].Stamp) && Take(rest, ";"), "CSV stamp");
    for (int ch = 0; ch < qb2::kChannelCount; ++ch) {
      const std::size_t end = rest.find(';');
      // Traps before remove_prefix, so a missing ';' never advances by npos + 1.
      Check(end != std::string_view::npos && IsTwoDecimals(rest.substr(0, end), separator), "CSV value");
      rest.remove_prefix(end + 1);
    }
    Check(Take(rest, "\r\n"), "CSV line end");
  }
  Check(rest.empty(), "CSV length");
}

void CheckReport(const qb2::TelemetryRecord& record, const qb2::CatalogueTexts& texts, std::string_view separator) {
  qb2::GridTexts grid;
  qb2::FillGridTexts(record, grid, separator);
  std::array<qb2::SlotTexts, qb2::kChannelCount> slots;
  const auto& catalogue = qb2::ChannelCatalogue();
  for (std::size_t ch = 0; ch < slots.size(); ++ch) {
    slots[ch] = {texts.captions[ch], grid.values[ch], texts.units[ch]};
    // Only channels displayed with two decimals are held to that shape.
    if (catalogue[ch].display == qb2::DisplayKind::TwoDecimals) {
      Check(IsTwoDecimals(grid.values[ch], separator), "two-decimal display text");
    }
  }
  const std::string report = qb2::TlmReportText(slots, grid.stamp);
  std::string_view rest = report;
  Check(Take(rest, qb2::kReportTitle) && Take(rest, "   ") && Take(rest, qb2::kReportCredit) && Take(rest, "\r\n"),
        "report banner");
  Check(Take(rest, std::string(62, '=')) && Take(rest, "\r\n"), "report rule");
  Check(Take(rest, "Satellite Time: ") && Take(rest, grid.stamp) && Take(rest, "\r\n\r\n"), "report stamp");
  int lines = 4;
  // Each line's width is the sum of its columns, each at least 25, 8 and 4 and wider when the text
  // is longer, plus 4 for the divider. Channels 0 and 71 are never shown.
  for (std::size_t i = 1; i < 70; i += 2, ++lines) {
    std::size_t width = 4;  // " |  "
    for (std::size_t ch : {i, i + 1}) {
      width += std::max<std::size_t>(slots[ch].caption.size(), 25) + std::max<std::size_t>(slots[ch].value.size(), 8) +
               std::max<std::size_t>(slots[ch].unit.size(), 4);
    }
    const std::size_t end = rest.find("\r\n");
    Check(end == width, "report line width");
    // Guards against a stray CR or LF inside a slot text splitting a line.
    Check(rest.substr(0, end).find_first_of("\r\n") == std::string_view::npos, "report line break");
    rest.remove_prefix(end + 2);
  }
  Check(lines == 39 && rest.empty(), "report line count");
}

// The same bytes as text, for the parts that take text or numbers.
void FeedText(std::string_view text, const qb2::FrameBuffer& frameBuffer) {
  qb2::TelemetryRecord record;
  try {
    // With true a DecodeStepFailure is allowed. With false the call is unguarded, so any throw
    // escapes the fuzz entry point and terminates the run.
    qb2::DecodeCandidateLine(text, record, true);
  } catch (const qb2::DecodeStepFailure&) {
  }
  qb2::DecodeCandidateLine(text, record, false);

  const std::string report = qb2::TlmReportPath(text);
  // The report path must end in ".tlm" and keep everything up to the last '/'.
  Check(report.ends_with(".tlm"), "report path");
  const std::size_t slash = std::string_view(text).rfind('/');
  Check(report.substr(0, slash == std::string_view::npos ? 0 : slash + 1) ==
            text.substr(0, slash == std::string_view::npos ? 0 : slash + 1),
        "report path folder");

  std::vector<std::string> paths;
  // Splits on newlines into at most 64 paths. Because start may equal the size, a trailing newline
  // adds an empty path, and empty text gives one empty path. Sorting may only reorder them.
  for (std::size_t start = 0; start <= text.size() && paths.size() < 64;) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    paths.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> sorted = paths;
  qb2::SortPathList(sorted);
  Check(std::is_permutation(sorted.begin(), sorted.end(), paths.begin(), paths.end()), "sorted paths");

  // Each 8-byte window in the first 256 bytes is read as a double, its first four bytes as an
  // int32, and its first byte alone. These feed the formatters, whose results are discarded except
  // where checked.
  for (std::size_t i = 0; i + 8 <= text.size() && i < 256; i += 8) {
    double d;
    std::memcpy(&d, text.data() + i, sizeof d);
    std::int32_t n;
    std::memcpy(&n, text.data() + i, sizeof n);
    const auto b = static_cast<std::uint8_t>(text[i]);
    qb2::FormatTwoDecimals(d, ",");
    qb2::FormatWholeNumber(d);
    qb2::FormatPlainNumber(d, ".");
    for (int kind = 0; kind <= static_cast<int>(qb2::DisplayKind::SatelliteName); ++kind) {
      qb2::DisplayText(d, static_cast<qb2::DisplayKind>(kind), ".");
    }
    qb2::UnixTimeToDate(d);
    qb2::FormatUptime(n);
    qb2::HexToLong(text.substr(i, 8));
    Check(qb2::ShiftRight(b, static_cast<std::int16_t>(n % 12)) <= b, "shift");
    Check(qb2::ByteToBinary(b).size() == 8 && qb2::ByteToHex(b).size() == 2, "byte texts");
    // n % 300 can be negative. Padding never shortens the text, so the length is i or the width
    // clamped at 0, whichever is larger.
    const int width = n % 300;
    Check(qb2::PadRight(text.substr(0, i), static_cast<std::int16_t>(width)).size() ==
              std::max<std::size_t>(i, static_cast<std::size_t>(std::max(0, width))),
          "pad");
    // Positions range from -599 to 599; exceptions from the integer reads are tolerated, but
    // ReadSingle runs outside the try.
    const auto position = static_cast<std::int16_t>(n % 600);
    try {
      qb2::ReadUInt16(frameBuffer, position);
      qb2::ReadInt16(frameBuffer, position);
      qb2::ReadUInt32(frameBuffer, position);
      qb2::ReadInt32(frameBuffer, position);
    } catch (const std::exception&) {
    }
    qb2::ReadSingle(frameBuffer, position);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    qb2::LittleEndianValue({bytes, static_cast<std::int32_t>(n % 5)}, (n >> 8) % 20, (n >> 16) % 20,
                           static_cast<std::int16_t>(b & 1), [](std::string_view) {});
  }
}

class QuietObserver : public qb2::OpenObserver {
 public:
  qb2::LoadView& View() override { return view_; }
  void StartFile(const std::string&) override {}
  void FileLoaded(int) override {}

 private:
  qb2::NullLoadView view_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The state and texts persist across inputs, so StartOpen must reset the state before each Open.
  static auto state = std::make_unique<qb2::DecodingState>();
  static const qb2::CatalogueTexts texts;
  // Bits of byte 0: the value mod 3 sets the log count, bit 2 adds an empty path, and the bits
  // from 3 up pick the separator.
  const int logCount = 1 + data[0] % 3;
  const bool emptyEntry = (data[0] & 0x04) != 0;
  const std::string_view separator = kSeparators[(data[0] >> 3) % kSeparators.size()];
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::vector<std::string> paths;
  std::string_view rest = input;
  for (int i = 0; i < logCount; ++i) {
    // The last log takes all remaining bytes. If a marker is missing, that log takes the rest and
    // any later logs are written empty.
    const std::size_t marker = i + 1 < logCount ? rest.find(kLogMarker) : std::string_view::npos;
    const std::string path = Folder() + "/" + kLogNames[static_cast<std::size_t>(i)];
    WriteLog(path, rest.substr(0, marker));
    paths.push_back(path);
    rest = marker == std::string_view::npos ? std::string_view() : rest.substr(marker + kLogMarker.size());
  }
  if (emptyEntry) paths.emplace_back();

  QuietObserver observer;
  qb2::StartOpen(*state);
  const qb2::OpenOutcome opened = qb2::RunOpen(*state, paths, observer);
  // The count must stay within the record table whatever the input.
  Check(state->recordCount >= 0 && state->recordCount <= qb2::kRecordTableSize, "record count");
  Check(opened.filesRead <= logCount, "files read");

  CheckCsv(qb2::CsvText(texts.captions, state->recordTable, state->recordCount, separator), texts, *state, separator);
  // With no records, a slot from 1 to 5 is shown anyway; otherwise a record from 1 to recordCount
  // is shown.
  const int shown = state->recordCount == 0 ? 1 + data[1] % 5 : 1 + data[1] % state->recordCount;
  CheckReport(state->recordTable[shown], texts, separator);

  // The raw input and the loaded frame buffer also go through the text and number helpers.
  FeedText(input, state->frameBuffer);
  return 0;
}
