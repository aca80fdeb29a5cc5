// gridmean: attaches monthly 1-km grid values to point records. It takes no
// options; arguments are ignored.
#include "gridmean/run.hpp"
#include "text/process_start.hpp"
#include "text/run_end.hpp"

int main() {
  // Failed writes are reported, never a silent death; no file of the run
  // can take the place of a closed standard stream.
  text::start_process();
  // Every end of the run comes back here: the streams are closed and the
  // exit status returned.
  return text::run_to_end(gridmean::run);
}
