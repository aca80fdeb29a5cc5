#include "text/run_end.hpp"

#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <cstring>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "text/process_start.hpp"
#include "text/streams.hpp"

namespace text {

namespace {

bool g_ending = false;
RunCloser* g_closer = nullptr;

// The run's closer ended, once, with the streams still open; its own
// failures end the run as any other.
void close_closer(bool normal) {
  if (g_ending || !g_closer) return;
  RunCloser* closer = g_closer;
  g_closer = nullptr;
  closer->end(normal);
}

void to_stderr(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(2, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report to
    }
    // A write may take only part of the text: if 4 of 10 bytes go out, the loop sends the other 6.
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Leaves the core: the caller's main closes the streams. The exception is
// thrown from the memory reserve where no other memory is left.
[[noreturn]] void end_run(int status) {
  release_memory_reserve();
  throw RunEnd{status};
}

// The program position: the source file below the project folder, and the line.
std::string position(const std::source_location& where) {
  std::string_view file = where.file_name();
  std::size_t cut = file.rfind('/');
  // Keeps the last folder and the name: "/src/text/a.cpp" gives "text/a.cpp". With cut at 0, cut -
  // 1 would wrap round and search from the end.
  if (cut != std::string_view::npos && cut > 0) {
    std::size_t before = file.rfind('/', cut - 1);
    file.remove_prefix(before == std::string_view::npos ? 0 : before + 1);
  }
  std::string s = "At line ";
  s += std::to_string(where.line());
  s += " of file ";
  s.append(file);
  return s;
}

void backtrace(const std::source_location* where) {
  to_stderr("\nError termination. Backtrace:\n");
  if (where) {
    std::string line = "#0  ";
    line += where->function_name();
    line += '\n';
    to_stderr(line);
  }
  to_stderr(where ? "#1  main\n" : "#0  main\n");
}

// Floating-point exception flags raised so far, in the order they are named.
void floating_point_note() {
  const bool invalid = std::fetestexcept(FE_INVALID);
  const bool divide = std::fetestexcept(FE_DIVBYZERO);
  const bool overflow = std::fetestexcept(FE_OVERFLOW);
  const bool underflow = std::fetestexcept(FE_UNDERFLOW);
  bool denormal = false;
#if defined(__x86_64__) || defined(__i386__)
  // Standard C++ has no flag macro for denormals, so the SSE status register is read; on other
  // processors the note leaves them out.
  denormal = (_mm_getcsr() & 0x0002u) != 0;
#endif
  if (!(invalid || divide || overflow || underflow || denormal)) return;
  std::string note = "Note: The following floating-point exceptions are signalling:";
  if (invalid) note += " IEEE_INVALID_FLAG";
  if (divide) note += " IEEE_DIVIDE_BY_ZERO";
  if (overflow) note += " IEEE_OVERFLOW_FLAG";
  if (underflow) note += " IEEE_UNDERFLOW_FLAG";
  if (denormal) note += " IEEE_DENORMAL";
  note += '\n';
  to_stderr(note);
}

}  // namespace

bool run_is_ending() { return g_ending; }

void begin_run() {
  g_ending = false;
  g_closer = nullptr;
}

void close_first(RunCloser* closer) { g_closer = closer; }

int close_at_end(const RunEnd& end) {
  g_ending = true;
  // After an orderly end this second pass finds file streams gone and buffers empty; after an
  // error it does the real closing.
  close_all_streams(false);
  return end.status;
}

void normal_end() {
  close_closer(true);
  if (!g_ending) {
    // Output that cannot be written at the end is an error, not a normal end.
    close_all_streams(true);
    g_ending = true;
  }
  end_run(kExitSuccess);
}

void stop(std::string_view code) {
  close_closer(false);
  // Everything written so far is handed over before the stop is announced.
  close_all_streams(true);
  g_ending = true;
  floating_point_note();
  std::string line = "STOP ";
  line.append(code);
  line += '\n';
  to_stderr(line);
  end_run(kExitSuccess);
}

void runtime_error(std::string_view message, const std::source_location& where, int unit) {
  close_closer(false);
  const bool first = !g_ending;
  g_ending = true;
  std::string report = position(where);
  if (unit != 0) {
    report += " (unit = ";
    report += std::to_string(unit);
    std::string_view name = stream_name(unit);
    if (!name.empty()) {
      report += ", file = '";
      report.append(name);
      report += "'";
    }
    report += ")";
  }
  report += "\nRuntime error: ";
  report.append(message);
  report += '\n';
  to_stderr(report);
  backtrace(first ? &where : nullptr);
  end_run(kExitRuntimeError);
}

namespace {

// Written piece by piece: the report must not need memory.
void unplaced_report(std::string_view message) {
  g_ending = true;
  to_stderr("Runtime error: ");
  to_stderr(message);
  to_stderr("\n");
  backtrace(nullptr);
}

void memory_report() {
  g_ending = true;
  write_memory_report();
}

}  // namespace

void runtime_error_unplaced(std::string_view message) {
  close_closer(false);
  unplaced_report(message);
  end_run(kExitRuntimeError);
}

int end_out_of_memory() noexcept {
  memory_report();
  // The report has set g_ending, so failed writes return here instead of throwing, which would
  // terminate the process in a noexcept function.
  close_all_streams(false);
  return kExitMemoryError;
}

int end_unexpected(const char* what) noexcept {
  unplaced_report(what);
  close_all_streams(false);
  return kExitRuntimeError;
}

void end_with(int status, std::string_view note) {
  close_closer(true);
  if (!g_ending) {
    close_all_streams(true);
    g_ending = true;
  }
  to_stderr(note);
  end_run(status);
}

void os_error(std::string_view message) {
  // Saved first, since building the report may change errno; call this directly after the failed
  // operation.
  const int e = errno;
  g_ending = true;
  std::string report = "Operating system error: ";
  report += std::strerror(e);
  report += '\n';
  report.append(message);
  report += '\n';
  to_stderr(report);
  backtrace(nullptr);
  end_run(kExitMemoryError);
}

}  // namespace text
