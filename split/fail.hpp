// How gridmean-split reports its own failures: one line on standard error
// beginning with the program's name, then the run is cleaned up (chunks
// stopped, a temporary work folder removed, locks released) and the program
// ends with the run-time error's status.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace split {

inline constexpr std::string_view kProgram = "gridmean-split";

// Writes "gridmean-split: MESSAGE" and a line feed to standard error.
void say(std::string_view message);

// Says `message`, runs the cleanup, and exits with status 2.
[[noreturn]] void die(std::string_view message);

// "MESSAGE: <the system's reason for errno>".
[[noreturn]] void die_errno(std::string_view message);

// Installed as the new handler: memory that cannot be had (ulimit -v) ends
// the run where it is asked for, while the run's cleanup can still run: one
// fixed line on standard error, written without taking memory ("gridmean-
// split: out of memory: Cannot allocate memory"), the cleanup, and the
// memory error's status (1).
[[noreturn]] void out_of_memory();

// What die and an interrupt do before the program ends (set once the run
// has something to clean up).
void set_cleanup(std::function<void()> cleanup);
void run_cleanup();

// The system's text for an error number.
std::string reason(int error);

}  // namespace split
