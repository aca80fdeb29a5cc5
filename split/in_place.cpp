#include "split/in_place.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "split/fail.hpp"
#include "split/files.hpp"
#include "split/runner.hpp"

namespace split {

namespace {

// The numbers of a line "WORD N N ..." (false when it is not one).
bool numbers(std::string_view line, std::string_view word, std::vector<std::uint64_t>& v, std::string* last = nullptr) {
  if (!line.starts_with(word)) return false;
  line.remove_prefix(word.size());
  v.clear();
  while (!line.empty()) {
    if (line.front() != ' ') return false;
    line.remove_prefix(1);
    const std::size_t end = std::min(line.find(' '), line.size());
    std::uint64_t n = 0;
    const auto [p, e] = std::from_chars(line.data(), line.data() + end, n);
    if (e != std::errc() || p != line.data() + end) {
      if (!last || end != line.size()) return false;
      *last = std::string(line);
      return true;
    }
    v.push_back(n);
    line.remove_prefix(end);
  }
  return !last;
}

}  // namespace

InPlace::InPlace(ChunkTable& table, std::string out, std::vector<Target> targets, Inputs inputs)
    : table_(table), out_(std::move(out)), targets_(std::move(targets)), inputs_(std::move(inputs)),
      state_(table.size() + 1), pending_(table.size() + 1) {}

void InPlace::heard(std::uint64_t k, std::string_view line, ChunkRunner& runner) {
  State& s = state_[k];
  const std::string who = "chunk " + std::to_string(k);
  std::vector<std::uint64_t> v;
  std::string end;
  if (s.names_left > 0) {
    pending_[k].emplace_back(line);
    if (--s.names_left > 0) return;
    if (names_.empty() && !checked_) {
      names_ = std::move(pending_[k]);
      std::vector<Target> all = targets_;
      for (const std::string& name : names_) all.push_back({out_ + "/" + name, "the series file " + out_ + "/" + name});
      check_outputs(all, inputs_);
      checked_ = true;
    } else if (pending_[k] != names_) {
      die(who + " names other series files than the chunks before it");
    }
    s.reported = true;
    give_places(runner);
  } else if (!s.reported && numbers(line, "rows", v, &end) && v.size() == 3 && (end == "normal" || end == "last")) {
    if (header_ != 0 && v[0] != header_) die(who + " gives its series files another header than the chunks before it");
    header_ = v[0];
    s.bytes = v[1];
    s.normal = end == "normal";
    s.names_left = v[2];
    if (v[2] == 0) {
      // No value column, no series file: nothing to place.
      if (!checked_) check_outputs(targets_, inputs_);
      checked_ = true;
      s.reported = true;
      give_places(runner);
    }
  } else if (line == "open" && s.placed && !s.open) {
    s.open = true;
    if (k == 1) made_ = true;
    give_places(runner);
  } else if (numbers(line, "written", v) && v.size() == 1 && s.open && v[0] == s.bytes) {
    s.written = true;
  } else {
    die(who + "'s gridmean said what gridmean-split does not take: '" + std::string(line) + "'");
  }
}

void InPlace::give_places(ChunkRunner& runner) {
  while (!closed_ && checked_ && next_ <= table_.size() && state_[next_].reported && (next_ == 1 || made_)) {
    State& s = state_[next_];
    s.offset = next_ == 1 ? 0 : end_;
    s.placed = true;
    runner.tell(next_, "at " + std::to_string(s.offset) + "\n");
    end_ = (next_ == 1 ? header_ : end_) + s.bytes;
    if (!s.normal) closed_ = true;
    ++next_;
  }
}

void InPlace::ended(std::uint64_t k) {
  Chunk& c = table_.at(k);
  if (c.normal() && !state_[k].written) {
    c.status = 2;
    c.err = "gridmean-split: the gridmean of chunk " + std::to_string(k) +
            " ended without writing its series lines in place (does it take --place-series?)\n";
  }
}

std::uint64_t InPlace::written_end(std::uint64_t k, bool report) const {
  const State& s = state_[k];
  const std::uint64_t start = s.offset, end = s.offset + (k == 1 ? header_ : 0) + s.bytes;
  if (s.written) return end;
  // Not whole: up to the first byte it did not write. Its range was
  // reserved (or is a hole), and unwritten bytes read as zeros.
  if (!s.open || names_.empty()) return start;
  std::uint64_t cut = end;
  std::vector<char> buf(1 << 20);
  for (const std::string& name : names_) {
    Fd fd(::open((out_ + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return start;
    std::uint64_t at = start;
    while (at < cut) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), cut - at));
      const ssize_t n = ::pread(fd.get(), buf.data(), want, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && report) die_errno("cannot read " + out_ + "/" + name);
      if (n < 0) return start;
      if (n == 0) {
        cut = at;
        break;
      }
      const void* zero = std::memchr(buf.data(), 0, static_cast<std::size_t>(n));
      if (zero) {
        cut = at + static_cast<std::uint64_t>(static_cast<const char*>(zero) - buf.data());
        break;
      }
      at += static_cast<std::uint64_t>(n);
    }
  }
  return cut;
}

void InPlace::finish(std::uint64_t last) { cut(last, true); }

void InPlace::abandon() {
  if (!finished_) cut(table_.size(), false);
}

void InPlace::cut(std::uint64_t last, bool report) {
  if (finished_ || !made_) return;
  finished_ = true;
  std::uint64_t cut = 0;
  for (std::uint64_t k = 1; k <= last && k <= table_.size(); ++k) {
    const State& s = state_[k];
    if (!s.placed) break;
    cut = written_end(k, report);
    if (!s.written) break;
  }
  for (const std::string& name : names_) {
    const std::string path = out_ + "/" + name;
    Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
      if (report) die_errno("cannot write the series file " + path);
      continue;
    }
    while (::ftruncate(fd.get(), static_cast<off_t>(cut)) != 0) {
      if (errno == EINTR) continue;
      if (report) die_errno("cannot cut the series file " + path);
      break;
    }
    if (::close(fd.release()) != 0 && report) die_errno("cannot write the series file " + path);
  }
}

}  // namespace split
