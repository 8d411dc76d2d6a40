// Writes the sample pass log: make_sample OUTPUT.kss [SEED [SECONDS]]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/pass_generator.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: make_sample OUTPUT.kss [SEED [SECONDS]]\n");
    return 2;
  }
  qb2::tools::PassOptions options;
  // A non-numeric seed parses as 0.
  if (argc >= 3) options.seed = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  // atoi gives 0 for a non-number, and a duration of 0 ends the loop at once, leaving an empty
  // file.
  if (argc == 4) options.durationSeconds = std::atoi(argv[3]);
  if (!qb2::tools::WritePassFile(options, argv[1])) {
    std::fprintf(stderr, "make_sample: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
