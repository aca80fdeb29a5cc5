#include "split/modes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "split/chunks.hpp"
#include "split/fail.hpp"
#include "split/files.hpp"
#include "split/merge.hpp"
#include "split/mode_setup.hpp"
#include "split/progress.hpp"
#include "split/runner.hpp"
#include "split/series_output.hpp"
#include "split/signals.hpp"
#include "split/work.hpp"
#include "text/run_end.hpp"

namespace split {

namespace {

// Runs the chunks of `table` here, at most `jobs` at once, and merges
// beside them; their series files come to the output as `series` has them.
int run_here(ChunkTable& table, int table_fd, const std::string& gridmean, std::uint64_t jobs, MergeTargets targets,
             int out_lock, SeriesOutput& series) {
  const std::uint64_t n = table.size();
  jobs = std::min(jobs, n);
  ChunkRunner runner(table, table_fd, gridmean);
  runner.share_lock(out_lock);
  series.start(runner, targets);
  // Run after the chunks were ended (the clean-up runs the latest first).
  Cleanup abandon_series([&runner, &series] {
    runner.stop_after(0);
    series.abandon();
  });
  Cleanup stop_chunks([&runner] { runner.stop_after(0); });
  Merger merger(table, std::move(targets));
  std::uint64_t bytes = 0;
  for (std::uint64_t k = 1; k <= n; ++k) bytes += table.input(k);
  Progress progress(n, bytes);
  Cleanup clear_progress([&progress] { progress.clear(); });
  std::uint64_t next_start = 1, stop_at = n;  // no chunk after stop_at is of use
  while (!merger.finished()) {
    check_interrupt();
    while (runner.running() < jobs && next_start <= stop_at) runner.start(next_start++);
    const bool busy = merger.step();
    if (merger.finished()) break;
    std::uint64_t stopped = 0;
    runner.pump(busy ? 0 : 200, [&](std::uint64_t k) {
      series.ended(k);
      if (!table.at(k).normal() && k < stop_at) stopped = stop_at = k;
    });
    // After a chunk that stopped or failed, the later ones are of no use.
    if (stopped) runner.stop_after(stopped);
    std::uint64_t done = 0, fed = 0, lines = 0;
    for (const Chunk& c : table.chunks) {
      done += c.phase == Phase::ended || c.phase == Phase::placed;
      fed += c.fed;
      lines += c.lines;
    }
    progress.update(done, fed, lines);
  }
  clear_progress.run();
  stop_chunks.run();
  series.finish(merger.next() > n ? n : merger.next());
  abandon_series.dismiss();
  pass_on(merger.report());
  return merger.status();
}

}  // namespace

// The whole run on this machine.
int run_all(const Options& o) {
  const std::string gridmean = find_gridmean(o.gridmean);
  check_out(o.out);
  // Before anything runs: the summary and the parts against every input
  // (the series files are checked once their names are known, before the
  // first is written).
  const Inputs inputs = split_inputs(o);
  std::vector<Target> targets;
  if (o.parts) {
    part_targets(o.out, targets);
  } else {
    targets.push_back(summary_target(o.summary, o.out));
  }
  check_outputs(targets, inputs);
  HeldLock out_lock(o.out, true, "output folder");
  const std::string stale = stale_note();
  const bool temporary = o.work.empty();
  std::string work;
  if (temporary) {
    work = make_temporary_work();
  } else {
    prepare_work(o.work);
    work = o.work;
  }
  work = absolute(work);
  Cleanup remove_work([&] {
    if (temporary && !o.keep) remove_tree(work);
  });
  HeldLock work_lock(work, true, "work folder");
  if (!stale.empty() && ::isatty(2)) say(stale.substr(1 + kProgram.size() + 2));

  const std::uint64_t chunks = o.chunks ? o.chunks : (o.jobs ? o.jobs : processors());
  Prepared p = prepare(work, o.data, o.records, false, chunks, o.first_share, o.parts ? "" : o.out);
  if (o.parts) remove_parts(o.out, 0);
  MergeTargets t;
  t.out = o.out;
  t.summary = o.parts ? "" : o.summary;
  t.to_parts = o.parts;
  t.move = true;
  t.place_threads = o.place_threads;
  t.inputs = inputs;
  const std::uint64_t jobs = o.runner == "loop" ? 1 : (o.jobs ? o.jobs : processors());
  const std::unique_ptr<SeriesOutput> series = series_output_for(o, p.chunks, inputs);
  return run_here(p.chunks, p.table.fd.get(), gridmean, jobs, std::move(t), out_lock.lock.fd(), *series);
}

int split_only(const Options& o) {
  if (o.work.empty()) die("--split-only needs --work");
  prepare_work(o.work);
  const std::string work = absolute(o.work);
  const std::uint64_t chunks = o.chunks ? o.chunks : (o.jobs ? o.jobs : processors());
  std::uint64_t n = 0;
  {
    HeldLock work_lock(work, true, "work folder");
    n = prepare(work, o.data, o.records, true, chunks, kEqualShare, "").chunks.size();
  }
  if (!write_all(1, std::to_string(n) + "\n")) die_errno("cannot write the number of chunks");
  return text::kExitSuccess;
}

}  // namespace split
