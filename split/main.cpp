// gridmean-split: runs gridmean on a large record table in chunks, side by
// side, here or as Slurm jobs, and puts the outputs back together in input
// order, as one run would have written them.
//
// Each mode is one function below; each owns the chunk table of its run
// (chunks.hpp), checks every target against every input before anything is
// written (outputs.hpp), and trusts the files of an earlier step only after
// checking them against their manifests (manifest.hpp).
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "split/chunks.hpp"
#include "split/fail.hpp"
#include "split/files.hpp"
#include "split/in_place.hpp"
#include "split/lock.hpp"
#include "split/manifest.hpp"
#include "split/merge.hpp"
#include "split/names.hpp"
#include "split/options.hpp"
#include "split/outputs.hpp"
#include "split/progress.hpp"
#include "split/runner.hpp"
#include "split/signals.hpp"
#include "split/slurm.hpp"
#include "split/work.hpp"
#include "text/process_start.hpp"
#include "text/run_end.hpp"

namespace split {
namespace {

std::string self_path() {
  std::vector<char> buf(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) die_errno("cannot find this program's own path");
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

bool executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The gridmean program as an absolute path (chunks run in their own folders).
std::string find_gridmean(const std::string& given) {
  std::string g;
  if (given.empty()) {
    const std::string beside = folder_of(self_path()) + "/gridmean";
    g = executable_file(beside) ? beside : find_on_path("gridmean");
  } else if (given.find('/') != std::string::npos) {
    g = absolute(given);
  } else {
    g = find_on_path(given);
  }
  if (g.empty() || !executable_file(g)) {
    die("cannot run gridmean (" + (g.empty() ? std::string("not found") : g) + "); see --gridmean");
  }
  return g;
}

std::uint64_t processors() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<std::uint64_t>(n) : 1;
}

// Makes the output folder and checks that files can be made in it, before
// anything runs, as a single run would fail at its first series file.
void check_out(const std::string& out) {
  if (!make_folders(out)) die_errno("cannot make the output folder " + out);
  if (::access(out.c_str(), W_OK | X_OK) != 0) die_errno("cannot write into the output folder " + out);
}

std::string stale_note() {
  std::string note;
  for (const std::string& f : stale_work_folders()) {
    note.append("\n").append(kProgram).append(": note: ").append(f);
    note.append(" is the work folder of a run that was killed; remove it");
  }
  return note;
}

// The steps one by one and Slurm cut equal chunks (a run here makes the
// first smaller: Options::first_share).
constexpr std::uint64_t kEqualShare = 100;

// Passes a chunk's standard error on; one that cannot be written leaves the
// status as it is, as a single run's report to a closed standard error does.
void pass_on(const std::string& report) { (void)write_all(2, report); }

// The inputs of a run that splits: the record table (standard input's file
// when it is read from there) and the monthly files of its data folder.
Inputs split_inputs(const Options& o) {
  Inputs in;
  if (o.records == "-") {
    in.descriptor(0, "the record table");
  } else {
    in.file(o.records, "the record table");
  }
  in.monthly(o.data);
  return in;
}

// The same folder by what it resolves to.
bool same_folder(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The summary's target: --summary, else standard output. A summary that
// would be written into the output folder of another run of gridmean-split
// that runs now (its lock held) ends the run: it would land on that run's
// outputs while they are made.
Target summary_target(const std::string& summary, const std::string& out) {
  std::string path = summary;
  if (path.empty()) {
    char link[4096];
    struct stat st;
    const ssize_t n = ::readlink("/proc/self/fd/1", link, sizeof link - 1);
    if (n > 0 && link[0] == '/' && ::fstat(1, &st) == 0 && S_ISREG(st.st_mode))
      path.assign(link, static_cast<std::size_t>(n));
  }
  if (!path.empty() && !same_folder(folder_of(path), out) && lock_is_held(folder_of(path) + "/" + kLockName)) {
    die("the summary table " + (summary.empty() ? "on standard output (" + path + ")" : summary) +
        " lies in the output folder of another run of gridmean-split (it holds " + folder_of(path) + "/" + kLockName +
        "); wait for it to end, or write the summary elsewhere");
  }
  if (summary.empty()) return {"", "the summary table on standard output"};
  return {summary, "the summary table " + summary};
}

// Every file of OUT's part folders, which a run with --parts replaces.
void part_targets(const std::string& out, std::vector<Target>& targets) {
  std::vector<std::string> parts;
  if (DIR* dir = ::opendir(out.c_str())) {
    while (const struct dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name.starts_with("part-")) parts.push_back(out + "/" + name);
    }
    ::closedir(dir);
  }
  for (const std::string& part : parts) {
    DIR* dir = ::opendir(part.c_str());
    if (!dir) continue;
    while (const struct dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") targets.push_back({part + "/" + name, "the part file " + part + "/" + name});
    }
    ::closedir(dir);
  }
}

// The lock of a folder, held for the scope, and released (its file removed)
// on every way out.
struct HeldLock {
  Lock lock;
  Cleanup release{[this] { lock.release(true); }};
  HeldLock(const std::string& folder, bool exclusive, const char* what) { lock_folder(lock, folder, exclusive, what); }
};

// Runs the chunks of `table` here, at most `jobs` at once, and merges
// beside them. With `in_place`, the chunks write the series files in place.
int run_here(ChunkTable& table, int table_fd, const std::string& gridmean, std::uint64_t jobs, MergeTargets targets,
             int out_lock, InPlace* in_place = nullptr) {
  const std::uint64_t n = table.size();
  jobs = std::min(jobs, n);
  ChunkRunner runner(table, table_fd, gridmean);
  runner.share_lock(out_lock);
  if (in_place) {
    runner.place_series(absolute(targets.out), [&runner, in_place](std::uint64_t k, std::string_view line) {
      in_place->heard(k, line, [&runner](std::uint64_t to, const std::string& text) { runner.tell(to, text); });
    });
    targets.follow = false;
  }
  // Run after the chunks were ended (the clean-up runs the latest first).
  Cleanup cut_series([&runner, in_place] {
    if (in_place) {
      runner.stop_after(0);
      in_place->abandon();
    }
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
      if (in_place) in_place->ended(k);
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
  if (in_place) in_place->finish(merger.next() > n ? n : merger.next());
  cut_series.dismiss();
  pass_on(merger.report());
  return merger.status();
}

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
  t.follow = o.follow;
  t.place_threads = o.place_threads;
  t.inputs = inputs;
  const std::uint64_t jobs = o.runner == "loop" ? 1 : (o.jobs ? o.jobs : processors());
  const int lock = out_lock.lock.fd();
  if (o.parts || !o.in_place) return run_here(p.chunks, p.table.fd.get(), gridmean, jobs, std::move(t), lock);
  InPlace in_place(p.chunks, o.out, {summary_target(o.summary, o.out)}, inputs);
  return run_here(p.chunks, p.table.fd.get(), gridmean, jobs, std::move(t), lock, &in_place);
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

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Who runs a chunk: on Slurm its job, array task and restart count (unset
// in the first attempt), which tell a requeued task's attempts apart; here
// "local" and this process.
Attempt this_attempt() {
  Attempt a{env("SLURM_JOB_ID"), env("SLURM_ARRAY_TASK_ID"), env("SLURM_RESTART_COUNT")};
  if (a.job.empty()) a = {"local", std::to_string(::getpid()), ""};
  if (a.restart.empty()) a.restart = "0";
  return a;
}

std::string attempt_text(const Attempt& a) { return a.job + " " + a.task + " " + a.restart + "\n"; }

std::string attempt_label(const Attempt& a) { return a.job + "." + a.restart; }

// The chunk's lock, held for the scope (waiting for it): its claim is
// read and changed, and its results published, only under it.
struct ChunkLock {
  Fd fd;
  explicit ChunkLock(const std::string& path)
      : fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666)) {
    if (!fd.valid()) die_errno("cannot make " + path);
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) die_errno("cannot lock " + path);
      check_interrupt();
    }
  }
};

// Gives the claim's attempt (false when there is none that can be read).
bool read_claim(const std::string& path, Attempt& a) {
  std::string text;
  if (!read_file(path, text)) return false;
  const std::size_t s1 = text.find(' '), s2 = s1 == std::string::npos ? s1 : text.find(' ', s1 + 1);
  if (s2 == std::string::npos || text.empty() || text.back() != '\n') return false;
  a = {text.substr(0, s1), text.substr(s1 + 1, s2 - s1 - 1), text.substr(s2 + 1, text.size() - s2 - 2)};
  return true;
}

bool same_attempt(const Attempt& a, const Attempt& b) {
  return a.job == b.job && a.task == b.task && a.restart == b.restart;
}

// Whether `claim` is a later attempt of the same Slurm task than `a`.
bool later_attempt(const Attempt& claim, const Attempt& a) {
  if (claim.job != a.job || claim.task != a.task || a.job == "local") return false;
  std::uint64_t c = 0, mine = 0;
  std::from_chars(claim.restart.data(), claim.restart.data() + claim.restart.size(), c);
  std::from_chars(a.restart.data(), a.restart.data() + a.restart.size(), mine);
  return c > mine;
}

// Makes the attempt's own folder beside the chunk's: the chunk folder's
// links (the monthly files, and in chunk 1 the output folder's folders).
void make_attempt_folder(const std::string& chunk_folder, const std::string& folder) {
  remove_tree(folder);
  if (::mkdir(folder.c_str(), 0777) != 0) die_errno("cannot make " + folder);
  DIR* dir = ::opendir(chunk_folder.c_str());
  if (!dir) die_errno("cannot read " + chunk_folder);
  std::vector<std::string> links;
  while (const struct dirent* e = ::readdir(dir)) links.emplace_back(e->d_name);
  ::closedir(dir);
  std::vector<char> target(4096);
  for (const std::string& name : links) {
    const std::string from = chunk_folder + "/" + name;
    struct stat st;
    if (name == "." || name == ".." || ::lstat(from.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    const ssize_t n = ::readlink(from.c_str(), target.data(), target.size() - 1);
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size() - 1) die_errno("cannot read the link " + from);
    const std::string to(target.data(), static_cast<std::size_t>(n));
    if (::symlink(to.c_str(), (folder + "/" + name).c_str()) != 0) die_errno("cannot link into " + folder);
  }
}

// Puts the attempt's folder in the chunk folder's place: exchanged where
// the file system can, else the old one moved aside first; the old one is
// removed after.
void swap_in(const std::string& attempt, const std::string& chunk_folder) {
  const std::string old = attempt + ".old";
  if (::renameat2(AT_FDCWD, attempt.c_str(), AT_FDCWD, chunk_folder.c_str(), RENAME_EXCHANGE) == 0) {
    remove_tree(attempt);
    return;
  }
  remove_tree(old);
  if (::rename(chunk_folder.c_str(), old.c_str()) != 0 && errno != ENOENT) die_errno("cannot move " + chunk_folder);
  if (::rename(attempt.c_str(), chunk_folder.c_str()) != 0) die_errno("cannot move " + attempt + " to " + chunk_folder);
  remove_tree(old);
}

int run_chunk(const Options& o) {
  if (o.work.empty()) die("--run-chunk needs --work");
  const std::string work = absolute(o.work);
  const std::string gridmean = find_gridmean(o.gridmean);
  Manifest manifest;
  ChunkTable table = read_work(work, manifest);
  // The chunk folders link the split's monthly files: another data folder
  // would not be used.
  if (o.data_given && !same_folder(o.data, manifest.data)) {
    die("--run-chunk uses the data folder of the split (" + manifest.data + "), not " + o.data +
        "; give --data to --split-only");
  }
  HeldLock work_lock(work, false, "work folder");
  if (o.chunk > table.size()) die("no chunk " + std::to_string(o.chunk) + " in " + work);
  Chunk& chunk = table.at(o.chunk);
  struct stat st;
  if (::stat(chunk.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    die("no chunk " + std::to_string(o.chunk) + " in " + work);
  }
  const std::string folder = chunk.folder, summary = chunk.summary;
  const std::string label = "chunk " + std::to_string(o.chunk);
  // The attempt claims the chunk: an attempt that finds a later attempt's
  // claim when it ends (a requeued task ran again elsewhere while this one
  // was cut off) leaves everything as it is. Each attempt runs in a folder
  // of its own.
  const Attempt me = this_attempt();
  const std::string claim = folder + ".claim", own = folder + ".attempt-" + me.job + "-" + me.restart;
  {
    ChunkLock lock(folder + ".lock");
    Attempt there;
    if (read_claim(claim, there) && later_attempt(there, me)) {
      say("attempt " + attempt_label(me) + " of " + label + " is stale (" + label + " is attempt " +
          attempt_label(there) + " now); nothing written");
      return text::kExitSuccess;
    }
    if (!write_file_atomically(claim, attempt_text(me))) die_errno("cannot write " + claim);
    // A task run again replaces what it left before.
    ::unlink((folder + ".status").c_str());
    ::unlink((folder + ".manifest").c_str());
    make_attempt_folder(folder, own);
  }
  Cleanup remove_own([own] {
    remove_tree(own);
    ::unlink((own + ".out").c_str());
  });
  chunk.folder = own;
  chunk.summary = own + ".out";
  Fd table_fd(::open((work + "/table").c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!table_fd.valid()) die_errno("cannot read " + work + "/table");
  {
    ChunkRunner runner(table, table_fd.get(), gridmean);
    Cleanup stop_chunk([&runner] { runner.stop_after(0); });
    runner.start(o.chunk);
    while (chunk.phase == Phase::running) {
      check_interrupt();
      runner.pump(200, [](std::uint64_t) {});
    }
  }
  chunk.attempt = {me.job == "local" ? "" : me.job, me.job == "local" ? "" : me.task,
                   me.job == "local" ? "" : env("SLURM_RESTART_COUNT")};
  ChunkLock lock(folder + ".lock");
  Attempt there;
  if (!read_claim(claim, there) || !same_attempt(there, me)) {
    remove_own.run();
    say("attempt " + attempt_label(me) + " of " + label + " is stale (" + label + " is attempt " +
        (read_claim(claim, there) ? attempt_label(there) : std::string("unknown")) + " now); nothing written");
    return text::kExitSuccess;
  }
  if (o.parts) {
    // The part is made whole aside, then put in the old one's place.
    const std::string aside =
        absolute(o.out) + "/.attempt-" + std::to_string(o.chunk) + "-" + me.job + "-" + me.restart;
    remove_tree(aside);
    if (::mkdir(aside.c_str(), 0777) != 0) die_errno("cannot make " + aside);
    Cleanup remove_aside([aside] { remove_tree(aside); });
    MergeTargets t;
    t.out = aside;
    t.to_parts = true;
    t.move = true;
    Merger part(table, std::move(t), o.chunk);
    while (part.step()) check_interrupt();
    swap_in(aside + "/" + part_folder_name(o.chunk), absolute(o.out) + "/" + part_folder_name(o.chunk));
  } else {
    swap_in(own, folder);
    if (::rename((own + ".out").c_str(), summary.c_str()) != 0) die_errno("cannot move " + own + ".out to " + summary);
  }
  remove_own.run();
  chunk.folder = folder;
  chunk.summary = summary;
  // The manifest and the report first, then the status: a status file
  // stands for a chunk whose results are complete.
  write_manifest(chunk.folder + ".manifest", chunk_manifest(table, o.chunk));
  if (!write_file_atomically(chunk.folder + ".err", chunk.err)) die_errno("cannot write " + chunk.folder + ".err");
  if (!write_file_atomically(chunk.folder + ".status", std::to_string(chunk.status) + "\n")) {
    die_errno("cannot write " + chunk.folder + ".status");
  }
  return chunk.status;
}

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

}  // namespace
}  // namespace split

int main(int argc, char** argv) {
  text::start_process();
  std::set_new_handler(split::out_of_memory);
  const split::Options options = split::parse_options(argc, argv);
  split::catch_interrupts();
  split::reserve_descriptors();
  switch (options.mode) {
    case split::Mode::split: return split::split_only(options);
    case split::Mode::run: return split::run_chunk(options);
    case split::Mode::merge: return split::merge_only(options);
    case split::Mode::slurm: return split::slurm(options);
    case split::Mode::merge_parts: return split::merge_parts(options);
    case split::Mode::all: break;
  }
  return split::run_all(options);
}
