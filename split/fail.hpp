// How gridmean-split reports its own failures: one line on standard error
// beginning with the program's name, then the run is cleaned up and the
// program ends with the run-time error's status.
//
// The clean-up is a stack of scoped entries, one pushed as each resource is
// taken (a lock, the work folder, the chunks' processes, submitted jobs):
// an entry runs when its scope ends, or, when the program ends early (a
// failure, an interrupt, memory that cannot be had), the entries still on
// the stack run, the latest first. No mode replaces another's entries.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace split {

inline constexpr std::string_view kProgram = "gridmean-split";

// Writes "gridmean-split: MESSAGE" and a line feed to standard error, on a
// line of its own: a progress line shown there is cleared first.
void say(std::string_view message);

// Whether a line that is rewritten in place (the progress line) stands on
// standard error now.
void progress_shown(bool shown);

// Says `message`, runs the clean-up, and exits with status 2.
[[noreturn]] void die(std::string_view message);

// "MESSAGE: <the system's reason for errno>".
[[noreturn]] void die_errno(std::string_view message);

// Installed as the new handler: memory that cannot be had (ulimit -v) ends
// the run where it is asked for, while the clean-up can still run: one
// fixed line on standard error, written without taking memory ("gridmean-
// split: out of memory: Cannot allocate memory"), the clean-up, and the
// memory error's status (1).
[[noreturn]] void out_of_memory();

// One entry of the clean-up stack: `undo` runs once, when the entry goes
// out of scope or when the program ends early, whichever comes first;
// dismiss() drops it unrun (the resource was handed on).
class Cleanup {
 public:
  explicit Cleanup(std::function<void()> undo);
  ~Cleanup();
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;
  void dismiss();
  // Runs it now.
  void run();

 private:
  std::function<void()> undo_;
  bool on_stack_ = true;
};

// Runs every entry still on the stack, the latest first (the program is
// ending early). The descriptors reserved at the start are let go first, so
// that a run that ran out of descriptors can still remove its folders.
void run_cleanup();

// Keeps a few descriptors for the clean-up (called once at the start).
void reserve_descriptors();

// The system's text for an error number.
std::string reason(int error);

}  // namespace split
