#include "split/reaper.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "split/fail.hpp"

namespace split {

namespace {

// The reaper's whole life, after the fork: only calls that are safe there.
[[noreturn]] void reap(int from) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(s, &ignore, nullptr);
  static pid_t groups[Reaper::kMaxGroups];
  std::size_t n = 0;
  pid_t v;
  for (;;) {
    const ssize_t r = ::read(from, &v, sizeof v);
    if (r < 0 && errno == EINTR) continue;
    if (r != static_cast<ssize_t>(sizeof v)) break;
    if (v > 0 && n < Reaper::kMaxGroups) {
      groups[n++] = v;
    } else if (v < 0) {
      for (std::size_t i = 0; i < n; ++i) {
        if (groups[i] == -v) {
          groups[i] = groups[--n];
          break;
        }
      }
    } else if (v == 0) {
      ::_exit(0);  // this program's orderly end: every group has ended
    }
  }
  for (std::size_t i = 0; i < n; ++i) ::kill(-groups[i], SIGKILL);
  ::_exit(0);
}

}  // namespace

Reaper::Reaper() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) die_errno("cannot make a pipe for the chunks' reaper");
  Fd read_end(p[0]);
  pipe_ = Fd(p[1]);
  sigset_t all, old;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &old);
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only the reading end: the pipe ends when this program's copy closes,
    // and no other descriptor of this program (a lock, standard output)
    // is held beyond its end.
    const unsigned keep = static_cast<unsigned>(read_end.get());
    if (keep > 0) ::close_range(0, keep - 1, 0);
    ::close_range(keep + 1, ~0u, 0);
    // Out of the terminal's group, so that ^C reaches this program alone.
    ::setpgid(0, 0);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    reap(read_end.get());
  }
  const int e = errno;
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  if (pid_ < 0) {
    errno = e;
    die_errno("cannot start the chunks' reaper");
  }
}

Reaper::~Reaper() {
  tell(0);
  pipe_.reset();
  int status;
  while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

void Reaper::tell(pid_t value) {
  // Four bytes into a pipe: written whole or not at all.
  while (pipe_.valid() && ::write(pipe_.get(), &value, sizeof value) < 0 && errno == EINTR) {
  }
}

void Reaper::started(pid_t group) { tell(group); }
void Reaper::ended(pid_t group) { tell(-group); }

}  // namespace split
