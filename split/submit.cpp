#include "split/modes.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "split/chunks.hpp"
#include "split/fail.hpp"
#include "split/files.hpp"
#include "split/merge.hpp"
#include "split/mode_setup.hpp"
#include "split/slurm.hpp"
#include "split/work.hpp"

namespace split {

int slurm(const Options& o) {
  if (o.work.empty()) die("--slurm needs --work, a folder that every node sees");
  SlurmRun r;
  r.out = absolute(o.out);
  r.summary = absolute(o.summary.empty() ? o.out + "/summary.csv" : o.summary);
  check_out(r.out);
  if (!make_folders(folder_of(r.summary))) die_errno("cannot make the folder of " + r.summary);
  std::vector<Target> targets{summary_target(r.summary, r.out)};
  if (o.parts) part_targets(r.out, targets);
  check_outputs(targets, split_inputs(o));
  r.gridmean = find_gridmean(o.gridmean);
  r.self = self_path();
  struct stat before;
  const bool existed = ::stat(o.work.c_str(), &before) == 0;
  // The work folder of a run that did not end (the same command again):
  // what finishes that run, not a new one.
  std::string chunks_text;
  if (existed && read_file(o.work + "/chunks", chunks_text)) {
    SlurmRun old = r;
    old.work = absolute(o.work);
    old.parts = o.parts;
    std::string_view n = chunks_text;
    while (!n.empty() && (n.back() == '\n' || n.back() == ' ')) n.remove_suffix(1);
    if (std::from_chars(n.data(), n.data() + n.size(), old.chunks).ptr == n.data() + n.size() && old.chunks > 0) {
      die("work folder " + o.work + " holds a run that has not ended: " + how_to_resume(old) +
          " (or give --work a new folder)");
    }
  }
  prepare_work(o.work);
  r.work = absolute(o.work);
  // A run that is not submitted leaves the work folder as it found it, so
  // that the same command can be run again.
  Cleanup restore([&, existed] {
    if (!existed) {
      remove_tree(r.work);
      return;
    }
    if (DIR* dir = ::opendir(r.work.c_str())) {
      std::vector<std::string> names;
      while (const struct dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      ::closedir(dir);
      for (const std::string& name : names) remove_tree(r.work + "/" + name);
    }
  });
  {
    HeldLock work_lock(r.work, true, "work folder");
    const std::uint64_t chunks = o.chunks ? o.chunks : (o.jobs ? o.jobs : processors());
    const Prepared p = prepare(r.work, o.data, o.records, true, chunks, kEqualShare, "");
    r.chunks = p.chunks.size();
    r.run = p.chunks.run;
  }
  r.jobs = o.jobs;
  r.sbatch_args = o.sbatch_args;
  r.time = o.time;
  r.merge_time = o.merge_time;
  r.wait = o.wait;
  r.parts = o.parts;
  r.patience = o.slurm_patience;
  if (o.parts) remove_parts(r.out, 0);
  // The chunks take the work folder's lock themselves; once submitted the
  // work folder is the jobs'.
  return submit_and_wait(r, restore);
}

}  // namespace split
