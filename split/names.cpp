/*
 * Gives chunks and parts their folder names by number, and lists a folder's regular files apart
 * from dot files and the monthly files, which gridmean's own matcher picks out.
 */
#include "split/names.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "gridmean/monthly_name.hpp"
#include "split/fail.hpp"

namespace split {

std::string chunk_folder_name(std::uint64_t k) {
  // The longest name takes 27 bytes (six of prefix, the 20 digits of 2^64 - 1, the ending zero),
  // so none is cut.
  char name[32];
  (void)std::snprintf(name, sizeof name, "chunk-%04llu", static_cast<unsigned long long>(k));
  return name;
}

std::string part_folder_name(std::uint64_t k) {
  char name[32];
  (void)std::snprintf(name, sizeof name, "part-%04llu", static_cast<unsigned long long>(k));
  return name;
}

bool is_monthly_name(std::string_view name) { return gridmean::match_monthly_name(name).has_value(); }

std::vector<std::string> output_files(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) die_errno("cannot read " + folder);
  while (const struct dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.starts_with(".") || is_monthly_name(name)) continue;
    struct stat st;
    // An entry that has gone since readdir gave its name is left out without an error.
    if (::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace split
