#include "split/fail.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "text/run_end.hpp"

namespace split {

namespace {

// The entries in the order they were taken.
std::vector<Cleanup*>& stack() {
  static std::vector<Cleanup*> entries;
  return entries;
}

int g_spare[3] = {-1, -1, -1};
bool g_progress_shown = false;

}  // namespace

void reserve_descriptors() {
  for (int& fd : g_spare) fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void progress_shown(bool shown) { g_progress_shown = shown; }

void say(std::string_view message) {
  std::string line = g_progress_shown ? "\r\033[K" : "";
  g_progress_shown = false;
  line += kProgram;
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
  // An allocation that fails in the clean-up throws; the run ends all the same.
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
    // Whatever the clean-up could not do stays for the next run to name.
  }
  std::exit(text::kExitMemoryError);
}

Cleanup::Cleanup(std::function<void()> undo) : undo_(std::move(undo)) { stack().push_back(this); }

Cleanup::~Cleanup() { run(); }

void Cleanup::dismiss() {
  if (!on_stack_) return;
  on_stack_ = false;
  auto& s = stack();
  s.erase(std::remove(s.begin(), s.end(), this), s.end());
}

void Cleanup::run() {
  if (!on_stack_) return;
  dismiss();
  // A failure inside it ends the program through run_cleanup, which no
  // longer finds this entry.
  std::function<void()> undo = std::move(undo_);
  if (undo) undo();
}

void run_cleanup() {
  for (int& fd : g_spare) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  while (!stack().empty()) stack().back()->run();
}

std::string reason(int error) { return std::strerror(error); }

}  // namespace split
