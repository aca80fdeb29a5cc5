#include "split/fail.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

void set_cleanup(std::function<void()> cleanup) { g_cleanup = std::move(cleanup); }

void run_cleanup() {
  // Once: a failure inside the cleanup does not run it again.
  std::function<void()> cleanup = std::move(g_cleanup);
  g_cleanup = nullptr;
  if (cleanup) cleanup();
}

std::string reason(int error) { return std::strerror(error); }

}  // namespace split
