// The modes of gridmean-split, one function each; the program's main
// dispatches to them. Each owns the chunk table of its run (chunks.hpp),
// checks every target against every input before anything is written
// (outputs.hpp), trusts the files of an earlier step only after checking
// them against their manifests (manifest.hpp), and gives the exit status.
#pragma once

#include "split/options.hpp"

namespace split {

// A run here: split, the chunks side by side, the merge (here.cpp).
int run_all(const Options& o);
// --split-only: the work folder prepared, the chunk count said (here.cpp).
int split_only(const Options& o);
// --run-chunk K: one attempt at one chunk, claimed and published under the
// chunk's lock (attempt.cpp).
int run_chunk(const Options& o);
// --merge-only (merge_steps.cpp).
int merge_only(const Options& o);
// --merge-parts DIR (merge_steps.cpp).
int merge_parts(const Options& o);
// --slurm: prepared, submitted, waited for (submit.cpp).
int slurm(const Options& o);

}  // namespace split
