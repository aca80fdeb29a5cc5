/*
 * Draws a status line on standard error, each time returning to its start and erasing what a
 * longer earlier text left behind. shown_ records whether a line was written, so that clear()
 * erases only then.
 */
#include "split/progress.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "split/fail.hpp"
#include "split/files.hpp"

namespace split {

Progress::Progress(std::uint64_t chunks, std::uint64_t bytes)
    : on_(::isatty(2) == 1), chunks_(chunks), bytes_(bytes), start_(std::chrono::steady_clock::now()), last_(start_) {}

void Progress::update(std::uint64_t done, std::uint64_t fed_bytes, std::uint64_t fed_lines) {
  if (!on_) return;
  const auto now = std::chrono::steady_clock::now();
  // last_ begins as the start time, so a run shorter than half a second draws nothing.
  if (now - last_ < std::chrono::milliseconds(500)) return;
  last_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  char line[160];
  int n = std::snprintf(line, sizeof line, "\rgridmean-split: %llu of %llu chunks done",
                        static_cast<unsigned long long>(done), static_cast<unsigned long long>(chunks_));
  // The records' rate where they are counted (a run here; not on Slurm).
  if (fed_lines > 0 && n > 0 && static_cast<std::size_t>(n) < sizeof line) {
    n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), ", %.0f records/s",
                       seconds > 0 ? static_cast<double>(fed_lines) / seconds : 0.0);
  }
  // These bounds prevent a division by zero and an unsigned wrap below. With 25 of 100 bytes fed
  // after 10 s, the estimate is 10 * 75 / 25 = 30 s.
  if (fed_bytes > 0 && fed_bytes < bytes_ && n > 0 && static_cast<std::size_t>(n) < sizeof line) {
    const double left = seconds * static_cast<double>(bytes_ - fed_bytes) / static_cast<double>(fed_bytes);
    n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), ", about %.0f s left", left);
  }
  // snprintf returns the length it wanted, which may exceed the buffer; at most 159 characters are
  // taken.
  std::string text(line, static_cast<std::size_t>(n > 0 ? std::min<int>(n, sizeof line - 1) : 0));
  text += "\033[K";
  shown_ = write_all(2, text);
  progress_shown(shown_);
}

void Progress::clear() {
  if (shown_) write_all(2, "\r\033[K");
  shown_ = false;
  progress_shown(false);
}

}  // namespace split
