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
// - A small reserve of memory is taken. Throwing an exception needs memory
//   too, and where the system's emergency store for exceptions could not be
//   had either (an address-space limit just above what the program needs to
//   start), a failed allocation would end in an abort instead of the memory
//   error. The first allocation that fails hands the reserve back and ends
//   the run with std::bad_alloc, thrown from that memory; every end of a run
//   hands it back before its exception is thrown. Where not even the
//   reserve can be had, the program ends at once with the memory error's
//   report and status 1, before it has opened anything.
//
// Header-only, so that gridmean-sample, which links nothing of the text
// layer, can use it too.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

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

// Enough for the exception objects of a run's end, many times over.
inline constexpr std::size_t kMemoryReserve = std::size_t{64} * 1024;
inline void* g_memory_reserve = nullptr;

inline void write_to_stderr(std::string_view s) noexcept {
  while (!s.empty()) {
    const ssize_t n = ::write(2, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report to
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

[[noreturn]] inline void memory_exhausted() {
  std::set_new_handler(nullptr);
  std::free(g_memory_reserve);
  g_memory_reserve = nullptr;
  throw std::bad_alloc();
}

}  // namespace process_start_detail

// The memory error's report, written without taking memory: status 1 follows.
inline void write_memory_report() noexcept {
  using process_start_detail::write_to_stderr;
  write_to_stderr("Operating system error: ");
  write_to_stderr(std::strerror(ENOMEM));
  write_to_stderr("\nAllocation would exceed memory limit\n\nError termination. Backtrace:\n#0  main\n");
}

// Hands the memory reserve back, so that the exception that ends a run can
// be thrown whatever memory is left.
inline void release_memory_reserve() noexcept {
  std::free(process_start_detail::g_memory_reserve);
  process_start_detail::g_memory_reserve = nullptr;
}

inline void start_process() {
  (void)std::signal(SIGPIPE, SIG_IGN);  // fails only for a signal that does not exist
  (void)std::signal(SIGXFSZ, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    if (process_start_detail::descriptor_closed(fd) && !process_start_detail::take_descriptor(fd)) {
      // Nothing can be made safe to write to: end before anything is opened.
      std::_Exit(2);
    }
  }
  process_start_detail::g_memory_reserve = std::malloc(process_start_detail::kMemoryReserve);
  if (!process_start_detail::g_memory_reserve) {
    write_memory_report();
    std::_Exit(1);
  }
  std::set_new_handler(process_start_detail::memory_exhausted);
}

}  // namespace text
