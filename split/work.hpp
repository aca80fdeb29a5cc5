// The work folder of a run (see docs/DEVELOPING.md for its layout): made new
// or checked empty, the record table saved in it when it cannot be read in
// place, the chunk folders with links to the monthly files.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "split/files.hpp"
#include "split/merge.hpp"

namespace split {

// A new folder gridmean-split.XXXXXX in $TMPDIR (default /tmp).
std::string make_temporary_work();
// Makes the folder when missing; it must be empty.
void prepare_work(const std::string& work);

// Work folders in $TMPDIR, and memory folders, left by runs that were killed
// (no run holds their lock).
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

// The memory folder of a merged run here: chunks 2 and on write their
// series files and standard output in a folder on a memory-backed file
// system, so that the merge writes every byte of the output once (chunk 1's
// files are moved into place, the others copied from memory). It is a new
// folder gridmean-split.XXXXXX in $GRIDMEAN_SPLIT_MEMORY_DIR (default
// /dev/shm), holding at most `bound` bytes of chunk output at a time:
// GRIDMEAN_SPLIT_MEMORY (MiB; 0 turns it off), else half of MemAvailable
// less what the running chunks' monthly stores take (the monthly files'
// size for each of `jobs`). A chunk beyond the bound writes in the work
// folder, as do all chunks when the folder cannot be made.
struct MemoryFolder {
  std::string path;  // empty: not used
  std::uint64_t bound = 0;
};
// Where memory folders are made: $GRIDMEAN_SPLIT_MEMORY_DIR or /dev/shm.
std::string memory_root();
MemoryFolder make_memory_folder(std::uint64_t jobs, const std::vector<Monthly>& monthly);

// Bytes the regular files of chunk folder `folder` and its standard output
// `folder`.out take (links not followed).
std::uint64_t chunk_bytes(const std::string& folder);

// Makes the chunk folders 1..n with links to the monthly files. Entries of
// the output folder `out` (when not empty) that are no files (a folder named
// like a series file) are linked into chunk 1's folder, so that its gridmean
// meets them as a single run would.
void make_chunk_folders(const std::string& work, std::uint64_t n, const std::vector<Monthly>& monthly,
                        const std::string& out);
// Makes one chunk folder `folder` with links to the monthly files.
void make_chunk_folder(const std::string& folder, const std::vector<Monthly>& monthly);

// The inputs no series file may be.
std::vector<InputFile> run_inputs(const Table& table, const std::vector<Monthly>& monthly);

}  // namespace split
