// The ways a run ends. Each writes its report to standard error and then
// leaves the program's core as a RunEnd, an exception that carries the exit
// status; the program's main (through run_to_end) closes every stream and
// returns that status. Output written before the end is never lost.
//
// - normal_end: exit status 0, nothing on standard error.
// - stop: the floating-point exception note (when a flag is raised), then
//   "STOP <code>" on standard error; exit status 0.
// - runtime_error: the position line (program position, and the stream with
//   its file name where there is one), the message line, the backtrace part;
//   exit status 2.
// - os_error: "Operating system error: ..." and the message; exit status 1.
// - end_with: a companion's own end: the streams closed as at a normal end,
//   then its note on standard error; the status it gives.
//
// None of them returns to its caller. Lines on standard error end with LF;
// standard error is not buffered.
#pragma once

#include <exception>
#include <new>
#include <source_location>
#include <string_view>

namespace text {

// The exit statuses of every program of the project.
inline constexpr int kExitSuccess = 0;       // a normal end, or a stop
inline constexpr int kExitMemoryError = 1;   // memory (or another resource of the system) could not be had
inline constexpr int kExitRuntimeError = 2;  // a run-time error: input, output or use

// A run that has ended: its report is written, what is left is closing the
// streams and exiting with `status`. Only run_to_end catches it.
struct RunEnd {
  int status;
};

[[noreturn]] void normal_end();
[[noreturn]] void stop(std::string_view code);
// unit 0 means the failure involves no stream.
[[noreturn]] void runtime_error(std::string_view message,
                                const std::source_location& where = std::source_location::current(), int unit = 0);
// A run-time error report without a position line.
[[noreturn]] void runtime_error_unplaced(std::string_view message);
[[noreturn]] void os_error(std::string_view message);
// Closes every stream as a normal end does (output that cannot be written
// ends the run with its run-time error instead), writes `note` to standard
// error and ends the run with `status`.
[[noreturn]] void end_with(int status, std::string_view note);

// What a program keeps back from its streams until its run ends (the series
// lines of a chunk of gridmean-split, written when the record phase ends):
// the run's end, however it comes, ends it first, once, with every stream
// still open, before the streams are closed and before a stop or a run-time
// error is reported. `normal`: the run ends normally. A failure in `end`
// ends the run with its own report instead.
class RunCloser {
 public:
  virtual void end(bool normal) = 0;

 protected:
  ~RunCloser() = default;
};

// The run's closer, chosen once by the program's main (null: none;
// begin_run clears it).
void close_first(RunCloser* closer);

// True once the run has begun to end (write failures are then not reported).
bool run_is_ending();

// Marks the start of a run: the end of an earlier run in the same process
// (a test's or a fuzz target's) no longer silences write failures.
void begin_run();

// Closes every stream after a run-ending event (failures are no longer
// reported) and gives its exit status.
int close_at_end(const RunEnd& end);

// The memory error's report ("Operating system error: Cannot allocate
// memory", "Allocation would exceed memory limit"), written without taking
// memory; then every stream closed as after any other end. Gives status 1.
int end_out_of_memory() noexcept;
// A run-time error report holding `what`, without a position line; then
// every stream closed. Gives status 2.
int end_unexpected(const char* what) noexcept;

// Runs a program's body to its end: a body that returns ends as a normal end.
// Memory that cannot be had anywhere ends the run with the memory error, any
// other exception from the standard library with a run-time error; output
// written before is kept as at every other end. Gives the exit status, every
// stream closed.
template <typename Body>
int run_to_end(Body&& body) {
  begin_run();
  try {
    body();
    normal_end();
  } catch (const RunEnd& end) {
    return close_at_end(end);
  } catch (const std::bad_alloc&) {
    return end_out_of_memory();
  } catch (const std::exception& e) {
    return end_unexpected(e.what());
  }
}

}  // namespace text
