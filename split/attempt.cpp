#include "split/modes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string>

#include "split/chunks.hpp"
#include "split/fail.hpp"
#include "split/files.hpp"
#include "split/manifest.hpp"
#include "split/merge.hpp"
#include "split/mode_setup.hpp"
#include "split/names.hpp"
#include "split/runner.hpp"
#include "split/signals.hpp"
#include "split/work.hpp"
#include "text/run_end.hpp"

namespace split {

namespace {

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
void make_attempt_folder(const std::string& chunk_folder, const std::string& attempt_folder) {
  remove_tree(attempt_folder);
  if (::mkdir(attempt_folder.c_str(), 0777) != 0) die_errno("cannot make " + attempt_folder);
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
    if (::symlink(to.c_str(), (attempt_folder + "/" + name).c_str()) != 0)
      die_errno("cannot link into " + attempt_folder);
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

}  // namespace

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

}  // namespace split
