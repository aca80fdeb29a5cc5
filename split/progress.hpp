// The progress line of a run: when standard error is a terminal, one line
// that is rewritten in place (chunks done of all; on this machine also
// records per second and time left), and cleared before anything else is
// written there (say() clears it too). Nothing of it is written when standard error is a file or
// a pipe, and nothing ever goes into an output.
#pragma once

#include <chrono>
#include <cstdint>

namespace split {

class Progress {
 public:
  // `bytes`: the table's bytes that the chunks are to read (0: unknown, as
  // on Slurm; then neither the rate nor the time left is shown).
  Progress(std::uint64_t chunks, std::uint64_t bytes);
  // Redraws the line at most twice a second.
  void update(std::uint64_t done, std::uint64_t fed_bytes, std::uint64_t fed_lines);
  // Removes the line.
  void clear();

 private:
  bool on_;
  bool shown_ = false;
  std::uint64_t chunks_, bytes_;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace split
