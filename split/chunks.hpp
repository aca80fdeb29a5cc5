// The chunk table: one record per chunk of a run, the one place that holds
// what a chunk is doing and how it ended. The run of each mode (here, the
// steps one by one, Slurm) owns one; the runner, the merge and the manifests
// read and change it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "split/layout.hpp"

namespace split {

enum class Phase {
  waiting,  // not started
  running,  // its gridmean runs
  ended,    // its gridmean ended (status, report and files known)
  placed,   // its files are in the outputs
};

// A file a chunk's gridmean wrote: its size, and the bytes of its header
// (what a later chunk leaves out when the files are put together: the
// summary up to the line that begins with "idnumber,", a series file's
// first line; the whole file when it has no such line).
struct OutputFile {
  std::string name;  // the series file's name; "summary.csv" for the summary
  std::uint64_t bytes = 0;
  std::uint64_t head = 0;
  // A part's file: its checksum (checksum.hpp), once taken.
  bool summed = false;
  std::uint64_t sum = 0;
};

// Who wrote a chunk's results: the run's identity, and on Slurm the job,
// the array task and the restart count of the attempt (empty here).
struct Attempt {
  std::string job, task, restart;
};

// A chunk whose series lines are written in place (a merged run here,
// in_place.hpp): what it told the split and was told, as the exchange goes.
struct LinesInPlace {
  bool reported = false;  // it said its bytes (its record phase has ended)
  bool normal = false;    // its input ended normally
  bool placed = false;    // it was given its offset
  bool open = false;      // it has opened (chunk 1: made) the files
  bool written = false;   // it said every line is written
  std::uint64_t header = 0, bytes = 0, offset = 0;
  std::vector<std::string> names;  // the files it named, until its turn
};

struct Chunk {
  std::uint64_t number = 0;  // from 1
  Range range{0, 0};         // of the table, after its header
  Phase phase = Phase::waiting;
  std::string folder;     // where its gridmean runs and writes its series files
  std::string summary;    // its standard output (summary table)
  unsigned attempts = 0;  // times it was started
  Attempt attempt;
  // Set when it ends.
  int status = 0;
  std::string err;          // its standard error, and this program's words on it
  std::uint64_t fed = 0;    // bytes of its input (header and range) written to it
  std::uint64_t read = 0;   // of those, the bytes its gridmean read
  std::uint64_t lines = 0;  // line feeds of the table read for it (for the progress line)
  OutputFile summary_file;
  std::vector<OutputFile> series;  // sorted by name
  LinesInPlace in_place;
  // Ended normally: status 0 and nothing on standard error.
  bool normal() const { return status == 0 && err.empty(); }
};

struct ChunkTable {
  std::string run;           // the run's identity (see new_run_identity)
  std::uint64_t header = 0;  // bytes of the table's header line
  std::uint64_t table_bytes = 0;
  std::vector<Chunk> chunks;
  Chunk& at(std::uint64_t k) { return chunks[k - 1]; }
  const Chunk& at(std::uint64_t k) const { return chunks[k - 1]; }
  std::uint64_t size() const { return chunks.size(); }
  // Bytes chunk k's gridmean is to read: the header and its range.
  std::uint64_t input(std::uint64_t k) const { return header + at(k).range.end - at(k).range.start; }
};

// A table of the layout's chunks, all waiting, in folders WORK/chunk-K.
ChunkTable make_table(const Layout& layout, std::uint64_t table_bytes, const std::string& run, const std::string& work);

// A new identity for a run: host, process, time; unique enough to tell two
// runs' work folders and parts apart.
std::string new_run_identity();

// Chunk k ended (its gridmean exited): checks that a chunk that ended
// normally read its whole input (else it becomes a failure, status 2,
// named), then measures its files: the summary and every series file of
// its folder. Fails (die) when they cannot be read.
void chunk_ended(ChunkTable& table, std::uint64_t k);

// The bytes of the header of the file open on `fd` (`size` bytes): up to
// and with the line that begins with "idnumber," (`summary`), else its first
// line; `size` when it has none.
std::uint64_t header_bytes(int fd, std::uint64_t size, bool summary, const std::string& path);

}  // namespace split
