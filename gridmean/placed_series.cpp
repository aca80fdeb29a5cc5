#include "gridmean/placed_series.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <string_view>

#include "text/chunk_exchange.hpp"
#include "text/run_end.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace gridmean {

namespace exchange = text::exchange;

namespace {

constexpr const char* kVariable = "GRIDMEAN_PLACE_SERIES";

// Records kept in memory before they go to the spill file: 16 MiB.
constexpr std::size_t kKeptInMemory = 1u << 20;

[[noreturn]] void fail(const std::string& what, int e = 0) {
  std::string msg = what;
  if (e) msg.append(": ").append(std::strerror(e));
  text::runtime_error(msg);
}

void write_whole(int fd, const char* p, std::size_t n, const char* what) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) fail(what, w < 0 ? errno : ENOSPC);
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void read_whole(int fd, char* p, std::size_t n, off_t at) {
  while (n > 0) {
    const ssize_t r = ::pread(fd, p, n, at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) fail("cannot read back the kept records", r < 0 ? errno : EIO);
    p += r;
    n -= static_cast<std::size_t>(r);
    at += r;
  }
}

}  // namespace

PlacedSeries::PlacedSeries(int socket, const std::string& folder, bool first) : socket_(socket), first_(first) {
  folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) fail("cannot open the folder " + folder, errno);
  kept_.reserve(4096);
}

PlacedSeries::~PlacedSeries() {
  if (spill_fd_ >= 0) ::close(spill_fd_);
  if (folder_ >= 0) ::close(folder_);
}

std::unique_ptr<PlacedSeries> PlacedSeries::from_environment() {
  const char* v = std::getenv(kVariable);
  if (!v) return nullptr;
  const std::string value = v;
  ::unsetenv(kVariable);
  // "SOCKET FOLDER first|later"; the folder is absolute and may hold blanks.
  const std::size_t blank = value.find(' '), last = value.rfind(' ');
  int fd = -1;
  struct stat st;
  const bool ok = blank != std::string::npos && last > blank + 1 &&
                  std::from_chars(value.data(), value.data() + blank, fd).ptr == value.data() + blank && fd >= 3 &&
                  ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && value[blank + 1] == '/' &&
                  (value.substr(last + 1) == "first" || value.substr(last + 1) == "later");
  if (!ok) fail(std::string(kVariable) + " is not what gridmean-split gives: '" + value + "'");
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // A chunk dies with the process that started it, as gridmean-split's
  // own chunks do: through a -g program that runs gridmean without exec,
  // the split's end ends that program and so this run. One whose split has
  // gone already ends here.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  struct pollfd p {
    fd, POLLRDHUP, 0
  };
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) fail("gridmean-split has ended");
  return std::make_unique<PlacedSeries>(fd, value.substr(blank + 1, last - blank - 1),
                                        value.substr(last + 1) == "first");
}

namespace {

// The first chunk's series files, made (emptied) in the folder, each chunk
// to write its own range of them.
class MadeInFolder final : public SeriesOpening {
 public:
  MadeInFolder(int folder, int peer) : folder_(folder), peer_(peer) {}
  void file(int unit, const std::string& name, const std::source_location& where) const override {
    text::open_stream_placed(unit, folder_, name, 0, 0, true, peer_, nullptr, where);
  }

 private:
  int folder_, peer_;
};

}  // namespace

void PlacedSeries::begin(MonthlyGridStore& store) {
  if (first_) {
    say(exchange::Names{SeriesFileSet::header_bytes(), SeriesFileSet::names(store)});
    if (!std::holds_alternative<exchange::Make>(hear())) fail("gridmean-split did not let the series files be made");
    files_.open(store, MadeInFolder(folder_, socket_));
    // The header lines are in the files before any other chunk writes.
    files_.flush();
    say(exchange::Open{});
  }
  store_ = &store;
}

void PlacedSeries::end(bool normal) {
  if (!store_) return;
  finish(normal);
  if (normal) files_.close();
}

void PlacedSeries::row(MonthlyGridStore&, const float*, const CellLocation& cell, const RecordWindow& w,
                       const WindowSpan& span) {
  if (kept_.size() == kKeptInMemory) spill();
  // The dates passed the record checks (years 1916..2016, months 1..12) and
  // the cell lies in its domain's ranges: every member fits.
  kept_.push_back({w.idnumber, static_cast<std::int16_t>(w.iyear_in), static_cast<std::int16_t>(w.iyear_out),
                   static_cast<std::int16_t>(cell.ix), static_cast<std::int16_t>(cell.iy),
                   static_cast<std::int8_t>(w.imonth_in), static_cast<std::int8_t>(w.imonth_out),
                   static_cast<std::int8_t>(cell.domain)});
  bytes_ += SeriesFileSet::record_bytes(span.months);
}

void PlacedSeries::spill() {
  if (spill_fd_ < 0) {
    spill_fd_ = ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (spill_fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      // A file system without unnamed files: a named one, removed at once.
      char name[] = ".gridmean-kept-XXXXXX";
      spill_fd_ = ::mkostemp(name, O_CLOEXEC);
      if (spill_fd_ >= 0) ::unlink(name);
    }
    if (spill_fd_ < 0) fail("cannot keep the records for the series files", errno);
  }
  write_whole(spill_fd_, reinterpret_cast<const char*>(kept_.data()), kept_.size() * sizeof(Kept),
              "cannot keep the records for the series files");
  spilled_ += kept_.size();
  kept_.clear();
}

void PlacedSeries::say(const exchange::FromChunk& message) {
  const std::string line = exchange::encode(message);
  const char* p = line.data();
  std::size_t n = line.size();
  while (n > 0) {
    const ssize_t w = ::send(socket_, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) fail("cannot tell gridmean-split where the series lines go", w < 0 ? errno : EPIPE);
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

exchange::FromSplit PlacedSeries::hear() {
  std::string line;
  char c;
  while (line.size() <= exchange::kMaxLine) {
    const ssize_t r = ::read(socket_, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) fail("gridmean-split gave no place for the series lines", r < 0 ? errno : 0);
    if (c == '\n') break;
    line += c;
  }
  exchange::FromSplit m;
  if (!exchange::parse(line, m)) fail("gridmean-split gave no place for the series lines: '" + line + "'");
  return m;
}

void PlacedSeries::finish(bool normal) {
  MonthlyGridStore& store = *store_;
  SeriesFileSet& series = files_;
  if (finished_) return;
  finished_ = true;
  std::vector<std::string> names = SeriesFileSet::names(store);
  const std::size_t files = names.size();
  say(exchange::Rows{SeriesFileSet::header_bytes(), bytes_, normal, std::move(names)});
  // Its offset, and for a later chunk the device and inode of each file.
  const exchange::FromSplit answer = hear();
  const exchange::At* at = std::get_if<exchange::At>(&answer);
  if (!at || at->files.size() != (first_ ? 0 : files)) {
    fail("gridmean-split gave no place for the series lines: '" + exchange::encode(answer) + "'");
  }
  const std::uint64_t offset = at->offset;
  std::vector<text::FileId> same;
  for (const exchange::FileAt& f : at->files) same.push_back({f.dev, f.ino});
  const std::uint64_t header = first_ ? SeriesFileSet::header_bytes() : 0;
  if (first_) {
    // Its files are open, after their header lines.
    if (offset != header)
      fail("gridmean-split gave the first chunk's lines another place: " + exchange::encode(answer));
    series.reserve(offset, bytes_);
  } else {
    series.open_placed(store, folder_, socket_, offset, bytes_, same);
    say(exchange::Open{});
  }
  const std::uint64_t total = header + bytes_;
  auto write_one = [&](const Kept& k) {
    RecordWindow w;
    w.idnumber = k.idnumber;
    w.iyear_in = k.year_in;
    w.imonth_in = k.month_in;  // NOLINT(bugprone-signed-char-misuse): a small number, never a character
    w.iyear_out = k.year_out;
    w.imonth_out = k.month_out;  // NOLINT(bugprone-signed-char-misuse): a small number, never a character
    CellLocation cell;
    cell.domain = k.domain;  // NOLINT(bugprone-signed-char-misuse): a small number, never a character
    cell.ix = k.ix;
    cell.iy = k.iy;
    write_series_row(store, cell, w, clip_window(w), series);
    series.end_lines();
  };
  if (spilled_ > 0) {
    std::vector<Kept> block(kKeptInMemory);
    for (std::uint64_t done = 0; done < spilled_;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(spilled_ - done, block.size()));
      read_whole(spill_fd_, reinterpret_cast<char*>(block.data()), n * sizeof(Kept),
                 static_cast<off_t>(done * sizeof(Kept)));
      for (std::size_t i = 0; i < n; ++i) write_one(block[i]);
      done += n;
    }
  }
  for (const Kept& k : kept_) write_one(k);
  series.flush();
  if (series.written() != total) {
    fail("the series lines took " + std::to_string(series.written()) + " bytes, not the " + std::to_string(total) +
         " told to gridmean-split");
  }
  say(exchange::Written{bytes_});
}

}  // namespace gridmean
