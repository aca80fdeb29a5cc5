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

namespace split {

namespace exchange = text::exchange;

InPlace::InPlace(ChunkTable& table, std::string out, std::vector<Target> targets, Inputs inputs)
    : table_(table),
      out_(std::move(out)),
      targets_(std::move(targets)),
      inputs_(std::move(inputs)),
      readers_(table.size() + 1) {}

void InPlace::heard(std::uint64_t k, std::string_view line, const Tell& tell) {
  LinesInPlace& s = table_.at(k).in_place;
  exchange::FromChunk m;
  const exchange::ChunkReader::Got got = readers_[k].line(line, m);
  if (got == exchange::ChunkReader::Got::more) return;
  const exchange::Names* names = std::get_if<exchange::Names>(&m);
  const exchange::Rows* rows = std::get_if<exchange::Rows>(&m);
  const exchange::Written* written = std::get_if<exchange::Written>(&m);
  const bool open = std::holds_alternative<exchange::Open>(m);
  if (got == exchange::ChunkReader::Got::bad) {
    die("chunk " + std::to_string(k) + "'s gridmean said what gridmean-split does not take: '" + std::string(line) +
        "'");
  } else if (names && k == 1 && !naming_ && !checked_) {
    // The first chunk, where a run makes its series files: nothing is
    // made before they are checked.
    naming_ = true;
    header_ = names->header;
    names_ = names->files;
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
    tell(1, exchange::encode(exchange::Make{}));
  } else if (rows && !s.reported) {
    s.reported = true;
    s.header = rows->header;
    s.bytes = rows->bytes;
    s.normal = rows->normal;
    // Its names are held against chunk 1's when its turn comes.
    s.names = rows->files;
    give_places(tell);
  } else if (open && ((k == 1 && checked_ && !made_) || (k > 1 && s.placed && !s.open))) {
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
    give_places(tell);
  } else if (written && s.open && s.placed && written->bytes == s.bytes && !s.written) {
    s.written = true;
  } else {
    const std::string said = exchange::encode(m);
    die("chunk " + std::to_string(k) + "'s gridmean said what gridmean-split does not take now: '" +
        said.substr(0, said.find('\n')) + "'");
  }
}

void InPlace::give_places(const Tell& tell) {
  while (!closed_ && made_ && next_ <= table_.size() && table_.at(next_).in_place.reported) {
    LinesInPlace& s = table_.at(next_).in_place;
    if (s.names != names_ || s.header != header_) {
      die("chunk " + std::to_string(next_) + " names other series files than chunk 1");
    }
    s.names.clear();
    // The first chunk's lines come after the header lines it wrote.
    s.offset = next_ == 1 ? header_ : end_;
    s.placed = true;
    // A later chunk opens the files by name: they must be the ones chunk 1
    // made.
    exchange::At at{s.offset, {}};
    for (std::size_t i = 0; next_ > 1 && i < made_files_.size(); ++i) {
      at.files.push_back(
          {static_cast<std::uint64_t>(made_files_[i].first), static_cast<std::uint64_t>(made_files_[i].second)});
    }
    tell(next_, exchange::encode(at));
    end_ = s.offset + s.bytes;
    if (!s.normal) closed_ = true;
    ++next_;
  }
}

void InPlace::ended(std::uint64_t k) {
  Chunk& c = table_.at(k);
  if (c.normal() && !table_.at(k).in_place.written) {
    c.status = 2;
    c.err = "gridmean-split: the gridmean of chunk " + std::to_string(k) +
            " ended without writing its series lines in place (is it a gridmean of another version, or does the -g"
            " program run something else?)\n";
  }
}

std::uint64_t InPlace::written_end(std::uint64_t k, bool report) const {
  const LinesInPlace& s = table_.at(k).in_place;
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

bool InPlace::ends_whole(std::uint64_t k, std::string& file) const {
  // Every record's lines end with a row's end and the line of one blank,
  // and these bytes stand together nowhere else.
  constexpr std::string_view kEnd = " \r\n \r\n";
  const LinesInPlace& s = table_.at(k).in_place;
  if (s.bytes == 0) return true;
  for (const std::string& name : names_) {
    file = out_ + "/" + name;
    char end[kEnd.size()];
    if (s.bytes < kEnd.size()) return false;
    Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid() || !read_at(fd.get(), end, sizeof end, s.offset + s.bytes - sizeof end)) return false;
    if (std::string_view(end, sizeof end) != kEnd) return false;
  }
  return true;
}

void InPlace::finish(std::uint64_t last) { cut(last, true); }

void InPlace::abandon() {
  if (!finished_) cut(table_.size(), false);
}

void InPlace::cut(std::uint64_t last, bool report) {
  if (finished_ || !made_) return;
  finished_ = true;
  std::uint64_t cut = header_;
  // A chunk whose range does not end at a line end said other bytes than
  // it wrote: the files end before it, and the run fails naming it.
  std::uint64_t torn = 0;
  std::string torn_file;
  for (std::uint64_t k = 1; k <= last && k <= table_.size(); ++k) {
    const LinesInPlace& s = table_.at(k).in_place;
    if (!s.placed) break;
    if (report && s.written && !ends_whole(k, torn_file)) {
      torn = k;
      cut = s.offset;
      break;
    }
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
  if (torn != 0) {
    die("chunk " + std::to_string(torn) + "'s series lines in " + torn_file +
        " do not end at a line end where it said they end (byte " +
        std::to_string(table_.at(torn).in_place.offset + table_.at(torn).in_place.bytes) +
        "): its gridmean (or the -g program) told other sizes than it wrote; the series files end before it");
  }
}

}  // namespace split
