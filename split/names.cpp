#include "split/names.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "split/fail.hpp"

namespace split {

std::string chunk_folder_name(std::uint64_t k) {
  char name[32];
  std::snprintf(name, sizeof name, "chunk-%04llu", static_cast<unsigned long long>(k));
  return name;
}

std::string part_folder_name(std::uint64_t k) {
  char name[32];
  std::snprintf(name, sizeof name, "part-%04llu", static_cast<unsigned long long>(k));
  return name;
}

bool is_monthly_name(std::string_view name) {
  static constexpr std::string_view kStart = "PM_Jorv_", kEnd = "1KM.";
  if (!name.starts_with(kStart) || !name.ends_with(".csv")) return false;
  name.remove_suffix(4);
  if (name.size() < kStart.size() + kEnd.size() + 6) return false;
  for (char c : name.substr(name.size() - 6)) {
    if (c < '0' || c > '9') return false;
  }
  name.remove_suffix(6);
  return name.ends_with(kEnd);
}

std::vector<std::string> output_files(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) die_errno("cannot read " + folder);
  while (const struct dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.starts_with(".") || is_monthly_name(name)) continue;
    struct stat st;
    if (::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace split
