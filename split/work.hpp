// The work folder of a run (see docs/DEVELOPING.md for its layout): made new
// or checked empty, the record table saved in it when it cannot be read in
// place, the chunk folders with links to the monthly files.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "split/chunks.hpp"
#include "split/files.hpp"

namespace split {

// A new folder gridmean-split.XXXXXX in $TMPDIR (default /tmp).
std::string make_temporary_work();
// Makes the folder when missing; it must be empty.
void prepare_work(const std::string& work);

// Work folders in $TMPDIR left by runs that were killed (no run holds
// their lock).
std::vector<std::string> stale_work_folders();

// The record table opened once: a regular file in place (unless `copy`),
// else (standard input, a pipe, a device) saved as WORK/table first.
struct Table {
  Fd fd;
  struct stat st {};
  std::uint64_t size = 0;
};
Table open_table(const std::string& records, const std::string& work, bool copy);

// The monthly files of the data folder (absolute paths); a named pipe among
// them is read once into WORK/monthly/ and its copy is used.
struct Monthly {
  std::string name;
  std::string path;
  struct stat st {};
};
std::vector<Monthly> monthly_files(const std::string& data, const std::string& work);

// Makes the chunk folders 1..n with links to the monthly files. Entries of
// the output folder `out` (when not empty) that are no files (a folder named
// like a series file) are linked into chunk 1's folder, so that its gridmean
// meets them as a single run would.
void make_chunk_folders(const std::string& work, std::uint64_t n, const std::vector<Monthly>& monthly,
                        const std::string& out);
// Makes one chunk folder `folder` with links to the monthly files.
void make_chunk_folder(const std::string& folder, const std::vector<Monthly>& monthly);

// The cut-and-prepare step of every mode that splits (a run here,
// --split-only, --slurm): reads the monthly files of `data` and the record
// table `records` (saved in the work folder when `copy` or when it cannot be
// read in place), cuts it into at most `chunks` chunks (the first `first`
// percent of the others), and writes the work folder: layout, chunks,
// manifest (with a new run identity) and the chunk folders. `out`, when not
// empty, is the output folder whose folders named like series files are
// linked into chunk 1's folder, so that its gridmean meets them as a single
// run would.
struct Prepared {
  Table table;
  std::vector<Monthly> monthly;
  ChunkTable chunks;
};
Prepared prepare(const std::string& work, const std::string& data, const std::string& records, bool copy,
                 std::uint64_t chunks, std::uint64_t first, const std::string& out);

}  // namespace split
