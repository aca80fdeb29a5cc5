// Runs of the gridmean binary under faults of the system: standard output
// that refuses writes or whose reader goes away, a limit on file sizes, a
// user without the privileges of root. The runs are those of the one run
// helper (support/run.hpp), which sets these faults up.
#pragma once

#include <string>

#include "e2e/harness.hpp"
#include "support/run.hpp"

namespace sys {

// The run helper's options (faults of the system) and results.
using testrun::Options;
using testrun::Out;
using testrun::Result;
using testrun::run;
using testrun::running_as_root;

// Every line of `s` ends with CR LF, and the text ends with a line end.
bool whole_lines(const std::string& s);

}  // namespace sys
