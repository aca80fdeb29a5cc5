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

// At most this much is copied per step.
constexpr std::uint64_t kStepBytes = 64u << 20;

std::uint64_t size_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) die_errno("cannot read a chunk's output");
  return static_cast<std::uint64_t>(st.st_size);
}

// The offset just after the line that begins with "idnumber," (at the file
// start or after a line feed), or npos when there is none.
std::uint64_t after_summary_header(int fd) {
  static constexpr std::string_view kHead = "idnumber,";
  char block[65536];
  std::uint64_t offset = 0;
  std::size_t matched = 0;
  bool candidate = true;  // the current line may still be the header
  while (true) {
    const ssize_t n = ::pread(fd, block, sizeof block, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) die_errno("cannot read a chunk's summary");
    if (n == 0) return std::string::npos;
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
      const char b = block[i];
      if (b == '\n') {
        if (candidate && matched == kHead.size()) return offset + i + 1;
        matched = 0;
        candidate = true;
      } else if (candidate && matched < kHead.size()) {
        if (b == kHead[matched]) {
          ++matched;
        } else {
          candidate = false;
        }
      }
    }
    offset += static_cast<std::uint64_t>(n);
  }
}

// The length of the first line (its line feed included), or the whole file.
std::uint64_t first_line(int fd) {
  char block[65536];
  std::uint64_t offset = 0;
  while (true) {
    const ssize_t n = ::pread(fd, block, sizeof block, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) die_errno("cannot read a chunk's series file");
    if (n == 0) return offset;
    if (const void* lf = std::memchr(block, '\n', static_cast<std::size_t>(n))) {
      return offset + static_cast<std::uint64_t>(static_cast<const char*>(lf) - block) + 1;
    }
    offset += static_cast<std::uint64_t>(n);
  }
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

void Merger::place_chunk(std::uint64_t number, std::string folder) {
  if (folder.empty()) {
    placed_.erase(number);
  } else {
    placed_[number] = std::move(folder);
  }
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
  if (!in_chunk_) {
    if (!ended_.contains(next_)) return false;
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
  end_chunk();
  return !finished_;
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
  const std::string folder = chunk_name(next_);
  const std::string summary = summary_of(next_);
  Fd out(::open(summary.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!out.valid()) die_errno("cannot read " + summary);
  const std::uint64_t from = after_summary_header(out.get());
  if (from != std::string::npos) {
    const std::uint64_t size = size_of(out.get());
    if (size > from) copies_.push_back({std::move(out), from, size, setup_.summary_fd});
  }
  for (std::size_t i = 0; i < series_.size(); ++i) {
    const std::string path = folder + "/" + series_[i];
    Fd src(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!src.valid()) {
      if (errno == ENOENT) continue;
      die_errno("cannot read " + path);
    }
    const std::uint64_t skip = first_line(src.get()), size = size_of(src.get());
    if (size > skip) copies_.push_back({std::move(src), skip, size, targets_[i].get()});
    if (setup_.from_parts.empty()) moved_.push_back(path);
  }
}

void Merger::end_chunk() {
  // The chunk's series files are gone once merged: a merge runs once.
  for (const std::string& path : moved_) ::unlink(path.c_str());
  moved_.clear();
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
