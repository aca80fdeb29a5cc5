// Running one of the project's programs from a test, and the temporary folders
// such runs work in. Every test that starts a program starts it here.
//
// run() starts the binary in a working folder with the given bytes (or a
// file) on standard input, and gives its exit status, standard output and
// standard error, byte for byte. Standard input and the captured output live
// in a folder of their own outside the working folder, so that they are
// never among the files a test looks at. Options set up the faults of the
// system a run may meet: standard output that refuses writes or whose reader
// goes away, closed standard descriptors, a file size limit, a user without
// the privileges of root, a time limit.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testrun {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with all it
// holds at the end (permissions a test took away are given back first).
class Workdir {
 public:
  Workdir();
  ~Workdir();
  Workdir(const Workdir&) = delete;
  Workdir& operator=(const Workdir&) = delete;

  const fs::path& path() const { return dir_; }
  void write(const std::string& name, std::string_view content) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Every entry of the folder by name, with its content ("<folder>" for a folder).
  std::map<std::string, std::string> files() const;

 private:
  fs::path dir_;
};

// The whole content of a file; empty when it cannot be read.
std::string read_file(const fs::path& path);

enum class Out {
  file,         // a regular file (buffered by the tool)
  pipe,         // a pipe read to its end (handed over on every write)
  dev_full,     // /dev/full: every write fails
  pipe_closed,  // a pipe whose reader goes away after the first line
};

struct Options {
  Out out = Out::file;
  off_t file_size_limit = -1;   // RLIMIT_FSIZE of the run (signals as the system sets them)
  bool unprivileged = false;    // run as nobody when the tests run as root
  std::string stdin_file = {};  // standard input from this file instead of the bytes given
  bool watch = false;           // read the program's memory high-water mark while it runs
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
  // process. The count starts in the forked child before the program is
  // executed, so it is at least what the calling process had resident: keep
  // large inputs in files, not in memory, when measuring.
  long peak_rss_kb = 0;
  // The program's own high-water mark, watched while it runs (Options::watch):
  // the last reading before it exits.
  long tool_hwm_kb = 0;
};

// Runs options.binary (gridmean by default) with options.args in folder `dir`
// with `stdin_bytes` on standard input.
Result run(const fs::path& dir, std::string_view stdin_bytes, const Options& options = {});
inline Result run(const Workdir& w, std::string_view stdin_bytes, const Options& options = {}) {
  return run(w.path(), stdin_bytes, options);
}

// Whether this process runs as root (permission tests then drop to nobody).
bool running_as_root();

}  // namespace testrun
