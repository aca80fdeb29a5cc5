// The check of the monthly files before the load. gridmean opens a missing
// monthly file by creating it empty; the explainer must never create or
// change one, so it first makes sure that each of the 108 files is there and
// can be read, opening them for reading only.
#pragma once

#include <string>
#include <vector>

namespace explain {

struct UnreadableFile {
  std::string name;
  std::string reason;
};

// Every monthly file that is missing, cannot be opened for reading, or is
// not a regular file, in the loader's order.
std::vector<UnreadableFile> check_monthly_files();

// Lists every one of them on standard error and ends the run with status 1,
// before any output on standard output.
[[noreturn]] void refuse_monthly_files(const std::vector<UnreadableFile>& files);

}  // namespace explain
