// gridmean-explain: run like gridmean, in the folder of the monthly files
// with the record table on standard input; tells for every record line what
// gridmean does with it. It takes no options; arguments are ignored.
#include <csignal>

#include "explain/run.hpp"

int main() {
  // A reader that went away is reported as a failed write, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  explain::run();
}
