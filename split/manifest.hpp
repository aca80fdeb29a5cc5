// Manifests: what a run that leaves files for a later step wrote, so that
// the later step trusts nothing it has not checked.
//
// WORK/manifest (written when the work folder is prepared): the run's
// identity, the number of chunks, the table's and its header's bytes, the
// data folder. WORK/chunk-K.manifest (written by --run-chunk when its chunk
// has ended, before chunk-K.status): the run, the chunk, the attempt, its
// status, the bytes it read, and every file it wrote with its size.
// OUT/part-K/.manifest (written when part K is made): the same for the part.
//
// The text is one "KEY VALUE" line each; a file is "file BYTES HEAD NAME";
// a part's ends with "report BYTES" and its chunk's standard error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "split/chunks.hpp"

namespace split {

struct Manifest {
  std::string run;
  std::uint64_t chunks = 0;
  std::uint64_t chunk = 0;  // 0 in the work folder's own
  std::uint64_t header = 0, table_bytes = 0;
  std::string data;  // the data folder, absolute (the work folder's own)
  Attempt attempt;
  int status = 0;
  std::string report;  // a part's: its chunk's standard error
  std::uint64_t read = 0;
  OutputFile summary;
  std::vector<OutputFile> series;
};

// The manifest of the work folder's table (chunk 0).
Manifest work_manifest(const ChunkTable& table, const std::string& data);
// The manifest of chunk k as it ended.
Manifest chunk_manifest(const ChunkTable& table, std::uint64_t k);

// Written through a new file renamed into place.
void write_manifest(const std::string& path, const Manifest& m);
// Its text, as written.
std::string manifest_text(const Manifest& m);
// Reads a manifest; false when it is missing or not one (`why` says).
bool read_manifest(const std::string& path, Manifest& m, std::string& why);
// The same from the manifest's text (`path` names it in `why`).
bool parse_manifest(std::string_view text, const std::string& path, Manifest& m, std::string& why);

// The work folder's table as its manifest and layout give it, with every
// chunk that has a status taken as ended from its manifest; fails (die)
// naming what is missing or does not agree.
ChunkTable read_work(const std::string& work, Manifest& manifest);

// Checks, before anything is written, that every chunk of the work folder
// has ended and that its files are as its manifest says; fails (die) with
// a line naming the chunk and the file.
void check_chunks(const ChunkTable& table);

// The table of a parts folder, every part checked against its manifest:
// none missing or extra, one run, each file of the size written. The parts
// end at the first whose chunk did not end normally (its report and status
// are the merge's). Fails (die) with a line naming the part and the file.
ChunkTable read_parts(const std::string& from);

}  // namespace split
