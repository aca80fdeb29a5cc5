// The series files of a merged run here, written in place by the chunks:
// each chunk's gridmean (GRIDMEAN_PLACE_SERIES, gridmean/placed_series.hpp)
// says, when its record phase has ended, how many bytes its lines take in
// every series file; chunk k is given the byte where its lines begin once
// chunks 1..k-1 have said theirs (the header lines, then their lines, in
// input order), and writes them there itself, beside the others. Nothing
// is copied after the chunks end; only the summaries are merged (merge.hpp).
//
// Safety: no chunk is given a place before the series files were checked
// against every input and target of the run (outputs.hpp) and chunk 1 has
// made them; no chunk after one that said its input did not end normally
// (a stop, an error) is ever given one. A chunk's lines count as whole only
// when it said so ("written") over its own socket and then ended normally;
// a chunk that ended normally without saying so has failed. At the end
// every series file is cut where the merged output ends: after the last
// chunk that was merged, and after a failed chunk at the first byte it did
// not write (its range is reserved, so unwritten bytes read as zeros,
// which no line holds). A series file replaced while the chunks wrote it
// (another file renamed to its name) fails the run.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "split/chunks.hpp"
#include "split/outputs.hpp"
#include "text/chunk_exchange.hpp"

namespace split {

class InPlace {
 public:
  // `out`: the output folder; `targets`: the run's other targets
  // (the summary), checked with the series files against `inputs`.
  InPlace(ChunkTable& table, std::string out, std::vector<Target> targets, Inputs inputs);

  // Says a message's lines to chunk k.
  using Tell = std::function<void(std::uint64_t, const std::string&)>;
  // A line chunk k said (text/chunk_exchange.hpp); answers it through
  // `tell`. A line that is no part of what the chunk may say in its state
  // ends the run (die), naming the chunk.
  void heard(std::uint64_t k, std::string_view line, const Tell& tell);
  // Chunk k has ended (after its last line was heard): one that ended
  // normally without its lines whole becomes a failure.
  void ended(std::uint64_t k);
  // The merge has ended at chunk `last` (the first that did not end
  // normally, or the last chunk): every series file cut at the end of what
  // is whole. Fails (die) when a file cannot be cut.
  void finish(std::uint64_t last);
  // A run that ends early (a failure of its own, an interrupt): the files
  // cut after the chunks whose lines are whole, as far as can be done (no
  // failure reported); the running chunks must have been ended first.
  void abandon();

 private:
  void give_places(const Tell& tell);
  // Whether chunk k's range ends at a line end in every file (`file`: the
  // one where it does not).
  bool ends_whole(std::uint64_t k, std::string& file) const;
  std::uint64_t written_end(std::uint64_t k, bool report) const;
  void cut(std::uint64_t last, bool report);

  ChunkTable& table_;
  std::string out_;
  std::vector<Target> targets_;
  Inputs inputs_;
  // Each chunk's state is its row of the table (Chunk::in_place); here only
  // the readers of what they say, and what belongs to the run as a whole.
  std::vector<text::exchange::ChunkReader> readers_;
  bool naming_ = false;  // the first chunk said its files' names
  std::uint64_t header_ = 0;
  std::vector<std::string> names_;
  std::vector<std::pair<dev_t, ino_t>> made_files_;  // what chunk 1 made, by device and inode
  bool checked_ = false;                             // the series files checked against the run's inputs
  bool made_ = false;                                // chunk 1 has made them
  std::uint64_t next_ = 1;                           // the next chunk to be given its place
  std::uint64_t end_ = 0;                            // where chunk next_'s lines begin
  bool closed_ = false;                              // a chunk ended its input otherwise than normally: no more places
  bool finished_ = false;
};

}  // namespace split
