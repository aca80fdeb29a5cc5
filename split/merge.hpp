// Puts the chunks' outputs together in input order, as one run of gridmean
// would have written them.
//
// Chunk 1 gives the load's lines, the summary header and the series files'
// headers: its summary is copied whole, its series files are moved into the
// output folder. Every later chunk adds what follows those headers: its
// summary after the line that begins with "idnumber," (nothing when it has
// none), each series file after its first line. The merge ends after the
// first chunk that did not end normally (an exit status other than 0, or
// anything on standard error: a stop), with that chunk's standard error and
// status, as the single run would have ended there.
//
// Chunks may end in any order; the merge takes each as soon as all before
// it are merged, a bounded amount of copying per step, so that a caller can
// keep feeding running chunks in between. A chunk after the first whose
// turn has come while it still runs is followed: its series files are
// appended while they grow (a chunk only appends to its files), and its
// summary once it has ended. When such a chunk is run again from its start
// (elsewhere), what was taken of it is cut off the series files again.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "split/files.hpp"
#include "split/runner.hpp"

namespace split {

// A file that no series file may be (it is read by the run).
struct InputFile {
  struct stat st;
  std::string what;  // "the record table", "the monthly file NAME"
};

struct MergeSetup {
  std::string work;       // absolute
  std::string out;        // as given (for messages and paths)
  int summary_fd = 1;     // where the summary table goes
  std::uint64_t chunks = 0;
  std::vector<InputFile> inputs;
  // --parts: each chunk's outputs are moved as they are into OUT/part-K/
  // (its summary as summary.csv), nothing is merged.
  bool to_parts = false;
  // --merge-parts: the chunks are the parts of this folder (part-K/, with
  // summary.csv), which are copied and left as they are.
  std::string from_parts;
};

class Merger {
 public:
  explicit Merger(MergeSetup setup);

  // Chunk `number` has started: its files may be followed from now on.
  void started(std::uint64_t number);
  // Chunk `number` has ended.
  void ended(std::uint64_t number, ChunkEnd end);
  // Chunk `number` runs in `folder` (its standard output `folder`.out)
  // instead of the work folder; an empty `folder` puts it back there, to be
  // run again from its start (what was taken of it while it ran is cut off
  // again). Such a folder is removed as soon as the chunk is merged.
  void place_chunk(std::uint64_t number, std::string folder);
  // Copies a bounded amount; true while more can be done at once.
  bool step();
  // Every chunk merged, or the merge ended at a chunk that did not end
  // normally (its standard error in report(), its status in status()).
  bool finished() const { return finished_; }
  int status() const { return status_; }
  const std::string& report() const { return report_; }
  // The chunk the merge waits for (past the last when finished).
  std::uint64_t next() const { return next_; }

 private:
  struct Copy {
    Fd src;
    std::uint64_t at, end;
    int dst;
  };
  // A file of a chunk after the first, appended from just after its
  // header (the summary: the line that begins with "idnumber,"; a series
  // file: its first line), taken in steps while it may still grow.
  struct Tail {
    std::string path;
    Fd src;
    int dst = -1;
    bool summary = false;
    bool header_passed = false;
    std::uint64_t scanned = 0;  // bytes looked at for the header
    std::size_t matched = 0;    // of "idnumber," on the current line
    bool candidate = true;      // the current line may still be the header
    std::uint64_t at = 0;       // the next byte to append
    bool done = false;
  };
  // Looks for the header's end in what `t` holds up to `size`.
  void pass_header(Tail& t, std::uint64_t size);
  // Appends what the tails hold now, at most `budget` bytes; `final`: the
  // chunk has ended, so what they hold is all. Gives the bytes appended.
  std::uint64_t step_tails(bool final, std::uint64_t budget);
  void begin_chunk();
  void begin_first();
  void begin_part();
  std::string summary_of(std::uint64_t k) const;
  // Puts `from` at `to`: renamed, or copied (and removed after) across file
  // systems, or copied and kept when merging parts.
  void place(const std::string& from, const std::string& to);
  void end_chunk();
  std::string chunk_name(std::uint64_t k) const;

  MergeSetup setup_;
  std::map<std::uint64_t, ChunkEnd> ended_;
  std::map<std::uint64_t, std::string> placed_;
  std::set<std::uint64_t> started_;
  std::uint64_t next_ = 1;
  bool in_chunk_ = false;
  std::vector<Tail> tails_;
  std::vector<off_t> rewind_;  // the series files' sizes before chunk next_
  bool finished_ = false;
  int status_ = 0;
  std::string report_;
  std::deque<Copy> copies_;
  std::vector<std::string> series_;  // names, from chunk 1
  std::vector<Fd> targets_;          // the series files of the output folder
  std::vector<std::string> moved_;   // chunk files to remove once copied
};

// The name of chunk k's folder in the work folder: chunk-0001 and on.
std::string chunk_folder_name(std::uint64_t k);

// The files a chunk's gridmean wrote in `folder`: its regular files that are
// no monthly files (links are not followed), sorted by name.
std::vector<std::string> output_files(const std::string& folder);

// Why nothing may be written to the file `st` describes ("it is the record
// table", "it is the file behind standard output", ...), or an empty string.
std::string own_file_reason(const struct stat& st, const std::vector<InputFile>& inputs);

// The name of part k's folder in a parts folder: part-0001 and on.
std::string part_folder_name(std::uint64_t k);

// Whether a name is that of a monthly file (PM_Jorv_...1KM.YYYYMM.csv).
bool is_monthly_name(std::string_view name);

}  // namespace split
