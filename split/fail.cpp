#include "split/fail.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "text/run_end.hpp"

namespace split {

namespace {

std::function<void()> g_cleanup;

}  // namespace

void say(std::string_view message) {
  std::string line(kProgram);
  line += ": ";
  line += message;
  line += '\n';
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(2, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void die(std::string_view message) {
  say(message);
  run_cleanup();
  std::exit(text::kExitRuntimeError);
}

void die_errno(std::string_view message) {
  const int error = errno;
  die(std::string(message) + ": " + reason(error));
}

void out_of_memory() {
  // An allocation that fails in the cleanup throws; the run ends all the same.
  std::set_new_handler(nullptr);
  static constexpr std::string_view kLine = "gridmean-split: out of memory: Cannot allocate memory\n";
  for (std::size_t done = 0; done < kLine.size();) {
    const ssize_t n = ::write(2, kLine.data() + done, kLine.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  try {
    run_cleanup();
  } catch (...) {
    // Whatever the cleanup could not do stays for the next run to name.
  }
  std::exit(text::kExitMemoryError);
}

void set_cleanup(std::function<void()> cleanup) { g_cleanup = std::move(cleanup); }

void run_cleanup() {
  // Once: a failure inside the cleanup does not run it again.
  std::function<void()> cleanup = std::move(g_cleanup);
  g_cleanup = nullptr;
  if (cleanup) cleanup();
}

std::string reason(int error) { return std::strerror(error); }

}  // namespace split
