// gridmean: attaches monthly 1-km grid values to point records. It takes no
// options; arguments are ignored.
#include <csignal>

#include "gridmean/run.hpp"

int main() {
  // A reader that went away is reported as a failed write, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  gridmean::run();
}
