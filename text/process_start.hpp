// What each of the project's programs does first, before it opens anything.
//
// - SIGPIPE and SIGXFSZ are ignored: a reader that went away, or a file that
//   reaches the size limit a batch scheduler set (ulimit -f), shows as a
//   write that fails ("Broken pipe", "File too large"), which the program
//   reports; it is never a silent death that loses the last buffered block.
// - Descriptors 0, 1 and 2 are made sure to be taken. The system hands a new
//   file the lowest free descriptor, so with standard input closed (<&-) the
//   first file the program opened would be read as standard input, and with
//   standard error closed (2>&-) an error report would land in the middle of
//   one of its files. A closed standard descriptor is therefore given
//   /dev/null opened the wrong way round (write-only for standard input,
//   read-only for standard output and error): every read or write on it fails
//   with "Bad file descriptor", as on a stream that cannot be used at all.
//
// Header-only, so that gridmean-sample, which links nothing of the text
// layer, can use it too.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace text {

namespace process_start_detail {

inline bool descriptor_closed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Puts a descriptor that fails every use of standard descriptor `fd` there.
inline bool take_descriptor(int fd) {
  int got = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
  if (got < 0) {
    // No /dev/null (a bare chroot): the wrong end of a pipe fails alike.
    int ends[2];
    if (::pipe(ends) != 0) return false;
    got = fd == 0 ? ends[1] : ends[0];
    ::close(fd == 0 ? ends[0] : ends[1]);
  }
  if (got == fd) return true;
  // A lower descriptor was free too; that one is taken on its own turn.
  const bool placed = ::dup2(got, fd) == fd;
  ::close(got);
  return placed;
}

}  // namespace process_start_detail

inline void start_process() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    if (process_start_detail::descriptor_closed(fd) && !process_start_detail::take_descriptor(fd)) {
      // Nothing can be made safe to write to: end before anything is opened.
      std::_Exit(2);
    }
  }
}

}  // namespace text
