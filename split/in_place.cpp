#include "split/in_place.hpp"

#include <fcntl.h>
#include <sys/stat.h>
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
    : table_(table),
      out_(std::move(out)),
      targets_(std::move(targets)),
      inputs_(std::move(inputs)),
      state_(table.size() + 1),
      pending_(table.size() + 1) {}

void InPlace::heard(std::uint64_t k, std::string_view line, ChunkRunner& runner) {
  State& s = state_[k];
  const std::string who = "chunk " + std::to_string(k);
  std::vector<std::uint64_t> v;
  std::string end;
  if (s.names_left > 0) {
    pending_[k].emplace_back(line);
    if (--s.names_left > 0) return;
    names_came(k, runner);
  } else if (k == 1 && !s.naming && !checked_ && numbers(line, "names", v) && v.size() == 2) {
    // The first chunk, where a run makes its series files: nothing is
    // made before they are checked.
    s.naming = true;
    header_ = v[0];
    s.names_left = v[1];
    if (v[1] == 0) names_came(k, runner);
  } else if (!s.reported && numbers(line, "rows", v, &end) && v.size() == 3 && (end == "normal" || end == "last")) {
    s.header = v[0];
    s.bytes = v[1];
    s.normal = end == "normal";
    s.names_left = v[2];
    if (v[2] == 0) names_came(k, runner);
  } else if (line == "open" && ((k == 1 && checked_ && !made_) || (k > 1 && s.placed && !s.open))) {
    s.open = true;
    if (k == 1) {
      made_ = true;
      struct stat st;
      for (const std::string& name : names_) {
        if (::stat((out_ + "/" + name).c_str(), &st) != 0)
          die_errno("cannot find the series file " + out_ + "/" + name);
        made_files_.emplace_back(st.st_dev, st.st_ino);
      }
    }
    give_places(runner);
  } else if (numbers(line, "written", v) && v.size() == 1 && s.open && s.placed && v[0] == s.bytes) {
    s.written = true;
  } else {
    die(who + "'s gridmean said what gridmean-split does not take: '" + std::string(line) + "'");
  }
}

void InPlace::names_came(std::uint64_t k, ChunkRunner& runner) {
  State& s = state_[k];
  if (k == 1 && s.naming && !checked_) {
    names_ = std::move(pending_[k]);
    pending_[k].clear();
    std::vector<Target> all = targets_;
    // A folder in a file's place is left to gridmean, which fails there as
    // a single run does.
    struct stat st;
    for (const std::string& name : names_) {
      const std::string path = out_ + "/" + name;
      if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      all.push_back({path, "the series file " + path});
    }
    // Ends the run (its chunks stopped) when one would land on an input.
    check_outputs(all, inputs_);
    checked_ = true;
    runner.tell(1, "make\n");
    return;
  }
  // Its names are held against chunk 1's when its turn comes.
  s.reported = true;
  give_places(runner);
}

void InPlace::give_places(ChunkRunner& runner) {
  while (!closed_ && made_ && next_ <= table_.size() && state_[next_].reported) {
    State& s = state_[next_];
    if (pending_[next_] != names_ || s.header != header_) {
      die("chunk " + std::to_string(next_) + " names other series files than chunk 1");
    }
    pending_[next_].clear();
    // The first chunk's lines come after the header lines it wrote.
    s.offset = next_ == 1 ? header_ : end_;
    s.placed = true;
    // A later chunk opens the files by name: they must be the ones chunk 1
    // made.
    std::string at = "at " + std::to_string(s.offset);
    for (std::size_t i = 0; next_ > 1 && i < made_files_.size(); ++i) {
      at += " " + std::to_string(made_files_[i].first) + " " + std::to_string(made_files_[i].second);
    }
    runner.tell(next_, at + "\n");
    end_ = s.offset + s.bytes;
    if (!s.normal) closed_ = true;
    ++next_;
  }
}

void InPlace::ended(std::uint64_t k) {
  Chunk& c = table_.at(k);
  if (c.normal() && !state_[k].written) {
    c.status = 2;
    c.err = "gridmean-split: the gridmean of chunk " + std::to_string(k) +
            " ended without writing its series lines in place (is it a gridmean of another version, or does the -g"
            " program run something else?)\n";
  }
}

std::uint64_t InPlace::written_end(std::uint64_t k, bool report) const {
  const State& s = state_[k];
  const std::uint64_t start = s.offset, end = s.offset + s.bytes;
  if (s.written) return end;
  // Not whole: up to the first byte it did not write. Its range was
  // reserved (or is a hole), and unwritten bytes read as zeros.
  if ((k > 1 && !s.open) || names_.empty()) return start;
  std::uint64_t cut = end;
  std::vector<char> buf(1 << 20);
  for (const std::string& name : names_) {
    // Never waiting on a named pipe put in the file's place.
    Fd fd(::open((out_ + "/" + name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return start;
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
  std::uint64_t cut = header_;
  for (std::uint64_t k = 1; k <= last && k <= table_.size(); ++k) {
    const State& s = state_[k];
    if (!s.placed) break;
    cut = written_end(k, report);
    if (!s.written) break;
  }
  for (std::size_t i = 0; i < names_.size(); ++i) {
    const std::string path = out_ + "/" + names_[i];
    Fd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
      if (report) die_errno("cannot write the series file " + path);
      continue;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || i >= made_files_.size() ||
        std::pair<dev_t, ino_t>(st.st_dev, st.st_ino) != made_files_[i]) {
      // Not the file the chunks wrote: left as it is.
      if (report) die("the series file " + path + " was replaced while the chunks wrote it");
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
