// Submission of a split run to Slurm: one job array that runs the chunks
// (each task is `gridmean-split --run-chunk K`, from a tiny job script in the
// work folder) and one merge job that runs after the whole array
// (afterany), and, with --wait, waiting for the merge job. With --parts
// there is no merge job: each task moves its outputs into OUT/part-K, and
// --wait waits for the array, then ends as the first chunk that did not end
// normally (its report, its status, the parts after it removed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "split/fail.hpp"

namespace split {

struct SlurmRun {
  std::string self;      // this program, absolute
  std::string work;      // absolute
  std::string gridmean;  // absolute
  std::string out;       // absolute
  std::string summary;   // absolute
  std::string run;       // the run's identity: the jobs' names carry it
  std::uint64_t chunks = 0;
  std::uint64_t jobs = 0;  // 0: no limit
  std::vector<std::string> sbatch_args;
  std::string time, merge_time;
  bool wait = false;
  bool parts = false;     // --parts: no merge job; each task writes its part
  double patience = 600;  // seconds --wait asks a controller that does not answer
};

// Submits; without --wait prints the job ids and gives 0; with it, waits
// for the merge job and gives its status. A refused submission cancels what
// was submitted and ends the run (die).
// `unsubmitted` undoes the prepared work folder; it is dismissed once the
// jobs are submitted (the work folder is theirs then).
int submit_and_wait(const SlurmRun& run, Cleanup& unsubmitted);

// What finishes a run of `run.work` (run.chunks, run.parts, run.out and
// run.summary set) from the files of its work folder alone: the chunks
// without a result and their --run-chunk steps, then the merge.
std::string how_to_resume(const SlurmRun& run);

// What became of task k of the job array `array_id`, a chunk that ended
// without its result, as Slurm tells it: "chunk K (job J, task K of the job
// array A, on NODE) was killed by signal 9 (Killed) before it wrote its
// result", or its end state and exit code, or that Slurm no longer knows
// it or did not answer (within 20 s).
std::string chunk_fate(const std::string& array_id, std::uint64_t k);

}  // namespace split
