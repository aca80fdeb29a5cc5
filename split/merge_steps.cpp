#include "split/modes.hpp"

#include <string>
#include <vector>

#include "split/chunks.hpp"
#include "split/fail.hpp"
#include "split/files.hpp"
#include "split/manifest.hpp"
#include "split/merge.hpp"
#include "split/mode_setup.hpp"
#include "split/signals.hpp"
#include "split/slurm.hpp"
#include "text/run_end.hpp"

namespace split {

namespace {

// Merges the chunks of a checked table to the end, every chunk's files kept:
// the summary table to --summary (made only now) or standard output, the
// report of a chunk that did not end normally passed on. Gives the status.
int merge_checked(const Options& o, ChunkTable& table, Inputs inputs) {
  std::vector<Target> targets{summary_target(o.summary, o.out)};
  for (const OutputFile& f : table.at(1).series) {
    targets.push_back({o.out + "/" + f.name, "the series file " + o.out + "/" + f.name});
  }
  check_outputs(targets, inputs);
  MergeTargets t;
  t.out = o.out;
  t.summary = o.summary;
  t.inputs = std::move(inputs);
  Merger merger(table, std::move(t));
  while (!merger.finished()) {
    check_interrupt();
    merger.step();
  }
  pass_on(merger.report());
  return merger.status();
}

}  // namespace

int merge_only(const Options& o) {
  if (o.work.empty()) die("--merge-only needs --work");
  const std::string work = absolute(o.work);
  Manifest manifest;
  ChunkTable table = read_work(work, manifest);
  HeldLock work_lock(work, true, "work folder");
  // Read again under the lock: a chunk may have ended in between.
  table = read_work(work, manifest);
  // The chunks before the first that has no result are merged, as a run
  // here keeps what the chunks before a failure wrote; the message then
  // names the missing chunks and how to finish the run.
  std::vector<std::uint64_t> missing;
  for (const Chunk& c : table.chunks) {
    if (c.phase != Phase::ended) missing.push_back(c.number);
  }
  ChunkTable before = table;
  if (!missing.empty()) before.chunks.resize(missing.front() - 1);
  check_chunks(before);
  check_out(o.out);
  HeldLock out_lock(o.out, true, "output folder");
  Inputs inputs;
  inputs.file(work + "/table", "the record table");
  inputs.tree(work, "a file of the work folder");
  inputs.monthly(manifest.data);
  if (o.data_given) inputs.monthly(o.data);
  if (before.size() > 0) {
    const int status = merge_checked(o, before, std::move(inputs));
    if (status != 0 || missing.empty()) return status;
    for (const Chunk& c : before.chunks) {
      if (!c.normal()) return status;  // the run ends at that chunk
    }
  }
  // In the merge job of a Slurm run, Slurm says what became of the chunk.
  const std::uint64_t k = missing.front();
  const std::string array = env("GRIDMEAN_SPLIT_ARRAY");
  std::string text = array.empty()
                         ? "chunk " + std::to_string(k) + " has not run (no " + table.at(k).folder + ".status)"
                         : chunk_fate(array, k);
  text += "; to resume: " + std::string(kProgram) + " --run-chunk " + std::to_string(k) + " -w " + shell_quote(work);
  if (missing.size() > 1) {
    text += " (and the same for chunk";
    if (missing.size() > 2) text += "s";
    for (std::size_t i = 1; i < missing.size(); ++i) text += (i > 1 ? ", " : " ") + std::to_string(missing[i]);
    text += ")";
  }
  text += ", then " + std::string(kProgram) + " --merge-only -w " + shell_quote(work) + " -o " +
          shell_quote(absolute(o.out));
  if (!o.summary.empty()) text += " --summary " + shell_quote(absolute(o.summary));
  say(text);
  return text::kExitRuntimeError;
}

int merge_parts(const Options& o) {
  const std::string from = absolute(o.parts_from);
  ChunkTable table = read_parts(from);
  check_out(o.out);
  HeldLock out_lock(o.out, true, "output folder");
  Inputs inputs;
  inputs.tree(from, "a file of the parts");
  if (o.data_given) inputs.monthly(o.data);
  return merge_checked(o, table, std::move(inputs));
}

}  // namespace split
