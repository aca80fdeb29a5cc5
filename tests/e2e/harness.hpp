// Test harness for end-to-end runs of the gridmean binary: a temporary
// working folder, the 108 monthly files, and a run with given standard input
// whose exit status, standard output and standard error are captured byte for
// byte (through the one run helper, support/run.hpp).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "support/run.hpp"

namespace e2e {

namespace fs = std::filesystem;

using testrun::Workdir;
using RunResult = testrun::Result;
using StdoutTo = testrun::Out;

// The file name for a year, month and domain index 1..3.
std::string monthly_name(int year, int month, int domain);

// Writes all 108 monthly files: each gets `header` plus the lines that
// `body(year, month, domain)` gives (each line ended by LF).
void write_monthly_files(const Workdir& w, std::string_view header,
                         const std::function<std::string(int year, int month, int domain)>& body);

// run(w, stdin_bytes[, options]) runs gridmean (or options.binary) in the
// folder with the bytes on standard input; the form below sends standard
// output `to` a file, a pipe or /dev/full, and runs another program.
using testrun::run;
inline RunResult run(const Workdir& w, std::string_view stdin_bytes, StdoutTo to,
                     const std::string& binary = GRIDMEAN_BINARY) {
  return testrun::run(w, stdin_bytes, {.out = to, .binary = binary});
}

// The 108 progress lines and the "nfield3:" line of a clean load.
std::string load_lines(int nfield);

// Lines ending with CR LF.
std::string crlf(std::initializer_list<std::string_view> lines);

}  // namespace e2e
