// The loader: reads the 108 monthly grid files of the working directory
// (years 2000-2002, months 1-12, domains SFBA, SAC, LA, the domain fastest)
// into the store, writing a progress line for each file.
//
// The store is created on the first file's header. Every data line must have
// its file's header count of fields; its GridX (1..140) and GridY (1..110)
// name the cell, its values are floored at 1.0e-30 and the cell's mask is
// set. Bad content stops the run with diagnostic lines; unreadable content
// ends it with a run-time error.
//
// A named pipe in place of a monthly file is read like the file (for reading
// only, so that its end is seen when the writer has finished).
#pragma once

#include "gridmean/store.hpp"

namespace gridmean {

struct LoadOptions {
  bool progress = true;  // write the "reading file:" and "nfield3:" lines
  // Open each monthly file for reading only. Otherwise (as gridmean does) for
  // reading and writing, with read-only and write-only fallbacks. A missing
  // file is never created: it ends the run with "Cannot open file".
  bool read_only = false;
};

// Ends the run with a run-time error, before anything is written, when
// standard output is the record table on standard input or one of the 108
// monthly files: the run would write into a file it has yet to read.
void refuse_output_onto_inputs();

// Every monthly file read is remembered as an input of the run (device and
// inode): a series file that is one of them is refused, not cut.
void load_monthly_files(MonthlyGridStore& store, const LoadOptions& options = {});

}  // namespace gridmean
