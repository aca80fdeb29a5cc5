// The command line of gridmean-split.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace split {

enum class Mode {
  all,          // split, run the chunks here, merge
  split,        // --split-only
  run,          // --run-chunk K
  merge,        // --merge-only
  slurm,        // --slurm
  merge_parts,  // --merge-parts DIR
};

struct Options {
  Mode mode = Mode::all;
  std::uint64_t chunks = 0;  // 0: not given (the number of jobs)
  std::uint64_t jobs = 0;    // 0: not given (processors; with --slurm no limit)
  std::uint64_t chunk = 0;   // the chunk of --run-chunk, from 1
  std::string data = ".";
  bool data_given = false;  // -d on the command line
  std::string out = ".";
  std::string gridmean;  // empty: found beside the program or on the PATH
  std::string runner;    // xargs, parallel or loop
  std::string work;      // empty: a new temporary folder
  std::string summary;   // --summary
  std::string records = "-";
  std::string parts_from;  // --merge-parts DIR
  bool parts = false;      // --parts
  bool keep = false;
  bool wait = false;
  std::vector<std::string> sbatch_args;  // as given to sbatch, e.g. --time=10
  std::string time;                      // --time, for the chunk array (and the merge by default)
  std::string merge_time;                // --merge-time

  // Settings for measurements and tests, read from the environment here
  // and nowhere else (gridmean-split(1), ENVIRONMENT); a value that is not
  // one ends the program with status 2.
  std::uint64_t first_share = 90;  // GRIDMEAN_SPLIT_FIRST: the first chunk's size in a run here,
                                   // in percent of each other chunk's (from 1)
  bool in_place = true;            // GRIDMEAN_SPLIT_IN_PLACE=0: the chunks write their own files
  bool follow = true;              // GRIDMEAN_SPLIT_FOLLOW=0: the merge leaves a running chunk alone
  unsigned place_threads = 4;      // GRIDMEAN_SPLIT_PLACE_THREADS: threads of one placement (1..64)
  double slurm_patience = 600;     // GRIDMEAN_SPLIT_SLURM_PATIENCE: seconds --wait asks a silent controller
};

// Parses the command line; --help and --version are answered here, and a
// bad command line ends the program with status 2.
Options parse_options(int argc, char** argv);
// The settings of the environment into `o` (parse_options calls it).
void read_environment(Options& o);

}  // namespace split
