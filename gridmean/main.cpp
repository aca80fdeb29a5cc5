// gridmean: attaches monthly 1-km grid values to point records. It takes no
// options; arguments are ignored.
#include "gridmean/run.hpp"
#include "text/process_start.hpp"

int main() {
  // Failed writes are reported, never a silent death; no file of the run
  // can take the place of a closed standard stream.
  text::start_process();
  gridmean::run();
}
