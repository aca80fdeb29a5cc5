// The one rule for every output of gridmean-split: before anything is
// written, every target the run will write (standard output, --summary, each
// series file of the output folder, every part folder's files) is checked
// against every input (the record table, the monthly files of every data
// folder the run names, the files of the parts or the work folder it reads)
// and against the other targets. Files are the same by device and inode
// (links followed; text/same_file.hpp), a target not made yet by its path.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace split {

// A file the run reads.
struct Input {
  struct stat st;
  std::string what;  // "the record table", "the monthly file NAME", ...
};

// A file the run will write: `path`, or standard output when `path` is empty.
struct Target {
  std::string path;
  std::string what;  // "the summary table", "the series file O/pm25.csv", ...
};

// The files a run reads, gathered by kind.
class Inputs {
 public:
  // The file at `path` (links followed) when it exists.
  void file(const std::string& path, const std::string& what);
  // The file open on descriptor `fd`.
  void descriptor(int fd, const std::string& what);
  // Every monthly file of the folder `data` (links followed).
  void monthly(const std::string& data);
  // Every regular file under `folder` (links to monthly files counted as
  // those), each as "WHAT (PATH)".
  void tree(const std::string& folder, const std::string& what);
  const std::vector<Input>& all() const { return inputs_; }

 private:
  std::vector<Input> inputs_;
};

// Ends the run (status 2, "cannot write WHAT: it is ...") when a target is
// a folder, an input, the file behind a standard stream (standard output
// itself excepted for its own target), or the same file as another target.
void check_outputs(const std::vector<Target>& targets, const Inputs& inputs);

}  // namespace split
