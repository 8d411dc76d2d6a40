// qb2decode: loads log files as the Open command does and writes the CSV of
// all records and, on request, the TLM report of one record.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "app/command_ending.h"

namespace qb2 {

// `args` excludes the program name; `localeSeparator` is the decimal separator
// of the user's locale, used unless --decimal-separator overrides it. `stop`
// lets a signal end a reception from a TNC cleanly.
int RunDecodeCommand(const std::vector<std::string>& args, const std::string& localeSeparator, std::ostream& out,
                     std::ostream& err, StopRequest* stop = nullptr);

}  // namespace qb2
