#include "split/slurm.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <functional>
#include <cstdlib>
#include <ctime>

#include "split/fail.hpp"
#include "split/files.hpp"
#include "split/merge.hpp"
#include "split/names.hpp"
#include "split/signals.hpp"

namespace split {

namespace {

struct Result {
  int status = -1;  // exit status, -1 when the program could not be run
  std::string out, err;
};

bool on_path(const std::string& program) { return !find_on_path(program).empty(); }

// Runs a program found on the PATH with its output and error kept.
Result run(const std::vector<std::string>& argv) {
  Result r;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) die_errno("cannot make a pipe");
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) die_errno("cannot run " + argv[0]);
  // The outputs are small (job ids, a state, a message).
  for (auto [fd, text] : {std::pair{out[0], &r.out}, std::pair{err[0], &r.err}}) {
    char buf[4096];
    while (true) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text->append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(status) && WEXITSTATUS(status) != 127 ? WEXITSTATUS(status) : -1;
  return r;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// The job id of `sbatch --parsable` ("ID" or "ID;cluster").
std::string job_id(const std::string& out) {
  std::string id = trimmed(out);
  if (const std::size_t semi = id.find(';'); semi != std::string::npos) id.resize(semi);
  return id;
}

void write_script(const std::string& path, const std::string& text) {
  if (!write_file_atomically(path, text)) die_errno("cannot write " + path);
}

void sleep_s(double seconds) {
  struct timespec t {static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
  ::nanosleep(&t, nullptr);
  check_interrupt();
}

// Reads WORK/merge.status: true with the status once it holds one.
bool merge_status(const std::string& work, int& status) {
  std::string text;
  if (!read_file(work + "/merge.status", text)) return false;
  text = trimmed(text);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), status);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Whether the job is still queued or running: 1 yes, 0 no, -1 unknown
// (neither squeue nor sacct answered); `why` gets their words.
int job_alive(const std::string& id, std::string& why) {
  const Result q = run({"squeue", "-h", "-j", id, "-t", "PD,R,CG,CF,S,RQ,RS,RF,SO,ST", "-o", "%i"});
  if (q.status == 0) return trimmed(q.out).empty() ? 0 : 1;
  why = "squeue: " + trimmed(q.err.empty() ? q.out : q.err);
  if (on_path("sacct")) {
    const Result a = run({"sacct", "-n", "-X", "-P", "-j", id, "-o", "State"});
    const std::string state = trimmed(a.out);
    if (a.status == 0 && !state.empty()) {
      for (const char* alive : {"PENDING", "RUNNING", "REQUEUED", "RESIZING", "SUSPENDED", "COMPLETING"}) {
        if (state.starts_with(alive)) return 1;
      }
      return 0;
    }
    why += "; sacct: " + trimmed(a.err.empty() ? a.out : a.err);
  }
  return -1;
}

// Waits until `done` holds, asking Slurm whether job `id` (named `what` in
// messages) still runs. A controller that does not answer is asked again
// with growing pauses, for up to GRIDMEAN_SPLIT_SLURM_PATIENCE seconds in a
// row (default 600; there to test the giving up), after which the run ends
// naming `cancelled` (the cleanup cancels them); a job that has left the
// queue is given 10 s for the shared folder to show what `done` looks for,
// after which the run ends with `gone`.
void wait_for(const std::function<bool()>& done, const std::string& id, const std::string& what,
              const std::string& cancelled, const std::string& gone_message) {
  double patience = 600;
  if (const char* p = std::getenv("GRIDMEAN_SPLIT_SLURM_PATIENCE"); p && *p) patience = std::atof(p);
  double pause = 1, unreachable = 0, gone = 0;
  while (!done()) {
    std::string why;
    const int alive = job_alive(id, why);
    if (alive < 0) {
      unreachable += pause;
      if (unreachable >= patience) {
        die("cannot learn the state of the " + what + " " + id + " for " +
            std::to_string(static_cast<long>(unreachable)) + " s (" + why + "); " + cancelled);
      }
      sleep_s(pause);
      pause = std::min({pause * 2, 60.0, std::max(patience - unreachable, 0.1)});
      continue;
    }
    unreachable = 0;
    pause = 1;
    if (alive == 0 && ++gone >= 10) die(gone_message);
    sleep_s(1);
  }
}

// Waits (with the patience of a merge's wait) until every chunk of the
// array has its status, then ends as the first chunk that did not end
// normally. Without --wait, prints the array's id.
int wait_for_parts(const SlurmRun& r, const std::string& array_id) {
  if (!r.wait) {
    std::string text = "chunks: job array " + array_id + " (" + std::to_string(r.chunks) +
                       " tasks), parts in " + r.out + "\nfollow: squeue -j " + array_id + "\n";
    if (on_path("sacct")) text += "after:  sacct -j " + array_id + "\n";
    text += "chunk K's status and standard error: " + r.work + "/chunk-K.status, chunk-K.err\n";
    if (!write_all(1, text)) die_errno("cannot write the job id");
    return 0;
  }
  Cleanup cancel([array_id] { run({"scancel", array_id}); });
  auto all_ended = [&] {
    for (std::uint64_t k = 1; k <= r.chunks; ++k) {
      struct stat st;
      if (::stat((r.work + "/" + chunk_folder_name(k) + ".status").c_str(), &st) != 0) return false;
    }
    return true;
  };
  wait_for(all_ended, array_id, "job array", "it is cancelled",
           "the job array " + array_id + " ended, but not every chunk has a status (see " + r.work +
               "/slurm-chunk-K.out)");
  cancel.dismiss();
  for (std::uint64_t k = 1; k <= r.chunks; ++k) {
    const std::string base = r.work + "/" + chunk_folder_name(k);
    std::string status_text, err;
    int status = -1;
    if (!read_file(base + ".status", status_text)) die_errno("cannot read " + base + ".status");
    status_text = trimmed(status_text);
    const auto [end, error] = std::from_chars(status_text.data(), status_text.data() + status_text.size(), status);
    if (error != std::errc() || end != status_text.data() + status_text.size()) {
      die("chunk " + std::to_string(k) + " has no readable status in " + base + ".status");
    }
    if (!read_file(base + ".err", err)) die_errno("cannot read " + base + ".err");
    if (status != 0 || !err.empty()) {
      remove_parts(r.out, k);
      (void)write_all(2, err);
      return status;
    }
  }
  return 0;
}

}  // namespace

int submit_and_wait(const SlurmRun& r, Cleanup& unsubmitted) {
  if (!on_path("sbatch")) die("--slurm: sbatch not found (is this a Slurm cluster?)");
  const std::string q_self = shell_quote(r.self), q_work = shell_quote(r.work);
  write_script(r.work + "/chunk.sbatch",
               "#!/bin/sh\n"
               "# One chunk of a gridmean-split run (the array task number is the chunk).\n"
               "exec " + q_self + " --run-chunk \"$SLURM_ARRAY_TASK_ID\" --work " + q_work + " --gridmean " +
                   shell_quote(r.gridmean) + (r.parts ? " --parts --out " + shell_quote(r.out) : std::string()) +
                   "\n");
  write_script(r.work + "/merge.sbatch",
               "#!/bin/sh\n"
               "# The merge of a gridmean-split run: the summary table to its file, the\n"
               "# standard error and exit status beside the chunks.\n" +
                   q_self + " --merge-only --work " + q_work + " --out " + shell_quote(r.out) + " --summary " +
                   shell_quote(r.summary) + " 2> " + shell_quote(r.work + "/merge.err") +
                   "\n"
                   "status=$?\n"
                   "cat " + shell_quote(r.work + "/merge.err") + " >&2\n"
                   "echo \"$status\" > " + shell_quote(r.work + "/merge.status") +
                   "\n"
                   "exit \"$status\"\n");
  std::string array = "1-" + std::to_string(r.chunks);
  if (r.jobs > 0) array.append(1, '%').append(std::to_string(r.jobs));
  std::vector<std::string> common = r.sbatch_args;
  common.insert(common.begin(), "--export=ALL");

  std::vector<std::string> chunk_cmd = {"sbatch", "--parsable", "--array=" + array, "--job-name=gridmean-chunks-" + r.run,
                                        "--chdir=" + r.work, "--output=slurm-chunk-%a.out"};
  chunk_cmd.insert(chunk_cmd.end(), common.begin(), common.end());
  if (!r.time.empty()) chunk_cmd.push_back("--time=" + r.time);
  chunk_cmd.push_back(r.work + "/chunk.sbatch");
  const Result a = run(chunk_cmd);
  if (a.status != 0) die("sbatch refused the chunk array: " + trimmed(a.err));
  const std::string array_id = job_id(a.out);
  if (r.parts) {
    unsubmitted.dismiss();
    return wait_for_parts(r, array_id);
  }

  std::vector<std::string> merge_cmd = {"sbatch", "--parsable", "--dependency=afterany:" + array_id,
                                        "--job-name=gridmean-merge-" + r.run, "--chdir=" + r.work,
                                        "--output=slurm-merge.out"};
  merge_cmd.insert(merge_cmd.end(), common.begin(), common.end());
  const std::string merge_time = r.merge_time.empty() ? r.time : r.merge_time;
  if (!merge_time.empty()) merge_cmd.push_back("--time=" + merge_time);
  merge_cmd.push_back(r.work + "/merge.sbatch");
  const Result m = run(merge_cmd);
  if (m.status != 0) {
    run({"scancel", array_id});
    die("sbatch refused the merge job (the chunk array " + array_id + " is cancelled): " + trimmed(m.err));
  }
  const std::string merge_id = job_id(m.out);
  unsubmitted.dismiss();

  if (!r.wait) {
    std::string text = "chunks: job array " + array_id + " (" + std::to_string(r.chunks) + " tasks); merge: job " +
                       merge_id + "\nfollow: squeue -j " + array_id + "," + merge_id + "\n";
    if (on_path("sacct")) text += "after:  sacct -j " + array_id + "," + merge_id + "\n";
    text += "summary: " + r.summary + "\nmerge status: " + r.work + "/merge.status, its standard error: " + r.work +
            "/merge.err\n";
    if (!write_all(1, text)) die_errno("cannot write the job ids");
    return 0;
  }

  // An interrupt while waiting cancels both jobs.
  Cleanup cancel([array_id, merge_id] { run({"scancel", array_id, merge_id}); });
  // Waits for the merge's status file.
  int status = 0;
  wait_for([&] { return merge_status(r.work, status); }, merge_id, "merge job",
           "jobs " + array_id + " and " + merge_id + " are cancelled",
           "the merge job " + merge_id + " ended without a status (see " + r.work + "/slurm-merge.out)");
  cancel.dismiss();
  std::string err;
  if (read_file(r.work + "/merge.err", err) && !write_all(2, err)) {
    // Its report cannot be passed on; its status still is.
  }
  return status;
}

}  // namespace split
