// gridmean-explain: run like gridmean, in the folder of the monthly files
// with the record table on standard input; tells for every record line what
// gridmean does with it, and with --map draws where the records land.
#include "explain/options.hpp"
#include "explain/run.hpp"
#include "text/process_start.hpp"
#include "text/run_end.hpp"

int main(int argc, char** argv) {
  // Failed writes are reported, never a silent death; no file of the run
  // can take the place of a closed standard stream.
  text::start_process();
  // The options too are read inside the run: memory that cannot be had for
  // them ends it with the memory error.
  return text::run_to_end([&] { explain::run(explain::parse_options(argc, argv)); });
}
