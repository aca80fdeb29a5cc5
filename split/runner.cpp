#include "split/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string_view>

#include "split/fail.hpp"
#include "split/signals.hpp"

namespace split {

struct ChunkRunner::Proc {
  std::uint64_t number = 0;
  pid_t pid = -1;
  int wait_status = 0;
  Fd in;    // the writing end of its standard input
  Fd in_r;  // its reading end, kept to see what was left unread
  Fd err;   // the reading end of its standard error
  std::string err_text;
  Fd place;                // this side of its socket, when it writes its series lines in place
  std::string place_text;  // what it said there, up to its next line end
  // What is left to feed: the header, then the range.
  Range parts[2]{};
  // Index into parts: 0 is the header, 1 the range, and 2 means both are fed.
  int part = 0;
  std::vector<char> buf;
  // The bytes from buf_at up to buf_len are read but not yet written; when the two are equal the
  // buffer is used up.
  std::size_t buf_at = 0, buf_len = 0;
  int feed_error = 0;  // errno of a failed read; -1 when the table ended early
};

namespace {

// Goes straight to write, without stdio buffers, because the forked child uses it before exec. A
// failed write is dropped, as there is nowhere left to report it.
void write_message(int fd, const char* a, const char* b, const char* c) {
  for (const char* s : {a, b, c}) {
    std::size_t n = std::strlen(s);
    while (n > 0) {
      const ssize_t w = ::write(fd, s, n);
      if (w <= 0) return;
      s += w;
      n -= static_cast<std::size_t>(w);
    }
  }
}

// sigdescr_np returns null for a number it has no text for; the result is then the word "signal"
// and the number.
std::string signal_name(int signal) {
  const char* d = ::sigdescr_np(signal);
  return d ? d : "signal " + std::to_string(signal);
}

void sleep_ms(int ms) {
  struct timespec t {
    0, static_cast<long>(ms) * 1000000L
  };
  ::nanosleep(&t, nullptr);
}

}  // namespace

ChunkRunner::ChunkRunner(ChunkTable& table, int table_fd, std::string gridmean)
    : table_(table), table_fd_(table_fd), gridmean_(std::move(gridmean)), self_(::getpid()) {}

// Chunks are numbered from 1, so "above 0" takes in all that still run.
ChunkRunner::~ChunkRunner() { stop_after(0); }

void ChunkRunner::place_series(std::string folder, std::function<void(std::uint64_t, std::string_view)> heard) {
  place_folder_ = std::move(folder);
  heard_ = std::move(heard);
}

void ChunkRunner::tell(std::uint64_t number, std::string_view text) {
  for (Proc* c : procs_) {
    if (c->number != number || !c->place.valid()) continue;
    // A few bytes into an empty socket: they fit at once.
    while (!text.empty()) {
      const ssize_t w = ::send(c->place.get(), text.data(), text.size(), MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;  // it has gone: its end is reported as it is
      text.remove_prefix(static_cast<std::size_t>(w));
    }
  }
}

void ChunkRunner::hear(Proc& c) {
  char buf[4096];
  while (c.place.valid()) {
    const ssize_t n = ::recv(c.place.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      c.place.reset();
      return;
    }
    c.place_text.append(buf, static_cast<std::size_t>(n));
    std::size_t from = 0;
    for (std::size_t nl; (nl = c.place_text.find('\n', from)) != std::string::npos; from = nl + 1) {
      heard_(c.number, std::string_view(c.place_text).substr(from, nl - from));
    }
    c.place_text.erase(0, from);
    // No line of the exchange is this long: a chunk that says more is cut off.
    if (c.place_text.size() > 65536) c.place.reset();
  }
}

void ChunkRunner::start(std::uint64_t number) {
  Chunk& chunk = table_.at(number);
  Fd place_mine, place_theirs;
  if (!place_folder_.empty()) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) die_errno("cannot make a socket for a chunk");
    place_mine = Fd(sv[0]);
    place_theirs = Fd(sv[1]);
  }
  int in[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) die_errno("cannot make a pipe for a chunk");
  Fd in_r(in[0]), in_w(in[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) die_errno("cannot make a pipe for a chunk");
  Fd err_r(err[0]), err_w(err[1]);
  // A larger pipe lets gridmean read in large blocks (best effort).
  ::fcntl(in_w.get(), F_SETPIPE_SZ, 1 << 20);
  Fd out(::open(chunk.summary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
  if (!out.valid()) die_errno("cannot make " + chunk.summary);

  // Everything the child needs is made before the fork.
  const char* program = gridmean_.c_str();
  const char* dir = chunk.folder.c_str();
  char* const argv[] = {const_cast<char*>(program), nullptr};
  // The environment, with the chunk's place for its series lines (on
  // descriptor 3) when it writes them in place.
  std::vector<std::string> env_text;
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("GRIDMEAN_PLACE_SERIES=")) envp.push_back(*e);
  }
  if (place_theirs.valid()) {
    env_text.push_back("GRIDMEAN_PLACE_SERIES=3 " + place_folder_ + (number == 1 ? " first" : " later"));
    envp.push_back(env_text.back().data());
  }
  envp.push_back(nullptr);
  sigset_t all, old;
  sigfillset(&all);
  // No interrupt handler runs in the child between fork and exec.
  ::sigprocmask(SIG_BLOCK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != self_) ::_exit(2);  // the program is gone already
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &dfl, nullptr);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    // The lock out of the way of descriptors 0..4 first.
    const int lock = lock_fd_ >= 0 ? ::fcntl(lock_fd_, F_DUPFD_CLOEXEC, 10) : -1;
    if (lock_fd_ >= 0 && lock < 0) ::_exit(2);
    if (::dup2(in_r.get(), 0) < 0 || ::dup2(out.get(), 1) < 0 || ::dup2(err_w.get(), 2) < 0) ::_exit(2);
    // The socket as descriptor 3, kept across exec (dup2 onto itself would
    // keep close-on-exec).
    if (place_theirs.valid()) {
      if (place_theirs.get() == 3 ? ::fcntl(3, F_SETFD, 0) != 0 : ::dup2(place_theirs.get(), 3) < 0) ::_exit(2);
    }
    if (lock >= 0 && ::dup2(lock, 4) < 0) ::_exit(2);
    if (::chdir(dir) != 0) {
      write_message(2, "gridmean-split: cannot enter the chunk folder: ", std::strerror(errno), "\n");
      ::_exit(2);
    }
    ::execve(program, argv, envp.data());
    write_message(2, "gridmean-split: cannot run gridmean: ", std::strerror(errno), "\n");
    ::_exit(2);
  }
  const int fork_error = errno;
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) {
    errno = fork_error;
    die_errno("cannot start chunk " + std::to_string(number));
  }
  ::setpgid(pid, pid);
  reaper_.started(pid);

  chunk.phase = Phase::running;
  ++chunk.attempts;
  chunk.fed = chunk.read = chunk.lines = 0;
  chunk.status = 0;
  chunk.err.clear();

  auto* p = new Proc;
  p->number = number;
  p->pid = pid;
  p->in = std::move(in_w);
  p->in_r = std::move(in_r);
  p->err = std::move(err_r);
  p->place = std::move(place_mine);
  ::fcntl(p->in.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(p->err.get(), F_SETFL, O_NONBLOCK);
  p->parts[0] = {0, table_.header};
  p->parts[1] = chunk.range;
  p->buf.resize(1 << 20);
  procs_.push_back(p);
}

void ChunkRunner::feed(Proc& c) {
  while (c.in.valid()) {
    if (c.buf_at == c.buf_len) {
      while (c.part < 2 && c.parts[c.part].start >= c.parts[c.part].end) ++c.part;
      if (c.part == 2) {
        c.in.reset();  // all fed: gridmean sees the end of its input
        return;
      }
      Range& r = c.parts[c.part];
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(c.buf.size(), r.end - r.start));
      const ssize_t n = ::pread(table_fd_, c.buf.data(), want, static_cast<off_t>(r.start));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        c.feed_error = n < 0 ? errno : -1;
        c.in.reset();
        return;
      }
      r.start += static_cast<std::uint64_t>(n);
      table_.at(c.number).lines += static_cast<std::uint64_t>(std::count(c.buf.data(), c.buf.data() + n, '\n'));
      c.buf_at = 0;
      c.buf_len = static_cast<std::size_t>(n);
    }
    const ssize_t w = ::write(c.in.get(), c.buf.data() + c.buf_at, c.buf_len - c.buf_at);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) return;
    if (w <= 0) {
      c.in.reset();
      return;
    }
    c.buf_at += static_cast<std::size_t>(w);
    table_.at(c.number).fed += static_cast<std::uint64_t>(w);
  }
}

void ChunkRunner::read_err(Proc& c) {
  char buf[8192];
  while (c.err.valid()) {
    const ssize_t n = ::read(c.err.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      c.err.reset();
      return;
    }
    c.err_text.append(buf, static_cast<std::size_t>(n));
  }
}

void ChunkRunner::pump(int timeout_ms, const std::function<void(std::uint64_t)>& ended) {
  std::vector<struct pollfd> fds;
  fds.push_back({interrupt_fd(), POLLIN, 0});
  fds.push_back({child_fd(), POLLIN, 0});
  for (Proc* c : procs_) {
    if (c->in.valid()) fds.push_back({c->in.get(), POLLOUT, 0});
    if (c->err.valid()) fds.push_back({c->err.get(), POLLIN, 0});
    if (c->place.valid()) fds.push_back({c->place.get(), POLLIN, 0});
  }
  // An ended process wakes the poll (SIGCHLD); the 50 ms bound is a
  // safety net.
  const int r = ::poll(fds.data(), fds.size(), std::min(timeout_ms, 50));
  if (r < 0 && errno != EINTR) die_errno("cannot wait for the chunks");
  if (interrupt_noted() != 0) return;
  drain_children();
  for (std::size_t i = 0; i < procs_.size(); ++i) {
    Proc* c = procs_[i];
    feed(*c);
    read_err(*c);
    hear(*c);
  }
  for (std::size_t i = 0; i < procs_.size();) {
    Proc* c = procs_[i];
    const pid_t w = ::waitpid(c->pid, &c->wait_status, WNOHANG);
    if (w != c->pid) {
      ++i;
      continue;
    }
    // Everything it wrote is in the pipe now.
    read_err(*c);
    hear(*c);
    Chunk& chunk = table_.at(c->number);
    int left = 0;
    if (::ioctl(c->in_r.get(), FIONREAD, &left) != 0) left = 0;
    chunk.read = chunk.fed - std::min<std::uint64_t>(chunk.fed, static_cast<std::uint64_t>(std::max(left, 0)));
    chunk.err = std::move(c->err_text);
    if (WIFEXITED(c->wait_status)) {
      chunk.status = WEXITSTATUS(c->wait_status);
    } else {
      chunk.status = 2;
      chunk.err += "gridmean-split: gridmean of chunk " + std::to_string(c->number) + " was ended by " +
                   signal_name(WTERMSIG(c->wait_status)) + "\n";
    }
    if (c->feed_error != 0 && chunk.normal()) {
      chunk.status = 2;
      chunk.err = "gridmean-split: cannot read chunk " + std::to_string(c->number) + " of the record table: " +
                  (c->feed_error < 0 ? std::string("the table ended before the chunk's end (it was cut while it ran)")
                                     : reason(c->feed_error)) +
                  "\n";
    }
    // What is left of its group (processes a -g program left behind).
    ::kill(-c->pid, SIGKILL);
    reaper_.ended(c->pid);
    const std::uint64_t number = c->number;
    delete c;
    procs_.erase(procs_.begin() + static_cast<std::ptrdiff_t>(i));
    chunk_ended(table_, number);
    ended(number);
  }
}

void ChunkRunner::stop_after(std::uint64_t number) {
  std::vector<Proc*> keep, stop;
  for (Proc* c : procs_) (c->number > number ? stop : keep).push_back(c);
  procs_ = keep;
  for (Proc* c : stop) {
    c->in.reset();
    c->in_r.reset();
    c->err.reset();
    c->place.reset();
    ::kill(-c->pid, SIGTERM);
    table_.at(c->number).phase = Phase::waiting;
  }
  // Up to 5 s to end on SIGTERM, then SIGKILL.
  for (int round = 0; round < 200 && !stop.empty(); ++round) {
    if (round == 100) {
      for (Proc* c : stop) ::kill(-c->pid, SIGKILL);
    }
    for (std::size_t i = 0; i < stop.size();) {
      int status;
      const pid_t w = ::waitpid(stop[i]->pid, &status, WNOHANG);
      if (w == stop[i]->pid || (w < 0 && errno == ECHILD)) {
        ::kill(-stop[i]->pid, SIGKILL);  // what is left of its group
        reaper_.ended(stop[i]->pid);
        delete stop[i];
        stop.erase(stop.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    if (!stop.empty()) sleep_ms(50);
  }
}

}  // namespace split
