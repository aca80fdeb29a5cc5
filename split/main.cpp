// gridmean-split: runs gridmean on a large record table in chunks, side by
// side, here or as Slurm jobs, and puts the outputs back together in input
// order, as one run would have written them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>
#include <map>
#include <set>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "split/fail.hpp"
#include "split/files.hpp"
#include "split/layout.hpp"
#include "split/lock.hpp"
#include "split/merge.hpp"
#include "split/options.hpp"
#include "split/parts.hpp"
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

void write_or_die(const std::string& path, const std::string& text) {
  if (!write_file_atomically(path, text)) die_errno("cannot write " + path);
}

// Makes the output folder and checks that files can be made in it, before
// anything runs, as a single run would fail at its first series file.
void check_out(const std::string& out) {
  if (!make_folders(out)) die_errno("cannot make the output folder " + out);
  if (::access(out.c_str(), W_OK | X_OK) != 0) die_errno("cannot write into the output folder " + out);
}

// Refuses a summary file that is an input of the run or the file behind a
// standard stream: nothing is written to it then.
void refuse_summary(const std::string& summary, const std::vector<InputFile>& inputs) {
  struct stat st;
  if (::stat(summary.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) die("--summary " + summary + " is a folder");
  if (const std::string why = own_file_reason(st, inputs); !why.empty()) {
    die("cannot write the summary table " + summary + ": " + why);
  }
}

std::string stale_note() {
  std::string note;
  for (const std::string& f : stale_work_folders()) {
    note.append("\n").append(kProgram).append(": note: ").append(f);
    note.append(f.starts_with(memory_root() + "/") ? " is the memory folder of a run that was killed; remove it"
                                                  : " is the work folder of a run that was killed; remove it");
  }
  return note;
}

// The first chunk's size in a run here, in percent of each other chunk's
// (GRIDMEAN_SPLIT_FIRST sets another). The merge moves chunk 1's files into
// place when it ends and then follows chunk 2 while that still runs, which
// pays only when chunk 1 ends first; but chunk 1 writes to the disk, the
// later ones to the memory folder, and a chunk much smaller than the others
// leaves the last one the longest part of the run. Median ratios to a single
// run of 5 rounds each at 10^7 narrow records, -n 2 -j 2 (the split bench's
// --first): 67: 0.78; 70: 0.74; 80: 0.70, 0.71; 85: 0.67; 90: 0.73, 0.64,
// 0.70; 100: 0.65; 110: 0.65. From 85 to 110 the rounds differ more than the
// shares do.
constexpr std::uint64_t kFirstShare = 90;
// The steps one by one and Slurm cut equal chunks: their merge runs after
// every chunk has ended.
constexpr std::uint64_t kEqualShare = 100;

// Passes a chunk's standard error on; one that cannot be written leaves the
// status as it is, as a single run's report to a closed standard error does.
void pass_on(const std::string& report) { (void)write_all(2, report); }

Layout read_layout(const std::string& work) {
  std::string text;
  Layout layout;
  if (!read_file(work + "/layout", text) || !parse_layout(text, layout)) die(work + " holds no split table");
  return layout;
}

// The chunks of a merged run that write in the memory folder (see
// MemoryFolder): placed while the bytes the folder holds, plus what the
// chunk is expected to write, stay within the bound; the running one of
// highest number is moved to the work folder (ended and run again there)
// when the folder grows past the bound, and a chunk that finds the memory
// file system full is run again there too. Chunks are independent and read
// the table by pread, so a chunk run again gives the same output.
class MemoryChunks {
 public:
  MemoryChunks(const MemoryFolder& memory, const std::vector<Monthly>& monthly, const Layout& layout)
      : memory_(memory), monthly_(monthly), layout_(layout) {}

  // The folder chunk k runs in: in memory when it fits, else `work_folder`.
  std::string place(std::uint64_t k, const std::string& work_folder, Merger& merger) {
    if (memory_.path.empty() || k == 1 || retried_.contains(k)) return work_folder;
    const std::uint64_t expected = static_cast<std::uint64_t>(per_byte_ * static_cast<double>(input(k)));
    if (held() + expected > memory_.bound) return work_folder;
    const std::string folder = memory_.path + "/" + chunk_folder_name(k);
    make_chunk_folder(folder, monthly_);
    in_memory_.insert(k);
    merger.place_chunk(k, folder);
    return folder;
  }

  // Chunk k ended; gives true when it is to be run again in the work folder
  // (it found the memory file system full).
  bool ended(std::uint64_t k, const ChunkEnd& end, const std::string& folder, Merger& merger) {
    const bool normal = end.status == 0 && end.err.empty();
    if (normal && input(k) > 0) {
      const double ratio = static_cast<double>(chunk_bytes(folder)) / static_cast<double>(input(k));
      per_byte_ = std::max(per_byte_, ratio);
    }
    if (!in_memory_.contains(k)) return false;
    if (normal || end.err.find("No space left on device") == std::string::npos) {
      if (!normal) in_memory_.erase(k);
      return false;
    }
    back_to_work(k, merger);
    return true;
  }

  // The running chunk to move to the work folder now (0: none).
  std::uint64_t over_bound(const ChunkRunner& runner) {
    if (in_memory_.empty() || held() <= memory_.bound) return 0;
    for (auto k = in_memory_.rbegin(); k != in_memory_.rend(); ++k) {
      if (runner.runs(*k)) return *k;
    }
    return 0;
  }

  void back_to_work(std::uint64_t k, Merger& merger) {
    const std::string folder = memory_.path + "/" + chunk_folder_name(k);
    remove_tree(folder);
    ::unlink((folder + ".out").c_str());
    in_memory_.erase(k);
    retried_.insert(k);
    merger.place_chunk(k, "");
  }

  // A chunk merged (or never to be): its memory folder is gone.
  void merged_before(std::uint64_t next) { in_memory_.erase(in_memory_.begin(), in_memory_.lower_bound(next)); }

 private:
  std::uint64_t input(std::uint64_t k) const { return layout_.chunks[k - 1].end - layout_.chunks[k - 1].start; }
  std::uint64_t held() const {
    std::uint64_t n = 0;
    for (std::uint64_t k : in_memory_) n += chunk_bytes(memory_.path + "/" + chunk_folder_name(k));
    return n;
  }

  const MemoryFolder& memory_;
  const std::vector<Monthly>& monthly_;
  const Layout& layout_;
  std::set<std::uint64_t> in_memory_, retried_;
  double per_byte_ = 0;  // output bytes per table byte, the most seen
};

// Runs every chunk here, at most `jobs` at once, and merges beside them.
int run_here(const Options& o, const std::string& work, int table_fd, const Layout& layout, MergeSetup setup,
             const std::string& gridmean, const std::function<void()>& outer, const MemoryFolder& memory,
             const std::vector<Monthly>& monthly) {
  const std::uint64_t n = layout.chunks.size();
  std::uint64_t jobs = o.runner == "loop" ? 1 : (o.jobs ? o.jobs : processors());
  jobs = std::min(jobs, n);
  ChunkRunner runner(table_fd, layout.header, gridmean);
  Merger merger(std::move(setup));
  MemoryChunks in_memory(memory, monthly, layout);
  std::uint64_t bytes = 0, done = 0;
  for (const Range& r : layout.chunks) bytes += layout.header + (r.end - r.start);
  Progress progress(n, bytes);
  set_cleanup([&runner, &outer, &progress] {
    progress.clear();
    runner.stop_after(0);
    outer();
  });
  std::uint64_t next_start = 1, stop_at = n;  // no chunk after stop_at is of use
  bool stop_now = false;
  std::map<std::uint64_t, std::string> folders;  // of the chunks started
  std::vector<std::uint64_t> again;              // chunks to run again in the work folder
  auto start = [&](std::uint64_t k) {
    const std::string folder = in_memory.place(k, work + "/" + chunk_folder_name(k), merger);
    folders[k] = folder;
    runner.start(k, folder, folder + ".out", layout.chunks[k - 1]);
    merger.started(k);
  };
  while (!merger.finished()) {
    check_interrupt();
    for (std::uint64_t k : again) {
      if (k <= stop_at) start(k);
    }
    again.clear();
    while (runner.running() < jobs && next_start <= stop_at) start(next_start++);
    const bool busy = merger.step();
    in_memory.merged_before(merger.next());
    if (merger.finished()) break;
    runner.pump(busy ? 0 : 200, [&](std::uint64_t k, ChunkEnd&& end) {
      if (in_memory.ended(k, end, folders[k], merger)) {
        again.push_back(k);
        return;
      }
      ++done;
      if ((end.status != 0 || !end.err.empty()) && k < stop_at) {
        stop_at = k;
        stop_now = true;
      }
      merger.ended(k, std::move(end));
    });
    if (stop_now) {
      // After a chunk that stopped or failed, the later ones are of no use.
      runner.stop_after(stop_at);
      stop_now = false;
    }
    if (const std::uint64_t k = in_memory.over_bound(runner); k != 0) {
      runner.stop(k);
      in_memory.back_to_work(k, merger);
      again.push_back(k);
    }
    progress.update(done, runner.fed_bytes(), runner.fed_lines());
  }
  progress.clear();
  runner.stop_after(0);
  pass_on(merger.report());
  return merger.status();
}

// The whole run on this machine.
int run_all(const Options& o) {
  const std::string gridmean = find_gridmean(o.gridmean);
  check_out(o.out);
  Lock out_lock, work_lock;
  lock_folder(out_lock, o.out, true, "output folder");
  std::string work;
  bool created = false;
  const std::string stale = stale_note();
  set_cleanup([&] { out_lock.release(true); });
  if (o.work.empty()) {
    work = make_temporary_work();
    created = true;
  } else {
    prepare_work(o.work);
    work = o.work;
  }
  work = absolute(work);
  lock_folder(work_lock, work, true, "work folder");
  // The memory folder (merged runs only) goes on every exit, --keep or not.
  MemoryFolder memory;
  Lock memory_lock;
  auto cleanup = [&, created, work] {
    if (!memory.path.empty()) remove_tree(memory.path);
    if (created && !o.keep) {
      remove_tree(work);
    } else {
      work_lock.release(true);
    }
    out_lock.release(true);
  };
  set_cleanup(cleanup);
  if (!stale.empty() && ::isatty(2)) say(stale.substr(1 + kProgram.size() + 2));

  std::uint64_t first = kFirstShare;
  if (const char* f = std::getenv("GRIDMEAN_SPLIT_FIRST"); f && *f) {
    const std::string_view text = f;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), first);
    if (error != std::errc() || end != text.data() + text.size() || first == 0) {
      die("GRIDMEAN_SPLIT_FIRST must be a whole number from 1: '" + std::string(text) + "'");
    }
  }
  const std::vector<Monthly> monthly = monthly_files(o.data, work);
  Table table = open_table(o.records, work, false);
  const std::uint64_t chunks = o.chunks ? o.chunks : (o.jobs ? o.jobs : processors());
  const Layout layout = cut_table(table.fd.get(), table.size, chunks, first);
  write_or_die(work + "/layout", layout_text(layout));
  write_or_die(work + "/chunks", std::to_string(layout.chunks.size()) + "\n");
  make_chunk_folders(work, layout.chunks.size(), monthly, o.parts ? "" : o.out);
  if (!o.parts && layout.chunks.size() > 1) {
    memory = make_memory_folder(std::min<std::uint64_t>(o.jobs ? o.jobs : processors(), layout.chunks.size()), monthly);
    if (!memory.path.empty()) lock_folder(memory_lock, memory.path, true, "memory folder");
  }

  MergeSetup setup;
  setup.to_parts = o.parts;
  setup.work = work;
  setup.out = o.out;
  setup.summary_fd = 1;
  setup.chunks = layout.chunks.size();
  setup.inputs = run_inputs(table, monthly);
  const std::function<void()> outer = cleanup;
  const int status = run_here(o, work, table.fd.get(), layout, std::move(setup), gridmean, outer, memory, monthly);
  cleanup();
  set_cleanup(nullptr);
  return status;
}

int split_only(const Options& o) {
  if (o.work.empty()) die("--split-only needs --work");
  prepare_work(o.work);
  const std::string work = absolute(o.work);
  Lock work_lock;
  lock_folder(work_lock, work, true, "work folder");
  set_cleanup([&] { work_lock.release(true); });
  const std::vector<Monthly> monthly = monthly_files(o.data, work);
  Table table = open_table(o.records, work, true);
  const std::uint64_t chunks = o.chunks ? o.chunks : (o.jobs ? o.jobs : processors());
  const Layout layout = cut_table(table.fd.get(), table.size, chunks, kEqualShare);
  write_or_die(work + "/layout", layout_text(layout));
  make_chunk_folders(work, layout.chunks.size(), monthly, "");
  write_or_die(work + "/chunks", std::to_string(layout.chunks.size()) + "\n");
  work_lock.release(true);
  set_cleanup(nullptr);
  if (!write_all(1, std::to_string(layout.chunks.size()) + "\n")) die_errno("cannot write the number of chunks");
  return text::kExitSuccess;
}

int run_chunk(const Options& o) {
  if (o.work.empty()) die("--run-chunk needs --work");
  const std::string work = absolute(o.work);
  const std::string gridmean = find_gridmean(o.gridmean);
  const Layout layout = read_layout(work);
  Lock work_lock;
  lock_folder(work_lock, work, false, "work folder");
  if (o.chunk > layout.chunks.size()) die("no chunk " + std::to_string(o.chunk) + " in " + work);
  const std::string folder = work + "/" + chunk_folder_name(o.chunk);
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    die("no chunk " + std::to_string(o.chunk) + " in " + work);
  }
  // A task run again replaces what it left before.
  ::unlink((folder + ".status").c_str());
  Fd table(::open((work + "/table").c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!table.valid()) die_errno("cannot read " + work + "/table");
  ChunkEnd end;
  bool ended = false;
  {
    ChunkRunner runner(table.get(), layout.header, gridmean);
    set_cleanup([&runner] { runner.stop_after(0); });
    runner.start(o.chunk, folder, folder + ".out", layout.chunks[o.chunk - 1]);
    while (!ended) {
      check_interrupt();
      runner.pump(200, [&](std::uint64_t, ChunkEnd&& e) {
        end = std::move(e);
        ended = true;
      });
    }
    set_cleanup(nullptr);
  }
  // The report first, then the status: a status file stands for a chunk
  // whose report is complete.
  if (o.parts) move_to_part(work, o.chunk, o.out);
  write_or_die(folder + ".err", end.err);
  write_or_die(folder + ".status", std::to_string(end.status) + "\n");
  return text::kExitSuccess;
}

// Merges finished chunks (or parts) to the end: the summary table to
// --summary (checked first, then made or replaced) or standard output, the
// report of a chunk that did not end normally passed on. Gives the status.
int merge_finished(const Options& o, MergeSetup setup, std::vector<ChunkEnd> ends) {
  Fd summary;
  setup.summary_fd = 1;
  if (!o.summary.empty()) {
    refuse_summary(o.summary, setup.inputs);
    summary = Fd(::open(o.summary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
    if (!summary.valid()) die_errno("cannot write the summary table " + o.summary);
    setup.summary_fd = summary.get();
  }
  Merger merger(std::move(setup));
  for (std::size_t k = 0; k < ends.size(); ++k) merger.ended(k + 1, std::move(ends[k]));
  while (!merger.finished()) {
    check_interrupt();
    merger.step();
  }
  if (summary.valid() && ::close(summary.release()) != 0) die_errno("cannot write the summary table " + o.summary);
  pass_on(merger.report());
  return merger.status();
}

int merge_only(const Options& o) {
  if (o.work.empty()) die("--merge-only needs --work");
  const std::string work = absolute(o.work);
  std::string count;
  if (!read_file(work + "/chunks", count)) die(o.work + " holds no split table");
  const Layout layout = read_layout(work);
  const std::uint64_t n = layout.chunks.size();
  Lock work_lock, out_lock;
  lock_folder(work_lock, work, true, "work folder");
  set_cleanup([&] { work_lock.release(true); });
  check_out(o.out);
  lock_folder(out_lock, o.out, true, "output folder");
  set_cleanup([&] {
    out_lock.release(true);
    work_lock.release(true);
  });

  // The inputs the chunks read: the saved table and the linked monthly files.
  std::vector<InputFile> inputs;
  struct stat st;
  if (::stat((work + "/table").c_str(), &st) == 0) inputs.push_back({st, "the record table"});
  if (DIR* dir = ::opendir((work + "/" + chunk_folder_name(1)).c_str())) {
    while (const struct dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (is_monthly_name(name) && ::stat((work + "/" + chunk_folder_name(1) + "/" + name).c_str(), &st) == 0) {
        inputs.push_back({st, "the monthly file " + name});
      }
    }
    ::closedir(dir);
  }

  std::vector<ChunkEnd> ends(n);
  for (std::uint64_t k = 1; k <= n; ++k) {
    const std::string base = work + "/" + chunk_folder_name(k);
    std::string status_text;
    if (!read_file(base + ".status", status_text)) die("chunk " + std::to_string(k) + " has not run");
    int status = -1;
    const auto [end, error] = std::from_chars(status_text.data(), status_text.data() + status_text.size(), status);
    if (error != std::errc() || std::string_view(end, static_cast<std::size_t>(status_text.data() + status_text.size() - end)) != "\n") {
      die("chunk " + std::to_string(k) + " has no readable status in " + base + ".status");
    }
    ends[k - 1].status = status;
    if (!read_file(base + ".err", ends[k - 1].err)) die_errno("cannot read " + base + ".err");
  }

  MergeSetup setup;
  setup.work = work;
  setup.out = o.out;
  setup.chunks = n;
  setup.inputs = inputs;
  const int status = merge_finished(o, std::move(setup), std::move(ends));
  out_lock.release(true);
  work_lock.release(true);
  set_cleanup(nullptr);
  return status;
}

int merge_parts(const Options& o) {
  const std::string from = absolute(o.parts_from);
  std::uint64_t n = 0;
  for (struct stat st; ::stat((from + "/" + part_folder_name(n + 1)).c_str(), &st) == 0 && S_ISDIR(st.st_mode);) ++n;
  if (n == 0) die(o.parts_from + " holds no part-0001");
  check_out(o.out);
  Lock out_lock;
  lock_folder(out_lock, o.out, true, "output folder");
  set_cleanup([&] { out_lock.release(true); });
  MergeSetup setup;
  setup.from_parts = from;
  setup.out = o.out;
  setup.chunks = n;
  const int status = merge_finished(o, std::move(setup), std::vector<ChunkEnd>(n));
  out_lock.release(true);
  set_cleanup(nullptr);
  return status;
}

int slurm(const Options& o) {
  if (o.work.empty()) die("--slurm needs --work, a folder that every node sees");
  SlurmRun r;
  r.out = absolute(o.out);
  r.summary = absolute(o.summary.empty() ? o.out + "/summary.csv" : o.summary);
  struct stat st;
  if (::stat(r.summary.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) die("--summary " + r.summary + " is a folder");
  check_out(r.out);
  if (!make_folders(folder_of(r.summary))) die_errno("cannot make the folder of " + r.summary);
  r.gridmean = find_gridmean(o.gridmean);
  r.self = self_path();
  struct stat before;
  const bool existed = ::stat(o.work.c_str(), &before) == 0;
  prepare_work(o.work);
  r.work = absolute(o.work);
  Lock work_lock;
  lock_folder(work_lock, r.work, true, "work folder");
  // A run that is not submitted leaves the work folder as it found it, so
  // that the same command can be run again.
  set_cleanup([&, existed] {
    work_lock.release(true);
    if (existed) {
      if (DIR* dir = ::opendir(r.work.c_str())) {
        std::vector<std::string> names;
        while (const struct dirent* e = ::readdir(dir)) {
          const std::string name = e->d_name;
          if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
        for (const std::string& name : names) remove_tree(r.work + "/" + name);
      }
    } else {
      remove_tree(r.work);
    }
  });
  const std::vector<Monthly> monthly = monthly_files(o.data, r.work);
  Table table = open_table(o.records, r.work, true);
  refuse_summary(r.summary, run_inputs(table, monthly));
  const std::uint64_t chunks = o.chunks ? o.chunks : (o.jobs ? o.jobs : processors());
  const Layout layout = cut_table(table.fd.get(), table.size, chunks, kEqualShare);
  write_or_die(r.work + "/layout", layout_text(layout));
  make_chunk_folders(r.work, layout.chunks.size(), monthly, "");
  write_or_die(r.work + "/chunks", std::to_string(layout.chunks.size()) + "\n");
  r.chunks = layout.chunks.size();
  r.jobs = o.jobs;
  r.sbatch_args = o.sbatch_args;
  r.time = o.time;
  r.merge_time = o.merge_time;
  r.wait = o.wait;
  r.parts = o.parts;
  if (o.parts) remove_parts(r.out, 0);
  // The chunks take the work folder's lock themselves.
  work_lock.release(true);
  return submit_and_wait(r);
}

}  // namespace
}  // namespace split

int main(int argc, char** argv) {
  text::start_process();
  std::set_new_handler(split::out_of_memory);
  const split::Options options = split::parse_options(argc, argv);
  split::catch_interrupts();
  switch (options.mode) {
    case split::Mode::split:
      return split::split_only(options);
    case split::Mode::run:
      return split::run_chunk(options);
    case split::Mode::merge:
      return split::merge_only(options);
    case split::Mode::slurm:
      return split::slurm(options);
    case split::Mode::merge_parts:
      return split::merge_parts(options);
    case split::Mode::all:
      break;
  }
  return split::run_all(options);
}
