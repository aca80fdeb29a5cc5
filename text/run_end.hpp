// The ways a run ends. Each closes every stream first, so no written output
// is lost.
//
// - normal_end: exit status 0, nothing on standard error.
// - stop: the floating-point exception note (when a flag is raised), then
//   "STOP <code>" on standard error; exit status 0.
// - runtime_error: the position line (program position, and the stream with
//   its file name where there is one), the message line, the backtrace part;
//   exit status 2.
// - os_error: "Operating system error: ..." and the message; exit status 1.
//
// Lines on standard error end with LF; standard error is not buffered.
#pragma once

#include <source_location>
#include <string_view>

namespace text {

[[noreturn]] void normal_end();
[[noreturn]] void stop(std::string_view code);
// unit 0 means the failure involves no stream.
[[noreturn]] void runtime_error(std::string_view message,
                                const std::source_location& where = std::source_location::current(),
                                int unit = 0);
// A run-time error report without a position line.
[[noreturn]] void runtime_error_unplaced(std::string_view message);
[[noreturn]] void os_error(std::string_view message);

// True once the run has begun to end (write failures are then not reported).
bool run_is_ending();

}  // namespace text
