// Puts the chunks' outputs together in input order, as one run of gridmean
// would have written them, or, with --parts, each chunk's outputs whole
// into a part folder of its own.
//
// Chunk 1 gives the load's lines, the summary header and the series files'
// headers: its summary is copied whole, its series files are moved (or
// copied) into the output folder. Every later chunk adds the bytes after
// its files' headers (the chunk table holds each file's size and header
// length): its summary after the line that begins with "idnumber," (nothing
// when it has none), each series file after its first line, at the byte
// offset the chunks before it end at. The merge ends after the first chunk
// that did not end normally (a status other than 0, or anything on standard
// error: a stop), with that chunk's standard error and status, as the single
// run would have ended there.
//
// Chunks may end in any order; the merge takes each once it and all before
// it have ended, a bounded amount of copying per step, so that a caller can
// keep feeding running chunks in between. With `follow`, a chunk after the
// first whose turn comes while it still runs is followed: the rows its series
// files hold beyond their first line are appended while it goes on (a chunk
// only appends to its files, so what is taken is the start of what it ends
// with, also when it stops or fails), and its summary once it has ended.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "split/chunks.hpp"
#include "split/files.hpp"
#include "split/outputs.hpp"

namespace split {

struct MergeTargets {
  std::string out;        // the output folder
  std::string summary;    // the summary table's file (merged; made when the
                          // first chunk is placed); empty: standard output
  bool to_parts = false;  // chunk K whole into OUT/part-K/, with its manifest
  bool move = false;      // the chunks' files are renamed into place where whole,
                          // and removed once copied; else they are kept
  Inputs inputs;          // what no series file may be
  bool follow = false;    // running chunks are followed (a merged run here)
};

class Merger {
 public:
  // `only`: that chunk alone is placed (a part of the steps one by one).
  Merger(ChunkTable& table, MergeTargets targets, std::uint64_t only = 0);

  // Copies a bounded amount; true while more can be done at once.
  bool step();
  // Every chunk placed, or the merge ended at a chunk that did not end
  // normally (its standard error in report(), its status in status()).
  bool finished() const { return finished_; }
  int status() const { return status_; }
  const std::string& report() const { return report_; }
  // The chunk the merge waits for (past the last when finished).
  std::uint64_t next() const { return next_; }

 private:
  struct Copy {
    int src;
    std::uint64_t from, end;
    int dst;
    std::int64_t at;  // in the target; negative: its current position
    bool summary;
  };
  // Puts chunk k's files in place: queues their copies (or renames them),
  // after what was taken of them while the chunk ran.
  void place_chunk(std::uint64_t k);
  // Appends what the series files of the running chunk next_ hold beyond
  // what was taken, at most `budget` bytes; gives the bytes appended.
  std::uint64_t follow(std::uint64_t budget);
  void end_chunk();
  // Opens `path` to read, kept until the chunk is placed.
  int source(const std::string& path);
  // Moves `from` to `to` when the chunks' files may be moved and one file
  // system holds both; else queues a whole copy into a new `to`.
  void place_whole(const std::string& from, const std::string& to, std::uint64_t bytes);

  ChunkTable& table_;
  MergeTargets t_;
  std::uint64_t next_ = 1, last_ = 0;
  bool in_chunk_ = false;
  bool finished_ = false;
  int status_ = 0;
  std::string report_;
  std::deque<Copy> copies_;
  Fd summary_;                       // --summary, once made
  int summary_fd_ = 1;
  std::vector<Fd> sources_;          // of the chunk being placed
  std::vector<std::string> series_;  // names, from chunk 1
  std::vector<Fd> targets_;          // the series files of the output folder (or the part's)
  std::vector<std::uint64_t> ends_;  // where each series file of the output folder ends
  // The running chunk's series files as followed: each one's open file, the
  // end of its first line (0: not seen yet), and the bytes taken up to.
  struct Followed {
    Fd fd;
    std::uint64_t start = 0, taken = 0;
  };
  std::vector<Followed> followed_;
};

// Removes OUT/part-K for every K above `keep` (all when 0).
void remove_parts(const std::string& out, std::uint64_t keep);

}  // namespace split
