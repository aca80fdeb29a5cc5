// gridmean-explain: run like gridmean, in the folder of the monthly files
// with the record table on standard input; tells for every record line what
// gridmean does with it, and with --map draws where the records land.
#include <csignal>

#include "explain/options.hpp"
#include "explain/run.hpp"

int main(int argc, char** argv) {
  // A reader that went away is reported as a failed write, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  const explain::Options options = explain::parse_options(argc, argv);
  explain::run(options);
}
