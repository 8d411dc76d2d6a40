// The one shape in which a load, a write, a reception or a command reports
// what it came to, and the one function that puts it into the user's words.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace qb2 {

// Success, or failure and why. `subject` names what was acted on (a path,
// "standard output", a server) where the outcome carries it; `reason` is the
// words that follow it ("cannot be written: No space left on device").
struct Outcome {
  bool ok = true;
  std::string reason{};
  std::string subject{};

  static Outcome Done(std::string subject = {}) { return {true, {}, std::move(subject)}; }
  static Outcome Failed(std::string subject, std::string reason) {
    return {false, std::move(reason), std::move(subject)};
  }
  explicit operator bool() const { return ok; }
};

// An outcome that hands back a value when it succeeded.
template <class T>
struct Result : Outcome {
  T value{};
};

// What the user reads of an outcome: "<subject> has been written" when it
// succeeded, "<subject>: <reason>" when it did not (the reason alone where
// there is no subject).
std::string OutcomeText(const Outcome& outcome);
// The same for an outcome that does not carry its subject.
std::string OutcomeText(std::string_view subject, const Outcome& outcome);

// The one wording of a write that failed or was refused, whatever is written
// (CSV, report, picture, chart, recording, spool): "cannot be written: <why>".
std::string CannotBeWritten(std::string_view why);
// A write that failed with the C library's error number `error`; its text is
// "<subject>: cannot be written: <the error's words>".
Outcome WriteFailed(std::string subject, int error);

}  // namespace qb2
