// The CSV of qb2decode's record table, for loaded logs and for a reception
// alike: to a file, written whole, or to standard output.
#pragma once

#include <iosfwd>
#include <string>

#include "decoding/decoding_state.h"
#include "decoding/outcome.h"

namespace qb2 {

// The --csv value that means standard output.
inline constexpr std::string_view kStandardOutput = "-";

// Whether the CSV goes to standard output: for "-", and for a path naming the
// very file standard output writes to (/dev/stdout, or where it is
// redirected), which replacing would lose what the shell appends to.
bool CsvToStandardOutput(const std::string& path, const std::ostream& out);

// Tells how the write of a file went: "<path> has been written" in `summary`,
// or the failure on `err` (led by "qb2decode: "). False when it failed.
bool TellWritten(const std::string& path, const Outcome& written, std::ostream& summary, std::ostream& err);

// Writes the CSV of the table's records to `path`, or to `out` when
// CsvToStandardOutput. A file's outcome line goes to `summary`, or on failure
// to `err` (led by "qb2decode: "), and false is returned; a failed write to
// standard output shows in `out`'s state.
bool WriteCsvOutput(const std::string& path, const DecodingState& state, const std::string& separator,
                    std::ostream& out, std::ostream& summary, std::ostream& err);

}  // namespace qb2
