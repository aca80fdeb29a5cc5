// Test harness for end-to-end runs of the gridmean binary: a temporary
// working directory, the 108 monthly files, and a run with given standard
// input whose exit status, standard output and standard error are captured
// byte for byte.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace e2e {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out;
  std::string err;
};

enum class StdoutTo { file, pipe, dev_full };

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
  // Names of every entry of the directory, sorted.
  std::map<std::string, std::string> files() const;

 private:
  fs::path dir_;
};

// The file name for a year, month and domain index 1..3.
std::string monthly_name(int year, int month, int domain);

// Writes all 108 monthly files: each gets `header` plus the lines that
// `body(year, month, domain)` gives (each line ended by LF).
void write_monthly_files(const Workdir& w, std::string_view header,
                         const std::function<std::string(int year, int month, int domain)>& body);

// Runs a binary (gridmean by default) in the directory with the bytes on
// standard input.
RunResult run(const Workdir& w, std::string_view stdin_bytes, StdoutTo to = StdoutTo::file,
              const std::string& binary = GRIDMEAN_BINARY);

// The 108 progress lines and the "nfield3:" line of a clean load.
std::string load_lines(int nfield);

// Lines ending with CR LF.
std::string crlf(std::initializer_list<std::string_view> lines);

}  // namespace e2e
