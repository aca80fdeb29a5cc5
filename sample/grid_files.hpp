// The 108 monthly grid files: PM_Jorv_<domain>1KM.<YYYYMM>.csv for every
// month of the period and every domain, header GridX,GridY,<columns>, one
// line per cell present that month.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sample {

struct GridSettings {
  std::string out_dir = ".";
  int columns = 10;
  double cells = 1.0;    // share of each domain's cells that the files list
  double missing = 0.0;  // chance that a listed cell is left out of one month
  double rare = 0.001;   // share of values written in less common notations
  bool crlf = false;
  std::uint64_t seed = 1;
};

struct GridSummary {
  int files = 0;
  long long lines = 0;  // data lines, headers not counted
};

std::string grid_file_name(std::size_t domain, int year, int month);

GridSummary write_grid_files(const GridSettings& settings);

}  // namespace sample
