// How a run ends, in process, run after run as a test or a fuzz target runs
// the tool: the end of one run never silences the next one's write failures,
// and an exception of the standard library ends a run with its report.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "text/run_end.hpp"
#include "text/streams.hpp"

namespace {

struct Case {
  const char* label;
  std::function<void()> first_run;  // how the first run ends
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class RunAfterRun : public testing::TestWithParam<Case> {};

// In a child: standard output is /dev/full; after the first run, a second run
// writes a line that cannot be written. Its status is the exit status.
[[noreturn]] void two_runs(const std::function<void()>& first_run) {
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0 || ::dup2(full, 1) != 1) std::_Exit(99);
  text::run_to_end(first_run);
  std::_Exit(text::run_to_end([] { text::output(text::kStdout).put("a line\n"); }));
}

TEST_P(RunAfterRun, WriteFailureOfTheNextRunIsReported) {
  EXPECT_EXIT(two_runs(GetParam().first_run), testing::ExitedWithCode(text::kExitRuntimeError),
              "Runtime error: No space left on device");
}

INSTANTIATE_TEST_SUITE_P(Cases, RunAfterRun,
                         testing::Values(Case{"Returns", [] {}}, Case{"NormalEnd", [] { text::normal_end(); }},
                                         Case{"Stop", [] { text::stop("x"); }},
                                         Case{"RuntimeError", [] { text::runtime_error_unplaced("first"); }},
                                         Case{"OutOfMemory", [] { throw std::bad_alloc(); }},
                                         Case{"OtherException", [] { throw std::length_error("too long"); }}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

// Exceptions of the standard library end the run with a report and keep the
// output written before them.
struct ExceptionCase {
  const char* label;
  std::function<void()> raise;
  int status;
  const char* report;  // on standard error
};

void PrintTo(const ExceptionCase& c, std::ostream* os) { *os << c.label; }

class Exceptions : public testing::TestWithParam<ExceptionCase> {};

// In a child: standard output is a temporary file, checked after the run.
[[noreturn]] void run_raising(const std::function<void()>& raise) {
  char path[] = "/tmp/gridmean-run-end-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0 || ::dup2(fd, 1) != 1) std::_Exit(99);
  ::unlink(path);
  const int status = text::run_to_end([&] {
    text::output(text::kStdout).put("kept\n");
    raise();
  });
  char got[16] = {};
  if (::pread(fd, got, sizeof got, 0) != 5 || std::string(got) != "kept\n") std::_Exit(98);
  std::_Exit(status);
}

TEST_P(Exceptions, EndTheRunWithTheirReport) {
  const ExceptionCase& c = GetParam();
  EXPECT_EXIT(run_raising(c.raise), testing::ExitedWithCode(c.status), c.report);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Exceptions,
    testing::Values(ExceptionCase{"OutOfMemory", [] { throw std::bad_alloc(); }, text::kExitMemoryError,
                                  "^Operating system error: Cannot allocate memory\nAllocation would exceed memory "
                                  "limit\n"},
                    ExceptionCase{"OtherException", [] { throw std::length_error("vector too long"); },
                                  text::kExitRuntimeError, "^Runtime error: vector too long\n"}),
    [](const testing::TestParamInfo<ExceptionCase>& info) { return std::string(info.param.label); });

}  // namespace
