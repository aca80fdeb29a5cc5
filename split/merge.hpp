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
// Chunks may end in any order. In a merged output, chunk k's byte offsets
// in each series file are known once chunks 1..k-1 have ended (the chunk
// table holds every file's size and header); from then on its series files
// are placed there by a task of their own (split/place.hpp: the file grown
// first, then copied in large steps), beside the placements of other chunks
// and of other files, while the summaries follow one another in input order
// a bounded amount per step, so that a caller can keep feeding running
// chunks in between. A chunk that did not end normally is placed like any
// other, and no chunk after it is given offsets: no byte of a later chunk
// ever lands beyond its end. With `follow`, the first chunk whose offsets
// are known while it still runs is followed: the rows its series files hold
// beyond their first line are put in place while it goes on (a chunk only
// appends to its files, so what is taken is the start of what it ends with,
// also when it stops or fails), the rest once it has ended.
//
// With --parts (and `only`), each chunk's files are moved or copied whole,
// one chunk after another.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "split/chunks.hpp"
#include "split/files.hpp"
#include "split/outputs.hpp"
#include "split/place.hpp"

namespace split {

struct MergeTargets {
  std::string out;             // the output folder
  std::string summary;         // the summary table's file (merged; made when the
                               // first chunk is placed); empty: standard output
  bool to_parts = false;       // chunk K whole into OUT/part-K/, with its manifest
  bool move = false;           // the chunks' files are renamed into place where whole,
                               // and removed once copied; else they are kept
  Inputs inputs;               // what no series file may be
  bool follow = false;         // running chunks are followed (a merged run here)
  unsigned place_threads = 4;  // threads of one chunk's placement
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
    std::uint64_t chunk = 0;
  };
  // A chunk of a merged output given its offsets: the sources it reads,
  // and the task placing its series files' pieces.
  struct Placement {
    std::uint64_t chunk = 0;
    std::vector<Fd> sources;
    std::vector<std::pair<std::size_t, Piece>> pieces;  // (series file, piece)
    std::future<PlaceResult> task;
  };

  // Puts chunk k's files into a part (--parts): queues their copies (or
  // renames them).
  void place_part(std::uint64_t k);
  // Puts chunk k's files into the merged output, at the offsets the chunks
  // before it end at: its summary's copy is queued behind the summaries
  // before it, its series files' pieces (after what was taken of them
  // while it ran) are given to a placement task of their own.
  void place_chunk(std::uint64_t k);
  // Chunk 1 of a merged output: the targets checked, the summary made, the
  // series files moved or copied into the output folder.
  void begin_output(const Chunk& c, Placement& p);
  bool step_merged();
  // Copies queued copies, at most `budget` bytes; gives the bytes copied.
  std::uint64_t copy_some(std::uint64_t budget);
  // Appends what the series files of the running chunk follow_ hold beyond
  // what was taken, at most `budget` bytes; gives the bytes appended.
  std::uint64_t follow(std::uint64_t budget);
  void end_chunk();
  void finish();
  // Opens `path` to read, kept until the chunk is placed.
  int source(const std::string& path, std::vector<Fd>& into);
  // Moves `from` to `to` when the chunks' files may be moved and one file
  // system holds both (true); else makes a new `to`, kept open in targets_,
  // for a whole copy (false).
  bool move_or_make(const std::string& from, const std::string& to);

  ChunkTable& table_;
  MergeTargets t_;
  std::uint64_t next_ = 1, last_ = 0;
  bool in_chunk_ = false;
  bool finished_ = false;
  int status_ = 0;
  std::string report_;
  std::deque<Copy> copies_;
  Fd summary_;  // --summary, once made
  int summary_fd_ = 1;
  std::vector<Fd> sources_;          // of the part being placed
  std::vector<std::string> series_;  // names, from chunk 1
  std::vector<Fd> targets_;          // the series files of the output folder (or the part's)
  std::vector<std::uint64_t> ends_;  // where each series file of the output folder ends
  // A merged output: chunks 1..sized_ have their offsets; stopped_: one of
  // them did not end normally; their placements, in input order.
  std::uint64_t sized_ = 0;
  bool stopped_ = false;
  std::deque<std::unique_ptr<Placement>> placements_;
  // The running chunk sized_ + 1 as followed: each series file's open file,
  // the end of its first line (0: not seen yet), and the bytes taken up to.
  struct Followed {
    Fd fd;
    std::uint64_t start = 0, taken = 0;
  };
  std::vector<Followed> followed_;
  // The parts' checksums and manifests being made (each: what failed, if
  // anything).
  struct SumFailure {
    int error = 0;
    std::string what;
  };
  std::vector<std::future<SumFailure>> sums_;
};

// Removes OUT/part-K for every K above `keep` (all when 0).
void remove_parts(const std::string& out, std::uint64_t keep);

}  // namespace split
