// qb2decode: the headless companion of qb2view, for batch work and scripts.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <ctime>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/decode_command.h"
#include "app/descriptor_output.h"
#include "decoding/display_text.h"
#include "export/file_writer.h"

namespace {

qb2::StopRequest stopRequest;

// When the stop of a reception was requested, on the monotonic clock; 0 before.
std::atomic<std::int64_t> stopRequestedAt{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);
constexpr std::int64_t kSameRequestNanoseconds = 1'000'000'000;

std::int64_t MonotonicNanoseconds() {
  timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);  // safe in a signal handler
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// A reception from a TNC ends cleanly at the first SIGINT or SIGTERM. The same
// signal often comes twice at once (timeout(1) signals the program and then
// its process group), so another within a second is part of that request; one
// after that ends the program at once. Otherwise an interrupted run leaves the
// previous file as it was and no temporary file.
extern "C" void OnTerminationSignal(int signal) {
  if (signal != SIGHUP) {
    const std::int64_t requestedAt = stopRequestedAt.load();
    if (requestedAt != 0 && MonotonicNanoseconds() - requestedAt < kSameRequestNanoseconds) return;
    if (requestedAt == 0 && stopRequest.armed && !stopRequest.requested.exchange(true)) {
      stopRequestedAt.store(MonotonicNanoseconds());
      return;
    }
  }
  qb2::RemovePendingTemporaryFile();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void RemoveTemporaryFileOnTermination() {
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  // No SA_RESTART: a waiting poll() returns at once. The three signals wait
  // for each other's handler.
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

// A closed standard descriptor would be handed to the next file opened, and
// the summary would land in the CSV. Held by /dev/null read-only instead, so
// writes there still fail as they would on the closed descriptor.
void HoldClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int held = ::open("/dev/null", O_RDONLY);
      if (held >= 0 && held != fd) {
        ::dup2(held, fd);
        ::close(held);
      }
    }
  }
}

}  // namespace

namespace {

// The decimal separator of the user's locale (LC_ALL, LC_NUMERIC, LANG), as
// the C library knows it. The numeric locale is set back to "C" at once, so
// that no number this program formats depends on it.
std::string LocaleDecimalSeparator() {
  std::string point = ".";
  // The C locale (no setting, "C", "POSIX", "C.UTF-8"...) has the point: it
  // is not worth loading the locale archive to learn that.
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  const std::string_view locale = name == nullptr ? "C" : name;
  if (locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return qb2::ExportDecimalSeparator(point);
  if (std::setlocale(LC_NUMERIC, "") != nullptr) {
    if (const char* p = std::localeconv()->decimal_point; p != nullptr && *p != '\0') point = p;
    std::setlocale(LC_NUMERIC, "C");
  }
  return qb2::ExportDecimalSeparator(point);
}

}  // namespace

int main(int argc, char** argv) {
  HoldClosedStandardDescriptors();
  RemoveTemporaryFileOnTermination();
  std::vector<std::string> args(argv + 1, argv + argc);
  qb2::DescriptorOutput standardOutput(STDOUT_FILENO);
  std::ostream out(&standardOutput);
  return qb2::RunDecodeCommand(args, LocaleDecimalSeparator(), out, std::cerr, &stopRequest);
}
