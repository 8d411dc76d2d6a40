// qb2decode: loads log files as the Open command does and writes the CSV of
// all records and, on request, the TLM report of one record.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace qb2 {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a load failed or an output could not be written
inline constexpr int kExitUsage = 2;

// `args` excludes the program name; `localeSeparator` is the decimal separator
// of the user's locale, used unless --decimal-separator overrides it.
int RunDecodeCommand(const std::vector<std::string>& args, const std::string& localeSeparator, std::ostream& out,
                     std::ostream& err);

}  // namespace qb2
