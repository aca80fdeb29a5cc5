#include "split/slurm.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>

#include "split/fail.hpp"
#include "split/files.hpp"
#include "split/merge.hpp"
#include "split/names.hpp"
#include "split/progress.hpp"
#include "split/signals.hpp"

namespace split {

namespace {

struct Result {
  int status = -1;  // exit status, -1 when the program could not be run
  std::string out, err;
};

bool on_path(const std::string& program) { return !find_on_path(program).empty(); }

// Runs a program found on the PATH with its output and error kept. A
// program that has not ended after `deadline` seconds (a controller that
// takes the call and never answers) is killed and counts as not run.
Result run(const std::vector<std::string>& argv, double deadline = 60) {
  Result r;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) die_errno("cannot make a pipe");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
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
  struct timespec start;
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&r.out, &r.err};
  int open_pipes = 2;
  bool late = false;
  while (open_pipes > 0) {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const double spent =
        static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
    if (spent >= deadline) {
      late = true;
      break;
    }
    const int n = ::poll(fds, 2, static_cast<int>(std::min((deadline - spent) * 1000 + 1, 1000.0)));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
        continue;
      }
      texts[i]->append(buf, static_cast<std::size_t>(got));
    }
  }
  if (late) ::kill(pid, SIGKILL);
  for (const struct pollfd& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.status = !late && WIFEXITED(status) && WEXITSTATUS(status) != 127 ? WEXITSTATUS(status) : -1;
  if (late) r.err = argv[0] + " did not answer within " + std::to_string(static_cast<long>(deadline)) + " s";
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
  struct timespec t {
    static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)
  };
  ::nanosleep(&t, nullptr);
  check_interrupt();
}

// Reads the status the merge job `job` left (WORK/merge.status.JOB, the
// job's own file: a merge job of another run, or an earlier one, that wrote
// into this work folder is not taken for it): true with the status once it
// holds one.
bool merge_status(const std::string& work, const std::string& job, int& status) {
  std::string text;
  if (!read_file(work + "/merge.status." + job, text)) return false;
  text = trimmed(text);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), status);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Whether the job is still queued or running: 1 yes; 0 no (listed no
// more); -2 the controller answered that it does not know the job (lost,
// or purged long after its end); -1 unknown (neither squeue nor sacct
// answered within `deadline` seconds each); `why` gets their words.
int job_alive(const std::string& id, std::string& why, double deadline) {
  const Result q = run({"squeue", "-h", "-j", id, "-t", "PD,R,CG,CF,S,RQ,RS,RF,SO,ST", "-o", "%i"}, deadline);
  if (q.status == 0) return trimmed(q.out).empty() ? 0 : 1;
  why = "squeue: " + trimmed(q.err.empty() ? q.out : q.err);
  if (q.status > 0 && why.find("Invalid job id") != std::string::npos) return -2;
  if (on_path("sacct")) {
    const Result a = run({"sacct", "-n", "-X", "-P", "-j", id, "-o", "State"}, deadline);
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

double seconds_since(const struct timespec& t) {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - t.tv_sec) + static_cast<double>(now.tv_nsec - t.tv_nsec) / 1e9;
}

// Waits until `done` holds, asking Slurm whether job `id` (named `what` in
// messages) still runs. A controller that does not answer is asked again
// with growing pauses, for up to GRIDMEAN_SPLIT_SLURM_PATIENCE seconds of
// wall time from the first call it left unanswered (default 600; there to
// test the giving up), each call cut off at the patience left, after which
// the run ends naming `cancelled` (the cleanup cancels them). A job the
// controller does not know is gone at once; one that has left the queue is
// given 10 s for the shared folder to show what `done` looks for. Either
// way the run then ends with `gone()`'s words.
void wait_for(double patience, const std::function<bool()>& done, const std::string& id, const std::string& what,
              const std::string& cancelled, const std::function<std::string()>& gone_message,
              const std::function<void()>& poll) {
  double pause = 1;
  int gone = 0;
  bool unanswered = false;
  struct timespec first {};
  while (!done()) {
    std::string why;
    struct timespec asked;
    ::clock_gettime(CLOCK_MONOTONIC, &asked);
    const double left = unanswered ? patience - seconds_since(first) : patience;
    const int alive = job_alive(id, why, std::clamp(left, 1.0, 20.0));
    if (alive == -1) {
      if (!unanswered) first = asked;
      unanswered = true;
      const double waited = seconds_since(first);
      if (waited >= patience) {
        die("cannot learn the state of the " + what + " " + id + " for " + std::to_string(static_cast<long>(waited)) +
            " s (" + why + "); " + cancelled);
      }
      sleep_s(std::min(pause, patience - waited));
      pause = std::min(pause * 2, 60.0);
      continue;
    }
    unanswered = false;
    pause = 1;
    if (poll) poll();
    if (alive == -2 && !done()) die(gone_message());
    if (alive <= 0 && ++gone >= 10) die(gone_message());
    sleep_s(1);
  }
}

// The name both jobs of a run carry: a failure after the first submission
// cancels by it, and so reaches a job whose sbatch queued it but did not
// say so.
std::string job_name(const SlurmRun& r) {
  std::string name = "gridmean-split-" + r.run;
  std::replace(name.begin(), name.end(), ',', '_');
  return name;
}

// Cancels every job named `name`; true once squeue says that none is left
// (asked for up to about 5 s; a controller that does not answer twice is
// not asked again).
bool cancel_by_name(const std::string& name) {
  run({"scancel", "--name=" + name}, 10);
  int unanswered = 0;
  for (int i = 0; i < 10 && unanswered < 2; ++i) {
    const Result q = run({"squeue", "-h", "--name=" + name, "-o", "%i"}, 10);
    if (q.status == 0 && trimmed(q.out).empty()) return true;
    if (q.status != 0) ++unanswered;
    struct timespec t {
      0, 500000000
    };
    ::nanosleep(&t, nullptr);
  }
  return false;
}

// The chunks of the work folder without a status file.
std::vector<std::uint64_t> chunks_without_status(const SlurmRun& r) {
  std::vector<std::uint64_t> missing;
  for (std::uint64_t k = 1; k <= r.chunks; ++k) {
    struct stat st;
    if (::stat((r.work + "/" + chunk_folder_name(k) + ".status").c_str(), &st) != 0) missing.push_back(k);
  }
  return missing;
}

std::string merge_step(const SlurmRun& r);

// The steps that finish a run whose chunks `missing` have no result: their
// --run-chunk steps, then the merge (none with --parts).
std::string resume_steps(const SlurmRun& r, const std::vector<std::uint64_t>& missing) {
  const std::string q_work = shell_quote(r.work);
  std::string text = "to resume: " + std::string(kProgram) + " --run-chunk " + std::to_string(missing.front()) +
                     " -w " + q_work + (r.parts ? " --parts -o " + shell_quote(r.out) : std::string());
  if (missing.size() > 1) {
    text += " (and the same for chunk";
    if (missing.size() > 2) text += "s";
    for (std::size_t i = 1; i < missing.size(); ++i) text += (i > 1 ? ", " : " ") + std::to_string(missing[i]);
    text += ")";
  }
  return text + (r.parts ? std::string() : ", then " + merge_step(r));
}

std::string merge_step(const SlurmRun& r) {
  return r.parts ? std::string(kProgram) + " --merge-parts " + shell_quote(r.out) + " -o DIR"
                 : std::string(kProgram) + " --merge-only -w " + shell_quote(r.work) + " -o " + shell_quote(r.out) +
                       " --summary " + shell_quote(r.summary);
}

std::string resume_note(const SlurmRun& r) {
  const std::vector<std::uint64_t> missing = chunks_without_status(r);
  if (missing.empty()) {
    return "chunks 1-" + std::to_string(r.chunks) + " are done" +
           (r.parts ? " (their parts are in " + r.out + ")" : "") + ": " + merge_step(r) +
           (r.parts ? " puts them together" : " finishes the run");
  }
  return "chunk " + std::to_string(missing.front()) + " has no result; " + resume_steps(r, missing);
}

// What finishes a run whose waiting ended early: the chunks that are done,
// the --run-chunk steps of those that are not (with what Slurm says of the
// first), and the merge.
std::string how_to_finish(const SlurmRun& r, const std::string& array_id) {
  const std::vector<std::uint64_t> missing = chunks_without_status(r);
  if (missing.empty()) return resume_note(r);
  // An array that still runs is cancelled as the run ends.
  std::string why;
  const bool running = job_alive(array_id, why, 20) == 1;
  return (running ? "chunk " + std::to_string(missing.front()) + " has no result yet (the chunk array " + array_id +
                        " is cancelled)"
                  : chunk_fate(array_id, missing.front())) +
         "; " + resume_steps(r, missing);
}

// Where the chunks of a run are, for a user who watches the terminal: each
// poll asks squeue for the array's tasks (state and node), and a chunk that
// Slurm requeued (seen pending again, or running on another node, after it
// ran) gets a line that stays, and another once it runs again.
std::string field(const std::string& line, const std::string& key);

class Whereabouts {
 public:
  Whereabouts(std::string name, std::string array_id)
      : name_(std::move(name)), array_(std::move(array_id)), on_(::isatty(2) == 1) {}
  void poll() {
    if (!on_) return;
    const Result q = run({"squeue", "-h", "-r", "--name=" + name_, "-o", "%K %T %N"}, 10);
    if (q.status != 0) return;
    for (auto& [k, t] : tasks_) t.listed = false;
    std::size_t at = 0;
    while (at < q.out.size()) {
      std::size_t end = q.out.find('\n', at);
      if (end == std::string::npos) end = q.out.size();
      const std::string line = q.out.substr(at, end - at);
      at = end + 1;
      const std::size_t s1 = line.find(' ');
      if (s1 == std::string::npos) continue;
      std::uint64_t k = 0;
      const auto [stop, error] = std::from_chars(line.data(), line.data() + s1, k);
      if (error != std::errc() || stop != line.data() + s1 || k == 0) continue;  // the merge job
      const std::size_t s2 = line.find(' ', s1 + 1);
      const std::string state = line.substr(s1 + 1, s2 == std::string::npos ? std::string::npos : s2 - s1 - 1);
      const std::string node = s2 == std::string::npos ? "" : trimmed(line.substr(s2 + 1));
      Task& t = tasks_[k];
      t.listed = true;
      const bool running = state == "RUNNING" || state == "CONFIGURING" || state == "COMPLETING";
      if (t.ran && !t.requeued && (state == "PENDING" || state == "REQUEUED" || (running && node != t.node))) {
        t.requeued = true;
        say("chunk " + std::to_string(k) + " was requeued by Slurm (it ran on " + t.node + ")");
      }
      if (running && t.requeued && node != t.node) {
        say("chunk " + std::to_string(k) + ", requeued, runs again on " + node);
        t.requeued = false;
      }
      if (running) {
        t.ran = true;
        t.node = node;
      }
    }
    // A requeued chunk that ran again between two polls: Slurm still
    // knows where.
    for (auto& [k, t] : tasks_) {
      if (t.listed || !t.requeued) continue;
      t.requeued = false;
      const Result j = run({"scontrol", "show", "job", "-o", array_ + "_" + std::to_string(k)}, 10);
      const std::string node = j.status == 0 ? field(j.out, "NodeList") : "";
      if (!node.empty() && node != "(null)") say("chunk " + std::to_string(k) + ", requeued, ran again on " + node);
    }
  }

 private:
  struct Task {
    bool ran = false, requeued = false, listed = false;
    std::string node;
  };
  std::string name_, array_;
  bool on_;
  std::map<std::uint64_t, Task> tasks_;
};

// The progress line while --wait waits, on a terminal: the chunks that
// have their status, of all (a poll of the work folder each time the wait
// asks Slurm).
class ChunksDone {
 public:
  explicit ChunksDone(const SlurmRun& r) : r_(r), progress_(r.chunks, 0) {}
  ~ChunksDone() { progress_.clear(); }
  ChunksDone(const ChunksDone&) = delete;
  ChunksDone& operator=(const ChunksDone&) = delete;
  void poll() { progress_.update(r_.chunks - chunks_without_status(r_).size(), 0, 0); }
  void clear() { progress_.clear(); }

 private:
  const SlurmRun& r_;
  Progress progress_;
};

// Waits (with the patience of a merge's wait) until every chunk of the
// array has its status, then ends as the first chunk that did not end
// normally. Without --wait, prints the array's id.
int wait_for_parts(const SlurmRun& r, const std::string& array_id) {
  if (!r.wait) {
    std::string text = "chunks: job array " + array_id + " (" + std::to_string(r.chunks) + " tasks), parts in " +
                       r.out + "\nfollow: squeue -j " + array_id + "\n";
    if (on_path("sacct")) text += "after:  sacct -j " + array_id + "\n";
    text += "chunk K's status and standard error: " + r.work + "/chunk-K.status, chunk-K.err\n";
    if (!write_all(1, text)) die_errno("cannot write the job id");
    return 0;
  }
  Cleanup cancel([array_id] { run({"scancel", array_id}, 10); });
  auto all_ended = [&] {
    for (std::uint64_t k = 1; k <= r.chunks; ++k) {
      struct stat st;
      if (::stat((r.work + "/" + chunk_folder_name(k) + ".status").c_str(), &st) != 0) return false;
    }
    return true;
  };
  Whereabouts where(job_name(r), array_id);
  ChunksDone done(r);
  wait_for(
      r.patience, all_ended, array_id, "job array", "it is cancelled",
      [&] {
        return "the job array " + array_id + " ended, but not every chunk has a result: " + how_to_finish(r, array_id);
      },
      [&] {
        where.poll();
        done.poll();
      });
  done.clear();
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

// The value of KEY in a line of `scontrol show job -o` ("KEY=VALUE ...").
std::string field(const std::string& line, const std::string& key) {
  std::size_t at = 0;
  while ((at = line.find(key + "=", at)) != std::string::npos) {
    if (at == 0 || line[at - 1] == ' ') {
      const std::size_t from = at + key.size() + 1;
      return line.substr(from, line.find_first_of(" \n", from) - from);
    }
    at += key.size();
  }
  return "";
}

// A submission sbatch did not accept ends the run. One that timed out may
// still have queued its job: every job of the run is cancelled by its
// name, and the work folder is left as it was found only once no job of
// that name is left (a queued job of this run must not find it emptied for
// another run).
[[noreturn]] void refused(const SlurmRun& r, const std::string& what, const Result& sbatch, Cleanup& unsubmitted) {
  const std::string name = job_name(r);
  if (cancel_by_name(name)) {
    die("sbatch refused " + what + " (every job of the run, named " + name + ", is cancelled): " + trimmed(sbatch.err));
  }
  unsubmitted.dismiss();
  die("sbatch refused " + what + ": " + trimmed(sbatch.err) + "; jobs named " + name +
      " may still be queued (the controller did not confirm their cancel): scancel --name=" + name +
      ", then remove the work folder " + r.work + " or run again with another");
}

}  // namespace

std::string chunk_fate(const std::string& array_id, std::uint64_t k) {
  const std::string task = std::to_string(k);
  const std::string label = "chunk " + task;
  const Result q = run({"scontrol", "show", "job", "-o", array_id + "_" + task}, 20);
  const std::string line = trimmed(q.out);
  if (q.status != 0 || field(line, "JobId").empty()) {
    return label + " (task " + task + " of the job array " + array_id + ") ended without its result; Slurm " +
           (q.status >= 0 ? "no longer knows the task" : "did not answer (" + trimmed(q.err) + ")");
  }
  std::string where = label + " (job " + field(line, "JobId") + ", task " + task + " of the job array " + array_id;
  const std::string node = field(line, "NodeList");
  if (!node.empty() && node != "(null)") where += ", on " + node;
  where += ")";
  const std::string state = field(line, "JobState"), code = field(line, "ExitCode");
  int signal = 0, exit_code = 0;
  if (const std::size_t colon = code.find(':'); colon != std::string::npos) {
    std::from_chars(code.data(), code.data() + colon, exit_code);
    std::from_chars(code.data() + colon + 1, code.data() + code.size(), signal);
  }
  if (signal > 0) {
    return where + " was killed by signal " + std::to_string(signal) + " (" + ::strsignal(signal) +
           ") before it wrote its result";
  }
  return where + " ended as " + (state.empty() ? std::string("Slurm does not say") : state) + " (exit code " +
         std::to_string(exit_code) + ") before it wrote its result";
}

int submit_and_wait(const SlurmRun& r, Cleanup& unsubmitted) {
  if (!on_path("sbatch")) die("--slurm: sbatch not found (is this a Slurm cluster?)");
  const std::string q_self = shell_quote(r.self), q_work = shell_quote(r.work);
  write_script(r.work + "/chunk.sbatch",
               "#!/bin/sh\n"
               "# One chunk of a gridmean-split run (the array task number is the chunk).\n"
               "exec " +
                   q_self + " --run-chunk \"$SLURM_ARRAY_TASK_ID\" --work " + q_work + " --gridmean " +
                   shell_quote(r.gridmean) + (r.parts ? " --parts --out " + shell_quote(r.out) : std::string()) + "\n");
  write_script(r.work + "/merge.sbatch",
               "#!/bin/sh\n"
               "# The merge of a gridmean-split run: the summary table to its file, the\n"
               "# standard error and exit status beside the chunks. GRIDMEAN_SPLIT_ARRAY,\n"
               "# the chunk array's job id, lets it ask Slurm about a chunk without a result.\n" +
                   q_self + " --merge-only --work " + q_work + " --out " + shell_quote(r.out) + " --summary " +
                   shell_quote(r.summary) + " 2> " + shell_quote(r.work + "/merge.err.") + "\"$SLURM_JOB_ID\"" +
                   "\n"
                   "status=$?\n"
                   "cat " +
                   shell_quote(r.work + "/merge.err.") + "\"$SLURM_JOB_ID\"" +
                   " >&2\n"
                   "# The status under the job's own name (what --wait reads), each file\n"
                   "# written aside and renamed, so that it is whole when it is there.\n"
                   "echo \"$status\" > " +
                   shell_quote(r.work + "/merge.status.tmp.") + "\"$SLURM_JOB_ID\"\n" + "cp " +
                   shell_quote(r.work + "/merge.status.tmp.") + "\"$SLURM_JOB_ID\" " +
                   shell_quote(r.work + "/merge.status.tmp") + "\n" + "mv -f " +
                   shell_quote(r.work + "/merge.status.tmp") + " " + shell_quote(r.work + "/merge.status") + "\n" +
                   "mv -f " + shell_quote(r.work + "/merge.status.tmp.") + "\"$SLURM_JOB_ID\" " +
                   shell_quote(r.work + "/merge.status.") + "\"$SLURM_JOB_ID\"\n" + "exit \"$status\"\n");
  std::string array = "1-" + std::to_string(r.chunks);
  if (r.jobs > 0) array.append(1, '%').append(std::to_string(r.jobs));
  std::vector<std::string> common = r.sbatch_args;
  common.insert(common.begin(), "--export=ALL");

  std::vector<std::string> chunk_cmd = {"sbatch",
                                        "--parsable",
                                        "--array=" + array,
                                        "--job-name=" + job_name(r),
                                        "--chdir=" + r.work,
                                        "--output=slurm-chunk-%a.out"};
  chunk_cmd.insert(chunk_cmd.end(), common.begin(), common.end());
  if (!r.time.empty()) chunk_cmd.push_back("--time=" + r.time);
  chunk_cmd.push_back(r.work + "/chunk.sbatch");
  const Result a = run(chunk_cmd);
  if (a.status != 0) refused(r, "the chunk array", a, unsubmitted);
  const std::string array_id = job_id(a.out);
  if (r.parts) {
    unsubmitted.dismiss();
    return wait_for_parts(r, array_id);
  }

  std::vector<std::string> merge_cmd = {"sbatch",
                                        "--parsable",
                                        "--dependency=afterany:" + array_id,
                                        "--job-name=" + job_name(r),
                                        "--chdir=" + r.work,
                                        "--output=slurm-merge.out"};
  merge_cmd.insert(merge_cmd.end(), common.begin(), common.end());
  *std::find(merge_cmd.begin(), merge_cmd.end(), "--export=ALL") = "--export=ALL,GRIDMEAN_SPLIT_ARRAY=" + array_id;
  const std::string merge_time = r.merge_time.empty() ? r.time : r.merge_time;
  if (!merge_time.empty()) merge_cmd.push_back("--time=" + merge_time);
  merge_cmd.push_back(r.work + "/merge.sbatch");
  const Result m = run(merge_cmd);
  if (m.status != 0) refused(r, "the merge job", m, unsubmitted);
  const std::string merge_id = job_id(m.out);
  unsubmitted.dismiss();

  if (!r.wait) {
    std::string text = "chunks: job array " + array_id + " (" + std::to_string(r.chunks) + " tasks); merge: job " +
                       merge_id + "\nfollow: squeue -j " + array_id + "," + merge_id + "\n";
    if (on_path("sacct")) text += "after:  sacct -j " + array_id + "," + merge_id + "\n";
    text += "summary: " + r.summary + "\nmerge status: " + r.work + "/merge.status." + merge_id +
            ", its standard error: " + r.work + "/merge.err." + merge_id + "\n";
    if (!write_all(1, text)) die_errno("cannot write the job ids");
    return 0;
  }

  // An interrupt while waiting cancels both jobs.
  Cleanup cancel([array_id, merge_id] { run({"scancel", array_id, merge_id}, 10); });
  // Waits for the merge's status file.
  int status = 0;
  Whereabouts where(job_name(r), array_id);
  ChunksDone done(r);
  wait_for(
      r.patience, [&] { return merge_status(r.work, merge_id, status); }, merge_id, "merge job",
      "jobs " + array_id + " and " + merge_id + " are cancelled",
      [&] {
        return "the merge job " + merge_id + " is gone from Slurm (lost, or ended without a status: see " + r.work +
               "/slurm-merge.out); " + how_to_finish(r, array_id);
      },
      [&] {
        where.poll();
        done.poll();
      });
  done.clear();
  cancel.dismiss();
  std::string err;
  if (read_file(r.work + "/merge.err." + merge_id, err) && !write_all(2, err)) {
    // Its report cannot be passed on; its status still is.
  }
  return status;
}

std::string how_to_resume(const SlurmRun& r) { return resume_note(r); }

}  // namespace split
