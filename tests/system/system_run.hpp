// Runs of the gridmean binary under faults of the system: standard output
// that refuses writes or whose reader goes away, a limit on file sizes, a
// user without the privileges of root. Standard input and the captured
// standard output and error live in a folder of their own, outside the
// working folder.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace sys {

enum class Out {
  file,         // a regular file (buffered by the tool)
  pipe,         // a pipe read to its end (handed over on every write)
  dev_full,     // /dev/full: every write fails
  pipe_closed,  // a pipe whose reader goes away after the first line
};

struct Options {
  Out out = Out::file;
  off_t file_size_limit = -1;  // RLIMIT_FSIZE of the run (signals as the system sets them)
  bool unprivileged = false;   // run as nobody when the tests run as root
  std::string stdin_file = {};  // standard input from this file instead of the bytes given
  bool watch = false;            // read the tool's memory high-water mark while it runs
  // Standard output or error to this file (created or cut, as by the shell's
  // `>`) instead of the captured one; Result::out or err is then empty.
  std::string stdout_file = {};
  std::string stderr_file = {};
  bool close_stdin = false, close_stdout = false, close_stderr = false;  // as by `<&-`, `>&-`, `2>&-`
  unsigned timeout_seconds = 0;  // killed by SIGALRM (status 142) when still running after this
  std::string binary = GRIDMEAN_BINARY;
  std::vector<std::string> args = {};
};

struct Result {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out;
  std::string err;
  // The run's peak resident memory as the system counts it for the child
  // process. The count starts in the forked child before the tool is
  // executed, so it is at least what the calling process had resident: keep
  // large inputs in files, not in memory, when measuring.
  long peak_rss_kb = 0;
  // The tool's own high-water mark, watched while it runs (Options::watch):
  // the last reading before it exits.
  long tool_hwm_kb = 0;
};

// Runs gridmean (or options.binary) in the working folder with `stdin_bytes`
// on standard input.
Result run(const e2e::Workdir& w, const std::string& stdin_bytes, const Options& options = {});

// Whether this process runs as root (permission tests then drop to nobody).
bool running_as_root();

// Every line of `s` ends with CR LF, and the text ends with a line end.
bool whole_lines(const std::string& s);

}  // namespace sys
