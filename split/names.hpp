// The names gridmean-split gives and recognises: chunk and part folders, the
// monthly files, the files a chunk's gridmean wrote.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace split {

// The name of chunk k's folder in the work folder: chunk-0001 and on (at
// least four digits).
std::string chunk_folder_name(std::uint64_t k);

// The name of part k's folder in a parts folder: part-0001 and on.
std::string part_folder_name(std::uint64_t k);

// Whether a name is that of a monthly file (PM_Jorv_<domain>1KM.YYYYMM.csv,
// a domain of the table and a month 01..12), by the rule gridmean reads them by.
bool is_monthly_name(std::string_view name);

// The files a chunk's gridmean wrote in `folder`: its regular files that are
// no monthly files and do not begin with a dot (links are not followed),
// sorted by name. Fails (die) when the folder cannot be read.
std::vector<std::string> output_files(const std::string& folder);

}  // namespace split
