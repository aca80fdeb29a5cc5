// How the series files of a run here come to the output folder, chosen
// once from the options (series_output_for):
//
// - copied: every chunk's gridmean writes its own series files in its
//   folder, and the merge (merge.hpp) places them: at their offsets of the
//   output's files, following a chunk that still runs, or whole into its
//   part with --parts (also GRIDMEAN_SPLIT_IN_PLACE=0);
// - in place: the chunks write one set of series files in the output
//   folder, each its own range (in_place.hpp); the merge takes only their
//   summaries.
//
// The run here calls it at the same points whichever it is: as the chunks'
// runner is made, as each chunk ends, at the end, and at an early end once
// the chunks were stopped.
#pragma once

#include <cstdint>
#include <memory>

#include "split/chunks.hpp"
#include "split/merge.hpp"
#include "split/options.hpp"
#include "split/outputs.hpp"
#include "split/runner.hpp"

namespace split {

class SeriesOutput {
 public:
  virtual ~SeriesOutput() = default;
  // Before the first chunk starts: what the runner and the merge do.
  virtual void start(ChunkRunner& runner, MergeTargets& targets) = 0;
  // Chunk k has ended (the runner reaped it).
  virtual void ended(std::uint64_t k) = 0;
  // The merge has ended at chunk `last`.
  virtual void finish(std::uint64_t last) = 0;
  // The run ends early; the running chunks were stopped.
  virtual void abandon() = 0;
};

std::unique_ptr<SeriesOutput> series_output_for(const Options& o, ChunkTable& table, const Inputs& inputs);

}  // namespace split
