/*
 * Turns an Outcome into the user's words and builds the single wording of a failed write from a C
 * library error number.
 */
#include "decoding/outcome.h"

#include <cstring>

namespace qb2 {

std::string OutcomeText(std::string_view subject, const Outcome& outcome) {
  if (outcome.ok) return std::string(subject) + " has been written";
  // A failure with no subject shows its reason alone, with no leading colon.
  if (subject.empty()) return outcome.reason;
  return std::string(subject) + ": " + outcome.reason;
}

std::string CannotBeWritten(std::string_view why) { return "cannot be written: " + std::string(why); }

std::string OutcomeText(const Outcome& outcome) { return OutcomeText(outcome.subject, outcome); }

Outcome WriteFailed(std::string subject, int error) {
  return Outcome::Failed(std::move(subject), CannotBeWritten(std::strerror(error)));
}

}  // namespace qb2
