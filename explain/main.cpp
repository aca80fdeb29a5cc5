// gridmean-explain: run like gridmean, in the folder of the monthly files
// with the record table on standard input; tells for every record line what
// gridmean does with it. It takes no options; arguments are ignored.
#include "explain/run.hpp"
#include "text/process_start.hpp"

int main() {
  // Failed writes are reported, never a silent death; no file of the run
  // can take the place of a closed standard stream.
  text::start_process();
  explain::run();
}
