// qb2decode: the headless companion of qb2view, for batch work and scripts.
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "app/decode_command.h"
#include "app/descriptor_output.h"
#include "decoding/display_text.h"
#include "export/file_writer.h"

namespace {

qb2::StopRequest stopRequest;

// A reception from a TNC ends cleanly at the first SIGINT or SIGTERM. Otherwise
// an interrupted run leaves the previous file as it was and no temporary file.
extern "C" void OnTerminationSignal(int signal) {
  if (signal != SIGHUP && stopRequest.armed && !stopRequest.requested.exchange(true)) return;
  qb2::RemovePendingTemporaryFile();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void RemoveTemporaryFileOnTermination() {
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);  // no SA_RESTART: a waiting poll() returns at once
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
