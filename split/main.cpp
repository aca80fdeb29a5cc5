// gridmean-split: runs gridmean on a large record table in chunks, side by
// side, here or as Slurm jobs, and puts the outputs back together in input
// order, as one run would have written them. This file dispatches to the
// mode the command line names (modes.hpp).
#include <new>

#include "split/fail.hpp"
#include "split/modes.hpp"
#include "split/options.hpp"
#include "split/signals.hpp"
#include "text/process_start.hpp"

int main(int argc, char** argv) {
  text::start_process();
  std::set_new_handler(split::out_of_memory);
  const split::Options options = split::parse_options(argc, argv);
  split::catch_interrupts();
  split::reserve_descriptors();
  switch (options.mode) {
    case split::Mode::split: return split::split_only(options);
    case split::Mode::run: return split::run_chunk(options);
    case split::Mode::merge: return split::merge_only(options);
    case split::Mode::slurm: return split::slurm(options);
    case split::Mode::merge_parts: return split::merge_parts(options);
    case split::Mode::all: break;
  }
  return split::run_all(options);
}
