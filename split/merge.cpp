#include "split/merge.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "split/checksum.hpp"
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

// A part's files in its manifest: the summary, then the series files.
std::vector<OutputFile*> files_of(Manifest& m) {
  std::vector<OutputFile*> v{&m.summary};
  for (OutputFile& f : m.series) v.push_back(&f);
  return v;
}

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

int Merger::source(const std::string& path, std::vector<Fd>& into) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) die_errno("cannot read " + path);
  into.push_back(std::move(fd));
  return into.back().get();
}

bool Merger::move_or_make(const std::string& from, const std::string& to) {
  if (t_.move && ::rename(from.c_str(), to.c_str()) == 0) {
    targets_.emplace_back();
    return true;
  }
  if (t_.move && errno != EXDEV) die_errno("cannot move " + from + " to " + to);
  Fd dst(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
  if (!dst.valid()) die_errno("cannot write " + to);
  targets_.push_back(std::move(dst));
  return false;
}

void Merger::place_part(std::uint64_t k) {
  const Chunk& c = table_.at(k);
  const std::string part = t_.out + "/" + part_folder_name(k);
  remove_tree(part);
  if (::mkdir(part.c_str(), 0777) != 0) die_errno("cannot make " + part);
  targets_.clear();
  auto whole = [&](const std::string& from, const std::string& to, std::uint64_t bytes) {
    if (!move_or_make(from, to)) copies_.push_back({source(from, sources_), 0, bytes, targets_.back().get(), 0, false});
  };
  whole(c.summary, part + "/summary.csv", c.summary_file.bytes);
  for (const OutputFile& f : c.series) whole(c.folder + "/" + f.name, part + "/" + f.name, f.bytes);
}

void Merger::begin_output(const Chunk& c, Placement& p) {
  for (const OutputFile& f : c.series) series_.push_back(f.name);
  // Nothing is written when a series file would land on an input of the
  // run, on the file behind a standard stream, or on the summary.
  std::vector<Target> targets;
  targets.push_back(t_.summary.empty() ? Target{"", "the summary table on standard output"}
                                       : Target{t_.summary, "the summary table " + t_.summary});
  for (const std::string& name : series_)
    targets.push_back({t_.out + "/" + name, "the series file " + t_.out + "/" + name});
  check_outputs(targets, t_.inputs);
  if (!t_.summary.empty()) {
    summary_ = Fd(::open(t_.summary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
    if (!summary_.valid()) die_errno("cannot write the summary table " + t_.summary);
    summary_fd_ = summary_.get();
  }
  copies_.push_back({source(c.summary, p.sources), 0, c.summary_file.bytes, summary_fd_, -1, true, 1});
  for (std::size_t i = 0; i < c.series.size(); ++i) {
    const OutputFile& f = c.series[i];
    const std::string from = c.folder + "/" + f.name, to = t_.out + "/" + f.name;
    if (move_or_make(from, to)) {
      // Moved: opened to write the later chunks.
      targets_.back() = Fd(::open(to.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
      if (!targets_.back().valid()) die_errno("cannot write " + to);
    } else {
      p.pieces.push_back({i, Piece{source(from, p.sources), 0, f.bytes, 0}});
    }
    ends_.push_back(f.bytes);
  }
}

void Merger::place_chunk(std::uint64_t k) {
  const Chunk& c = table_.at(k);
  if (!c.normal()) stopped_ = true;
  auto p = std::make_unique<Placement>();
  p->chunk = k;
  if (k == 1) {
    begin_output(c, *p);
  } else {
    const OutputFile& s = c.summary_file;
    if (s.head < s.bytes) copies_.push_back({source(c.summary, p->sources), s.head, s.bytes, summary_fd_, -1, true, k});
    for (std::size_t i = 0; i < series_.size(); ++i) {
      const auto f =
          std::find_if(c.series.begin(), c.series.end(), [&](const OutputFile& o) { return o.name == series_[i]; });
      // A series file the chunk did not make, or without a whole first
      // line, adds nothing.
      if (f == c.series.end() || f->head >= f->bytes) continue;
      // What was taken while it ran is in place already.
      const std::uint64_t from = i < followed_.size() && followed_[i].start ? followed_[i].taken : f->head;
      if (from < f->bytes) {
        p->pieces.push_back({i, Piece{source(c.folder + "/" + f->name, p->sources), from, f->bytes - from,
                                      ends_[i] + (from - f->head)}});
      }
      ends_[i] += f->bytes - f->head;
    }
    followed_.clear();
  }
  // The pieces of one file go in one call; the files one after another
  // (writes into one file do not go faster with more writers, and the
  // other chunks' tasks write beside this one).
  auto work = [this, raw = p.get()]() {
    PlaceOptions options;
    options.threads = t_.place_threads;
    for (std::size_t i = 0; i < raw->pieces.size();) {
      std::vector<Piece> same;
      const std::size_t target = raw->pieces[i].first;
      for (; i < raw->pieces.size() && raw->pieces[i].first == target; ++i) same.push_back(raw->pieces[i].second);
      PlaceResult r = place_pieces(targets_[target].get(), same, options);
      if (!r.ok()) return r;
    }
    return PlaceResult{};
  };
  if (p->pieces.empty()) {
    std::promise<PlaceResult> none;
    none.set_value(PlaceResult{});
    p->task = none.get_future();
  } else {
    try {
      p->task = std::async(std::launch::async, work);
    } catch (const std::system_error&) {
      // No thread to be had: placed here and now.
      std::promise<PlaceResult> done;
      done.set_value(work());
      p->task = done.get_future();
    }
  }
  placements_.push_back(std::move(p));
}

std::uint64_t Merger::follow(std::uint64_t budget) {
  const std::uint64_t k = sized_ + 1;
  const Chunk& c = table_.at(k);
  followed_.resize(series_.size());
  std::uint64_t copied = 0;
  for (std::size_t i = 0; i < series_.size() && copied < budget; ++i) {
    Followed& f = followed_[i];
    if (!f.fd.valid()) {
      f.fd = Fd(::open((c.folder + "/" + series_[i]).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
      if (!f.fd.valid()) continue;  // not made yet
    }
    struct stat st;
    if (::fstat(f.fd.get(), &st) != 0) die_errno("cannot read a series file of chunk " + std::to_string(k));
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

std::uint64_t Merger::copy_some(std::uint64_t budget) {
  std::uint64_t copied = 0;
  while (!copies_.empty() && copied < budget) {
    Copy& c = copies_.front();
    const std::uint64_t want = std::min(budget - copied, c.end - c.from);
    const std::int64_t n = copy_range(c.src, c.from, want, c.dst, c.at);
    if (n < 0) {
      die_errno(c.summary ? std::string("cannot write the summary table") : "cannot write a series file in " + t_.out);
    }
    if (static_cast<std::uint64_t>(n) < want) {
      die("a file of chunk " + std::to_string(c.chunk ? c.chunk : next_) + " was cut while it was merged");
    }
    c.from += want;
    if (c.at >= 0) c.at += static_cast<std::int64_t>(want);
    copied += want;
    if (c.from >= c.end) copies_.pop_front();
  }
  return copied;
}

bool Merger::step_merged() {
  // Every chunk whose turn has come is given its offsets.
  bool progressed = false;
  while (!stopped_ && sized_ < last_ && table_.at(sized_ + 1).phase == Phase::ended) {
    place_chunk(++sized_);
    progressed = true;
  }
  if (t_.follow && !stopped_ && sized_ >= 1 && sized_ < last_ && table_.at(sized_ + 1).phase == Phase::running) {
    progressed = follow(kStepBytes) > 0 || progressed;
  }
  progressed = copy_some(kStepBytes) > 0 || progressed;
  // Placements end in input order: the first, once its summary is copied
  // and its task has ended (waited for a little when nothing else moved,
  // so that the caller neither spins nor sleeps past its end).
  while (!placements_.empty()) {
    Placement& p = *placements_.front();
    if (!copies_.empty() && copies_.front().chunk <= p.chunk) break;
    if (p.task.wait_for(std::chrono::milliseconds(progressed ? 0 : 5)) != std::future_status::ready) break;
    const PlaceResult r = p.task.get();
    if (!r.ok()) die("cannot write a series file in " + t_.out + ": " + r.message());
    p.sources.clear();
    placements_.pop_front();
    end_chunk();
    progressed = true;
    if (finished_) return false;
  }
  return progressed || !placements_.empty();
}

bool Merger::step() {
  if (finished_) return false;
  if (!t_.to_parts) return step_merged();
  if (!in_chunk_) {
    if (table_.at(next_).phase != Phase::ended) return false;
    place_part(next_);
    in_chunk_ = true;
  }
  copy_some(kStepBytes);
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
    // Each file's checksum (so that --merge-parts finds one that changed),
    // then the manifest, aside on a thread of its own, so that the running
    // chunks are fed meanwhile; the merge's end waits for them all.
    sums_.push_back(std::async(std::launch::async, [part, m]() mutable {
      for (OutputFile* f : files_of(m)) {
        const std::string path = part + "/" + f->name;
        if (!file_checksum(path, f->sum)) return SumFailure{errno, "cannot read " + path};
        f->summed = true;
      }
      const std::string path = part + "/.manifest";
      if (!write_file_atomically(path, manifest_text(m))) return SumFailure{errno, "cannot write " + path};
      return SumFailure{};
    }));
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
  if (finished_) finish();
}

void Merger::finish() {
  for (std::future<SumFailure>& f : sums_) {
    const SumFailure failure = f.get();
    if (!failure.what.empty()) {
      errno = failure.error;
      die_errno(failure.what);
    }
  }
  sums_.clear();
  for (Fd& t : targets_) {
    if (t.valid() && ::close(t.release()) != 0) die_errno("cannot write a series file in " + t_.out);
  }
  if (summary_.valid() && ::close(summary_.release()) != 0) die_errno("cannot write the summary table " + t_.summary);
}

}  // namespace split
