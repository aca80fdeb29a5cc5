#include "split/merge.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "split/fail.hpp"
#include "split/parts.hpp"
#include "text/same_file.hpp"

namespace split {

namespace {

// At most this much is copied per step. Between steps the running chunks
// are fed: a chunk reads its 1 MiB input pipe empty in about 15 ms, and a
// step of 8 MiB takes a few milliseconds, so a merge beside running chunks
// never leaves them waiting for input for long.
constexpr std::uint64_t kStepBytes = 8u << 20;

std::uint64_t size_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) die_errno("cannot read a chunk's output");
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

std::string chunk_folder_name(std::uint64_t k) {
  char name[32];
  std::snprintf(name, sizeof name, "chunk-%04llu", static_cast<unsigned long long>(k));
  return name;
}

std::vector<std::string> output_files(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) die_errno("cannot read " + folder);
  while (const struct dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || is_monthly_name(name)) continue;
    struct stat st;
    if (::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string own_file_reason(const struct stat& st, const std::vector<InputFile>& inputs) {
  if (!text::holds_own_data(st)) return "";
  static const char* const kStreams[] = {"input", "output", "error"};
  if (const int fd = text::standard_stream_behind(st); fd >= 0) {
    return std::string("it is the file behind standard ") + kStreams[fd];
  }
  for (const InputFile& in : inputs) {
    if (text::same_file(in.st, st)) return "it is " + in.what;
  }
  return "";
}

std::string part_folder_name(std::uint64_t k) {
  char name[32];
  std::snprintf(name, sizeof name, "part-%04llu", static_cast<unsigned long long>(k));
  return name;
}

bool is_monthly_name(std::string_view name) {
  static constexpr std::string_view kStart = "PM_Jorv_", kEnd = "1KM.";
  if (!name.starts_with(kStart) || !name.ends_with(".csv")) return false;
  name.remove_suffix(4);
  if (name.size() < kStart.size() + kEnd.size() + 6) return false;
  for (char c : name.substr(name.size() - 6)) {
    if (c < '0' || c > '9') return false;
  }
  name.remove_suffix(6);
  return name.ends_with(kEnd);
}

Merger::Merger(MergeSetup setup) : setup_(std::move(setup)) {}

void Merger::started(std::uint64_t number) { started_.insert(number); }

void Merger::place_chunk(std::uint64_t number, std::string folder) {
  if (!folder.empty()) {
    placed_[number] = std::move(folder);
    return;
  }
  placed_.erase(number);
  started_.erase(number);
  if (!in_chunk_ || number != next_ || tails_.empty()) return;
  // Followed while it ran, and to run again from its start: its rows taken
  // so far are cut off the series files, and it is followed anew.
  tails_.clear();
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    if (::ftruncate(targets_[i].get(), rewind_[i]) != 0 || ::lseek(targets_[i].get(), rewind_[i], SEEK_SET) < 0) {
      die_errno("cannot write a series file in " + setup_.out);
    }
  }
  in_chunk_ = false;
}

std::string Merger::chunk_name(std::uint64_t k) const {
  if (!setup_.from_parts.empty()) return setup_.from_parts + "/" + part_folder_name(k);
  if (const auto p = placed_.find(k); p != placed_.end()) return p->second;
  return setup_.work + "/" + chunk_folder_name(k);
}

std::string Merger::summary_of(std::uint64_t k) const {
  if (!setup_.from_parts.empty()) return chunk_name(k) + "/summary.csv";
  return chunk_name(k) + ".out";
}

void Merger::place(const std::string& from, const std::string& to) {
  if (setup_.from_parts.empty() && ::rename(from.c_str(), to.c_str()) == 0) return;
  if (setup_.from_parts.empty() && errno != EXDEV) die_errno("cannot move " + from + " to " + to);
  Fd src(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!src.valid()) die_errno("cannot read " + from);
  Fd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
  if (!target.valid()) die_errno("cannot write " + to);
  const std::uint64_t n = size_of(src.get());
  copies_.push_back({std::move(src), 0, n, target.get()});
  targets_.push_back(std::move(target));
  if (setup_.from_parts.empty()) moved_.push_back(from);
}

void Merger::begin_part() {
  const std::string part = setup_.out + "/" + part_folder_name(next_);
  // Parts of an earlier run in this folder would be read with these.
  if (next_ == 1) remove_parts(setup_.out, 0);
  if (::mkdir(part.c_str(), 0777) != 0) die_errno("cannot make " + part);
  const std::string folder = chunk_name(next_);
  const std::vector<std::string> names = output_files(folder);
  place(summary_of(next_), part + "/summary.csv");
  for (const std::string& name : names) place(folder + "/" + name, part + "/" + name);
}

void Merger::ended(std::uint64_t number, ChunkEnd end) { ended_[number] = std::move(end); }

bool Merger::step() {
  if (finished_) return false;
  const bool ended = ended_.contains(next_);
  if (!in_chunk_) {
    // A chunk after the first is followed while it runs (never in parts:
    // those are moved whole once a chunk has ended).
    const bool follow = next_ > 1 && !setup_.to_parts && setup_.from_parts.empty() && started_.contains(next_);
    if (!ended && !follow) return false;
    begin_chunk();
    in_chunk_ = true;
  }
  std::uint64_t budget = kStepBytes;
  while (!copies_.empty() && budget > 0) {
    Copy& c = copies_.front();
    const std::uint64_t want = std::min(budget, c.end - c.at);
    const std::int64_t n = copy_range(c.src.get(), c.at, want, c.dst);
    if (n < 0) {
      die_errno(c.dst == setup_.summary_fd ? std::string("cannot write the summary table")
                                           : "cannot write a series file in " + setup_.out);
    }
    c.at += static_cast<std::uint64_t>(n);
    budget -= std::min<std::uint64_t>(budget, static_cast<std::uint64_t>(n));
    if (c.at >= c.end || n == 0 || static_cast<std::uint64_t>(n) < want) copies_.pop_front();
  }
  if (!copies_.empty()) return true;
  if (!tails_.empty()) {
    const std::uint64_t n = step_tails(ended, budget);
    // While the chunk runs: busy while there was something to take.
    if (!ended) return n > 0;
    if (std::any_of(tails_.begin(), tails_.end(), [](const Tail& t) { return !t.done; })) return true;
  }
  end_chunk();
  return !finished_;
}

void Merger::pass_header(Tail& t, std::uint64_t size) {
  static constexpr std::string_view kHead = "idnumber,";
  char block[65536];
  while (!t.header_passed && t.scanned < size) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, size - t.scanned));
    const ssize_t got = ::pread(t.src.get(), block, want, static_cast<off_t>(t.scanned));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) die_errno("cannot read " + t.path);
    if (got == 0) return;
    const auto n = static_cast<std::size_t>(got);
    if (!t.summary) {
      // A series file's header is its first line.
      if (const void* lf = std::memchr(block, '\n', n)) {
        t.at = t.scanned + static_cast<std::uint64_t>(static_cast<const char*>(lf) - block) + 1;
        t.header_passed = true;
      }
      t.scanned += n;
      continue;
    }
    // The summary's: the first line that begins with "idnumber,".
    for (std::size_t i = 0; i < n; ++i) {
      const char b = block[i];
      if (b == '\n') {
        if (t.candidate && t.matched == kHead.size()) {
          t.at = t.scanned + i + 1;
          t.header_passed = true;
          break;
        }
        t.matched = 0;
        t.candidate = true;
      } else if (t.candidate && t.matched < kHead.size()) {
        if (b == kHead[t.matched]) {
          ++t.matched;
        } else {
          t.candidate = false;
        }
      }
    }
    t.scanned += n;
  }
}

std::uint64_t Merger::step_tails(bool final, std::uint64_t budget) {
  std::uint64_t copied = 0;
  for (Tail& t : tails_) {
    if (t.done || copied >= budget) continue;
    // The summary is taken once the chunk has ended: standard output may be
    // a pipe, whose rows could not be taken back if the chunk ran again.
    if (t.summary && !final) continue;
    if (!t.src.valid()) {
      t.src = Fd(::open(t.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
      if (!t.src.valid()) {
        // A series file the chunk has not made (yet, or at all).
        if (errno != ENOENT || t.summary) die_errno("cannot read " + t.path);
        t.done = final;
        continue;
      }
    }
    const std::uint64_t size = size_of(t.src.get());
    pass_header(t, size);
    // Nothing follows a header that is not complete (nothing at all of a
    // summary without one).
    if (!t.header_passed) {
      t.done = final;
      continue;
    }
    while (t.at < size && copied < budget) {
      const std::uint64_t want = std::min(size - t.at, budget - copied);
      const std::int64_t n = copy_range(t.src.get(), t.at, want, t.dst);
      if (n < 0) {
        die_errno(t.summary ? std::string("cannot write the summary table")
                            : "cannot write a series file in " + setup_.out);
      }
      t.at += static_cast<std::uint64_t>(n);
      copied += static_cast<std::uint64_t>(n);
      if (static_cast<std::uint64_t>(n) < want) break;  // it ended first (it was cut)
    }
    if (final && (t.at >= size || copied < budget)) t.done = true;
  }
  return copied;
}

void Merger::begin_first() {
  const std::string folder = chunk_name(1);
  for (std::string& name : output_files(folder)) {
    if (setup_.from_parts.empty() || name != "summary.csv") series_.push_back(std::move(name));
  }

  // Nothing is written when a series file would land on an input of the run
  // or on the file behind a standard stream.
  for (const std::string& name : series_) {
    const std::string target = setup_.out + "/" + name;
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) die("cannot write the series file " + target + ": Is a directory");
    if (const std::string why = own_file_reason(st, setup_.inputs); !why.empty()) {
      die("cannot write the series file " + target + ": " + why);
    }
  }

  const std::string summary = summary_of(1);
  Fd out(::open(summary.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!out.valid()) die_errno("cannot read " + summary);
  const std::uint64_t size = size_of(out.get());
  copies_.push_back({std::move(out), 0, size, setup_.summary_fd});

  for (const std::string& name : series_) {
    const std::string from = folder + "/" + name, to = setup_.out + "/" + name;
    const std::size_t copies = copies_.size();
    place(from, to);
    if (copies_.size() > copies) continue;  // copied: its target is kept open
    Fd target(::open(to.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (!target.valid() || ::lseek(target.get(), 0, SEEK_END) < 0) die_errno("cannot write " + to);
    targets_.push_back(std::move(target));
  }
}

void Merger::begin_chunk() {
  if (setup_.to_parts) {
    begin_part();
    return;
  }
  if (next_ == 1) {
    begin_first();
    return;
  }
  // The series files' sizes before this chunk, to cut them back to if it
  // is run again while it is followed.
  rewind_.clear();
  for (const Fd& t : targets_) {
    const off_t at = ::lseek(t.get(), 0, SEEK_CUR);
    if (at < 0) die_errno("cannot write a series file in " + setup_.out);
    rewind_.push_back(at);
  }
  const std::string folder = chunk_name(next_);
  Tail summary;
  summary.path = summary_of(next_);
  summary.dst = setup_.summary_fd;
  summary.summary = true;
  tails_.push_back(std::move(summary));
  for (std::size_t i = 0; i < series_.size(); ++i) {
    Tail t;
    t.path = folder + "/" + series_[i];
    t.dst = targets_[i].get();
    tails_.push_back(std::move(t));
  }
}

void Merger::end_chunk() {
  // The chunk's series files are gone once merged: a merge runs once.
  for (const std::string& path : moved_) ::unlink(path.c_str());
  moved_.clear();
  if (setup_.from_parts.empty()) {
    for (const Tail& t : tails_) {
      if (!t.summary) ::unlink(t.path.c_str());
    }
  }
  tails_.clear();
  if (const auto p = placed_.find(next_); p != placed_.end()) {
    remove_tree(p->second);
    ::unlink((p->second + ".out").c_str());
    placed_.erase(p);
  }
  in_chunk_ = false;
  ChunkEnd end = std::move(ended_[next_]);
  ended_.erase(next_);
  if (end.status != 0 || !end.err.empty()) {
    report_ = std::move(end.err);
    status_ = end.status;
    finished_ = true;
    return;
  }
  if (++next_ > setup_.chunks) finished_ = true;
  if (setup_.to_parts) {
    for (Fd& t : targets_) {
      if (::close(t.release()) != 0) die_errno("cannot write a part in " + setup_.out);
    }
    targets_.clear();
  }
  if (finished_) {
    for (Fd& t : targets_) {
      if (::close(t.release()) != 0) die_errno("cannot write a series file in " + setup_.out);
    }
  }
}

}  // namespace split
