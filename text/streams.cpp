#include "text/streams.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "text/run_end.hpp"
#include "text/same_file.hpp"

namespace text {

namespace {

constexpr std::size_t kFileBuffer = 8192;         // regular files
constexpr std::size_t kHandOverBuffer = 1 << 16;  // pipes and terminals: one write operation

struct Stream {
  int fd = -1;
  std::string name;
  bool is_file = false;  // opened by the tool (closed by close_stream)
  dev_t dev = 0;
  ino_t ino = 0;
  std::unique_ptr<LineReader> reader;
  std::unique_ptr<OutputStream> writer;
  bool input_ended = false;
};

std::unique_ptr<Stream> g_streams[kMaxUnit + 1];

// Output to a pipe, a socket or a terminal is handed on at the end of every
// write operation, so a reader sees each line as it is made; everything else
// (regular files, /dev/null) is collected in the buffer.
bool hands_over_at_once(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return true;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || ::isatty(fd);
}

Stream* find(int unit) {
  if (unit < 0 || unit > kMaxUnit) return nullptr;
  Stream* s = g_streams[unit].get();
  if (!s && (unit == kStdin || unit == kStdout)) {
    auto fresh = std::make_unique<Stream>();
    fresh->fd = unit == kStdin ? 0 : 1;
    fresh->name = unit == kStdin ? "stdin" : "stdout";
    s = fresh.get();
    g_streams[unit] = std::move(fresh);
  }
  return s;
}

[[noreturn]] void cannot_open(int unit, std::string_view name, std::string_view why,
                              const std::source_location& where) {
  std::string msg = "Cannot open file '";
  msg.append(name);
  msg.append("': ");
  msg.append(why);
  runtime_error(msg, where, unit);
}

bool permission_refused(int e) { return e == EACCES || e == EPERM || e == EROFS; }

}  // namespace

// ---------------------------------------------------------------- output

OutputStream::OutputStream(int unit, int fd, bool buffered, bool cut, std::size_t cap)
    : unit_(unit),
      fd_(fd),
      buffered_(buffered),
      cut_(cut),
      cap_(cap        ? cap
           : buffered ? kFileBuffer
                      : kHandOverBuffer) {
  buf_ = new char[cap_];
}

OutputStream::~OutputStream() { delete[] buf_; }

void OutputStream::hand_over() {
  if (peer_ >= 0 && len_ > 0) {
    struct pollfd p {
      peer_, POLLRDHUP, 0
    };
    while (::poll(&p, 1, 0) < 0 && errno == EINTR) {
    }
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) {
      len_ = 0;
      if (run_is_ending()) return;
      runtime_error("The run that placed this file has ended: nothing more is written", std::source_location::current(),
                    unit_);
    }
  }
  std::size_t done = 0;
  while (done < len_) {
    ssize_t n = ::write(fd_, buf_ + done, len_ - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      len_ = 0;  // what could not be written is dropped; the run ends now
      if (run_is_ending()) return;
      runtime_error(std::strerror(e), std::source_location::current(), unit_);
    }
    done += static_cast<std::size_t>(n);
  }
  written_ += len_;
  len_ = 0;
}

void OutputStream::put(std::string_view s) {
  while (!s.empty()) {
    std::size_t room = cap_ - len_;
    if (room == 0) {
      hand_over();
      room = cap_;
    }
    std::size_t n = s.size() < room ? s.size() : room;
    std::memcpy(buf_ + len_, s.data(), n);
    len_ += n;
    s.remove_prefix(n);
  }
}

void OutputStream::cut() {
  cut_ = false;
  const off_t at = static_cast<off_t>(written_ + len_);
  while (::ftruncate(fd_, at) != 0) {
    if (errno == EINTR) continue;
    if (run_is_ending()) return;
    runtime_error(std::strerror(errno), std::source_location::current(), unit_);
  }
}

OutputStream& output(int unit) {
  Stream* s = find(unit);
  if (!s->writer) s->writer = std::make_unique<OutputStream>(unit, s->fd, !hands_over_at_once(s->fd), false);
  return *s->writer;
}

void flush_stdout() { output(kStdout).flush(); }

std::string_view stream_name(int unit) {
  if (unit < 0 || unit > kMaxUnit || !g_streams[unit]) {
    if (unit == kStdin) return "stdin";
    if (unit == kStdout) return "stdout";
    return {};
  }
  return g_streams[unit]->name;
}

// ---------------------------------------------------------------- input

bool read_line(int unit, Text& line, const std::source_location& where) {
  Stream* s = find(unit);
  if (s->input_ended) return false;
  if (!s->reader) s->reader = std::make_unique<LineReader>(s->fd);
  switch (s->reader->next(line)) {
    case LineReader::Result::line: return true;
    case LineReader::Result::end: s->input_ended = true; return false;
    case LineReader::Result::error: break;
  }
  runtime_error(std::strerror(s->reader->error_number()), where, unit);
}

void watch_input(int unit, ByteWatcher* watcher) {
  Stream* s = find(unit);
  if (!s) return;
  if (!s->reader) s->reader = std::make_unique<LineReader>(s->fd);
  s->reader->watch(watcher);
}

Text read_line_required(int unit, const std::source_location& where) {
  Text line;
  if (!read_line(unit, line, where)) runtime_error("End of file", where, unit);
  return line;
}

// ---------------------------------------------------------------- open and close

namespace {

// A file kept by keep_input.
struct KeptInput {
  dev_t dev;
  ino_t ino;
  std::string what;
};

std::vector<KeptInput> g_inputs;

const KeptInput* kept_input(const struct stat& st) {
  for (const KeptInput& in : g_inputs) {
    if (in.dev == st.st_dev && in.ino == st.st_ino) return &in;
  }
  return nullptr;
}

// Refuses to write the file `st` describes when it is the file behind a
// standard stream or a kept input; `opened` is closed first when given.
void refuse_own_files(int unit, std::string_view name, const struct stat& st, const std::source_location& where,
                      int opened = -1) {
  if (!holds_own_data(st)) return;
  const bool standard = standard_stream_behind(st) >= 0;
  const KeptInput* in = standard ? nullptr : kept_input(st);
  if (!standard && !in) return;
  if (opened >= 0) ::close(opened);
  if (standard) runtime_error("File already opened in another unit", where, unit);
  cannot_open(unit, name, "Is " + in->what, where);
}

// Standard output, when it is a file that holds data of its own.
bool stdout_file(struct stat& st) { return ::fstat(1, &st) == 0 && holds_own_data(st); }

// A named pipe that is written is opened for writing only, so that the tool
// is never a reader of its own output: a reader that quits gives "Broken
// pipe" instead of a write that waits for ever. The open does not wait for
// a reader to come: with none it fails at once ("No such device or
// address"); the writes then wait for the reader as on any pipe.
int open_pipe_for_writing(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
      const int e = errno;
      ::close(fd);
      errno = e;
      return -1;
    }
  }
  return fd;
}

}  // namespace

void refuse_stdout_onto_stdin(std::string_view what, const std::source_location& where) {
  struct stat out, in;
  if (!stdout_file(out) || ::fstat(0, &in) != 0 || !same_file(out, in)) return;
  runtime_error("Standard output is " + std::string(what), where, kStdout);
}

void refuse_stdout_onto_file(std::string_view name, std::string_view what, const std::source_location& where) {
  struct stat out, st;
  if (!stdout_file(out) || ::stat(std::string(trim_right(name)).c_str(), &st) != 0 || !same_file(out, st)) return;
  std::string msg = "Standard output is '";
  msg.append(trim_right(name));
  msg += "', ";
  msg.append(what);
  runtime_error(msg, where, kStdout);
}

void open_stream(int unit, std::string_view raw_name, OpenMode mode, const std::source_location& where) {
  const std::string_view name = trim_right(raw_name);
  // Files are named relative to the working directory; a name that would
  // reach elsewhere, or that the system would read shorter, is refused.
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    cannot_open(unit, name, "File name holds a '/' or a NUL byte", where);
  }
  const std::string path(name);

  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) {
    for (int u = 0; u <= kMaxUnit; ++u) {
      const Stream* other = g_streams[u].get();
      if (other && other->is_file && other->dev == st.st_dev && other->ino == st.st_ino) {
        runtime_error("File already opened in another unit", where, unit);
      }
    }
    // Checked before the open, so that nothing is opened that must not be.
    if (mode == OpenMode::write) refuse_own_files(unit, name, st, where);
  }

  const bool fifo = exists && S_ISFIFO(st.st_mode);
  int fd;
  if (mode == OpenMode::read_only || (mode == OpenMode::read && fifo)) {
    fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  } else if (mode == OpenMode::write && fifo) {
    fd = open_pipe_for_writing(path);
  } else {
    // An input is never created: a missing one must not be left behind as
    // an empty file in the user's data folder.
    const int create = mode == OpenMode::write ? O_CREAT : 0;
    fd = ::open(path.c_str(), O_RDWR | create | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0 && permission_refused(errno)) {
      fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0 && (permission_refused(errno) || errno == ENOENT)) {
        fd = ::open(path.c_str(), O_WRONLY | create | O_NOCTTY | O_CLOEXEC, 0666);
      }
    }
  }
  if (fd >= 0 && mode == OpenMode::write && !fifo && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
    // The name became a named pipe after it was looked at.
    ::close(fd);
    fd = open_pipe_for_writing(path);
  }
  if (fd < 0) cannot_open(unit, name, std::strerror(errno), where);

  if (unit < 0 || unit > kMaxUnit || (g_streams[unit] && g_streams[unit]->fd >= 0)) {
    ::close(fd);
    runtime_error("File already opened in another unit", where, unit);
  }
  auto s = std::make_unique<Stream>();
  s->fd = fd;
  s->name = path;
  s->is_file = true;
  bool holds_data = false;
  if (::fstat(fd, &st) == 0) {
    // Checked again on the file actually opened, in case the name was
    // replaced in between; opening cuts nothing, the first write does.
    if (mode == OpenMode::write) refuse_own_files(unit, name, st, where, fd);
    s->dev = st.st_dev;
    s->ino = st.st_ino;
    holds_data = S_ISREG(st.st_mode) && st.st_size > 0;
  }
  s->writer = std::make_unique<OutputStream>(unit, fd, !hands_over_at_once(fd), holds_data);
  g_streams[unit] = std::move(s);
}

void open_stream_placed(int unit, int folder, std::string_view raw_name, std::uint64_t offset, std::uint64_t bytes,
                        bool make, int peer, const FileId* same, const std::source_location& where) {
  const std::string_view name = trim_right(raw_name);
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    cannot_open(unit, name, "File name holds a '/' or a NUL byte", where);
  }
  const std::string path(name);
  if (unit < 0 || unit > kMaxUnit || (g_streams[unit] && g_streams[unit]->fd >= 0)) {
    runtime_error("File already opened in another unit", where, unit);
  }
  struct stat st;
  if (::fstatat(folder, path.c_str(), &st, 0) == 0) refuse_own_files(unit, name, st, where);
  // Not waiting for a reader when the name is a named pipe (refused below:
  // its bytes cannot go to places).
  const int fd =
      ::openat(folder, path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (make ? O_CREAT : 0), 0666);
  if (fd < 0) cannot_open(unit, name, std::strerror(errno), where);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  auto s = std::make_unique<Stream>();
  s->fd = fd;
  s->name = path;
  s->is_file = true;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    cannot_open(unit, name, "Not a regular file", where);
  }
  refuse_own_files(unit, name, st, where, fd);
  if (same &&
      (same->dev != static_cast<std::uint64_t>(st.st_dev) || same->ino != static_cast<std::uint64_t>(st.st_ino))) {
    ::close(fd);
    cannot_open(unit, name, "File was replaced", where);
  }
  s->dev = st.st_dev;
  s->ino = st.st_ino;
  s->writer = std::make_unique<OutputStream>(unit, fd, true, false, kPlacedBuffer);
  s->writer->write_while_peer(peer);
  g_streams[unit] = std::move(s);
  if (make) {
    while (::ftruncate(fd, 0) != 0) {
      if (errno != EINTR) runtime_error(std::strerror(errno), where, unit);
    }
  }
  reserve_stream(unit, offset, bytes, where);
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) runtime_error(std::strerror(errno), where, unit);
}

void reserve_stream(int unit, std::uint64_t offset, std::uint64_t bytes, const std::source_location& where) {
  const Stream* s = find(unit);
  while (bytes > 0 && ::fallocate(s->fd, 0, static_cast<off_t>(offset), static_cast<off_t>(bytes)) != 0) {
    if (errno == EINTR) continue;
    // A file system without it takes the writes as they come.
    if (errno == EOPNOTSUPP || errno == ENOSYS) break;
    runtime_error(std::strerror(errno), where, unit);
  }
}

void keep_input(int unit, std::string_view what) {
  const Stream* s = unit >= 0 && unit <= kMaxUnit ? g_streams[unit].get() : nullptr;
  if (!s || !s->is_file) return;
  for (const KeptInput& in : g_inputs) {
    if (in.dev == s->dev && in.ino == s->ino) return;
  }
  g_inputs.push_back({s->dev, s->ino, std::string(what)});
}

namespace {

// Ends a stream: the open record of a file gets its line end, buffered
// output is written, a file is closed.
void finish(int unit, bool report, const std::source_location& where) {
  Stream* s = g_streams[unit].get();
  if (!s) return;
  if (s->writer) {
    if (s->is_file && s->writer->open_record()) {
      s->writer->put("\r\n");
    }
    s->writer->hand_over();
  }
  if (s->is_file) {
    const int fd = s->fd;
    s->fd = -1;
    if (::close(fd) != 0 && errno != EINTR && report && !run_is_ending()) {
      runtime_error(std::strerror(errno), where, unit);
    }
    g_streams[unit].reset();
  }
}

}  // namespace

void close_stream(int unit, const std::source_location& where) { finish(unit, true, where); }

void close_all_streams(bool report) {
  for (int u = 0; u <= kMaxUnit; ++u) {
    if (u != kStdout) finish(u, report, std::source_location::current());
  }
  finish(kStdout, report, std::source_location::current());
}

}  // namespace text
