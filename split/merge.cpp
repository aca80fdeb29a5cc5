#include "split/merge.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "split/fail.hpp"
#include "split/files.hpp"
#include "split/manifest.hpp"
#include "split/names.hpp"

namespace split {

namespace {

// At most this much is copied per step. Between steps the running chunks
// are fed: a chunk reads its 1 MiB input pipe empty in about 15 ms, and a
// step of 8 MiB takes a few milliseconds, so a merge beside running chunks
// never leaves them waiting for input for long.
constexpr std::uint64_t kStepBytes = 8u << 20;

}  // namespace

void remove_parts(const std::string& out, std::uint64_t keep) {
  DIR* dir = ::opendir(out.c_str());
  if (!dir) return;
  std::vector<std::string> gone;
  while (const struct dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (!name.starts_with("part-") || name.size() <= 5) continue;
    std::uint64_t k = 0;
    const auto [end, error] = std::from_chars(name.data() + 5, name.data() + name.size(), k);
    if (error != std::errc() || end != name.data() + name.size()) continue;
    if (k > keep) gone.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : gone) remove_tree(out + "/" + name);
}

Merger::Merger(ChunkTable& table, MergeTargets targets, std::uint64_t only)
    : table_(table), t_(std::move(targets)), next_(only ? only : 1), last_(only ? only : table.size()) {}

int Merger::source(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) die_errno("cannot read " + path);
  sources_.push_back(std::move(fd));
  return sources_.back().get();
}

void Merger::place_whole(const std::string& from, const std::string& to, std::uint64_t bytes) {
  if (t_.move && ::rename(from.c_str(), to.c_str()) == 0) {
    targets_.emplace_back();
    return;
  }
  if (t_.move && errno != EXDEV) die_errno("cannot move " + from + " to " + to);
  const int src = source(from);
  Fd dst(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
  if (!dst.valid()) die_errno("cannot write " + to);
  copies_.push_back({src, 0, bytes, dst.get(), 0, false});
  targets_.push_back(std::move(dst));
}

void Merger::place_chunk(std::uint64_t k) {
  const Chunk& c = table_.at(k);
  if (t_.to_parts) {
    const std::string part = t_.out + "/" + part_folder_name(k);
    remove_tree(part);
    if (::mkdir(part.c_str(), 0777) != 0) die_errno("cannot make " + part);
    targets_.clear();
    place_whole(c.summary, part + "/summary.csv", c.summary_file.bytes);
    for (const OutputFile& f : c.series) place_whole(c.folder + "/" + f.name, part + "/" + f.name, f.bytes);
    return;
  }
  if (k == 1) {
    for (const OutputFile& f : c.series) series_.push_back(f.name);
    // Nothing is written when a series file would land on an input of the
    // run, on the file behind a standard stream, or on the summary.
    std::vector<Target> targets;
    targets.push_back(t_.summary.empty() ? Target{"", "the summary table on standard output"}
                                         : Target{t_.summary, "the summary table " + t_.summary});
    for (const std::string& name : series_) targets.push_back({t_.out + "/" + name, "the series file " + t_.out + "/" + name});
    check_outputs(targets, t_.inputs);
    if (!t_.summary.empty()) {
      summary_ = Fd(::open(t_.summary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
      if (!summary_.valid()) die_errno("cannot write the summary table " + t_.summary);
      summary_fd_ = summary_.get();
    }
    copies_.push_back({source(c.summary), 0, c.summary_file.bytes, summary_fd_, -1, true});
    for (const OutputFile& f : c.series) {
      const std::string to = t_.out + "/" + f.name;
      place_whole(c.folder + "/" + f.name, to, f.bytes);
      if (!targets_.back().valid()) {
        // Moved: opened to append the later chunks.
        targets_.back() = Fd(::open(to.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
        if (!targets_.back().valid()) die_errno("cannot write " + to);
      }
      ends_.push_back(f.bytes);
    }
    return;
  }
  const OutputFile& s = c.summary_file;
  if (s.head < s.bytes) copies_.push_back({source(c.summary), s.head, s.bytes, summary_fd_, -1, true});
  for (std::size_t i = 0; i < series_.size(); ++i) {
    const auto f = std::find_if(c.series.begin(), c.series.end(), [&](const OutputFile& o) { return o.name == series_[i]; });
    // A series file the chunk did not make, or without a whole first line,
    // adds nothing.
    if (f == c.series.end() || f->head >= f->bytes) continue;
    // What was taken while it ran is in place already.
    const std::uint64_t from = i < followed_.size() && followed_[i].start ? followed_[i].taken : f->head;
    if (from < f->bytes) {
      copies_.push_back({source(c.folder + "/" + f->name), from, f->bytes, targets_[i].get(),
                         static_cast<std::int64_t>(ends_[i] + (from - f->head)), false});
    }
    ends_[i] += f->bytes - f->head;
  }
  followed_.clear();
}

std::uint64_t Merger::follow(std::uint64_t budget) {
  const Chunk& c = table_.at(next_);
  followed_.resize(series_.size());
  std::uint64_t copied = 0;
  for (std::size_t i = 0; i < series_.size() && copied < budget; ++i) {
    Followed& f = followed_[i];
    if (!f.fd.valid()) {
      f.fd = Fd(::open((c.folder + "/" + series_[i]).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
      if (!f.fd.valid()) continue;  // not made yet
    }
    struct stat st;
    if (::fstat(f.fd.get(), &st) != 0) die_errno("cannot read a series file of chunk " + std::to_string(next_));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (f.start == 0) {
      // The first line, once it is whole.
      const std::uint64_t end = header_bytes(f.fd.get(), size, false, c.folder + "/" + series_[i]);
      if (end == 0 || end > size || (end == size && size == 0)) continue;
      char last = 0;
      if (::pread(f.fd.get(), &last, 1, static_cast<off_t>(end - 1)) != 1 || last != '\n') continue;
      f.start = f.taken = end;
    }
    if (size <= f.taken) continue;
    const std::uint64_t want = std::min(size - f.taken, budget - copied);
    const std::int64_t n = copy_range(f.fd.get(), f.taken, want, targets_[i].get(),
                                      static_cast<std::int64_t>(ends_[i] + (f.taken - f.start)));
    if (n < 0) die_errno("cannot write a series file in " + t_.out);
    f.taken += static_cast<std::uint64_t>(n);
    copied += static_cast<std::uint64_t>(n);
  }
  return copied;
}

bool Merger::step() {
  if (finished_) return false;
  if (!in_chunk_) {
    const Phase phase = table_.at(next_).phase;
    if (phase == Phase::running && t_.follow && next_ > 1 && !t_.to_parts) return follow(kStepBytes) > 0;
    if (phase != Phase::ended) return false;
    place_chunk(next_);
    in_chunk_ = true;
  }
  std::uint64_t budget = kStepBytes;
  while (!copies_.empty() && budget > 0) {
    Copy& c = copies_.front();
    const std::uint64_t want = std::min(budget, c.end - c.from);
    const std::int64_t n = copy_range(c.src, c.from, want, c.dst, c.at);
    if (n < 0) {
      die_errno(c.summary ? std::string("cannot write the summary table") : "cannot write a series file in " + t_.out);
    }
    if (static_cast<std::uint64_t>(n) < want) {
      die("a file of chunk " + std::to_string(next_) + " was cut while it was merged");
    }
    c.from += want;
    if (c.at >= 0) c.at += static_cast<std::int64_t>(want);
    budget -= want;
    if (c.from >= c.end) copies_.pop_front();
  }
  if (!copies_.empty()) return true;
  end_chunk();
  return !finished_;
}

void Merger::end_chunk() {
  Chunk& c = table_.at(next_);
  sources_.clear();
  if (t_.to_parts) {
    for (Fd& t : targets_) {
      if (t.valid() && ::close(t.release()) != 0) die_errno("cannot write a part in " + t_.out);
    }
    targets_.clear();
    const std::string part = t_.out + "/" + part_folder_name(next_);
    Manifest m = chunk_manifest(table_, next_);
    m.report = c.err;
    write_manifest(part + "/.manifest", m);
  }
  if (t_.move && next_ > 1 && !t_.to_parts) {
    // Copied: the chunk's files are not needed any more.
    ::unlink(c.summary.c_str());
    for (const OutputFile& f : c.series) ::unlink((c.folder + "/" + f.name).c_str());
  }
  c.phase = Phase::placed;
  in_chunk_ = false;
  if (!c.normal()) {
    report_ = c.err;
    status_ = c.status;
    finished_ = true;
  } else if (++next_ > last_) {
    finished_ = true;
  }
  if (finished_) {
    for (Fd& t : targets_) {
      if (t.valid() && ::close(t.release()) != 0) die_errno("cannot write a series file in " + t_.out);
    }
    if (summary_.valid() && ::close(summary_.release()) != 0) die_errno("cannot write the summary table " + t_.summary);
  }
}

}  // namespace split
