#include "split/mode_setup.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "split/files.hpp"
#include "split/names.hpp"
#include "split/work.hpp"

namespace split {

std::string self_path() {
  std::vector<char> buf(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) die_errno("cannot find this program's own path");
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

bool executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The gridmean program as an absolute path (chunks run in their own folders).
std::string find_gridmean(const std::string& given) {
  std::string g;
  if (given.empty()) {
    const std::string beside = folder_of(self_path()) + "/gridmean";
    g = executable_file(beside) ? beside : find_on_path("gridmean");
  } else if (given.find('/') != std::string::npos) {
    g = absolute(given);
  } else {
    g = find_on_path(given);
  }
  if (g.empty() || !executable_file(g)) {
    die("cannot run gridmean (" + (g.empty() ? std::string("not found") : g) + "); see --gridmean");
  }
  return g;
}

std::uint64_t processors() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<std::uint64_t>(n) : 1;
}

// Makes the output folder and checks that files can be made in it, before
// anything runs, as a single run would fail at its first series file.
void check_out(const std::string& out) {
  if (!make_folders(out)) die_errno("cannot make the output folder " + out);
  if (::access(out.c_str(), W_OK | X_OK) != 0) die_errno("cannot write into the output folder " + out);
}

std::string stale_note() {
  std::string note;
  for (const std::string& f : stale_work_folders()) {
    note.append("\n").append(kProgram).append(": note: ").append(f);
    note.append(" is the work folder of a run that was killed; remove it");
  }
  return note;
}

// Passes a chunk's standard error on; one that cannot be written leaves the
// status as it is, as a single run's report to a closed standard error does.
void pass_on(const std::string& report) { (void)write_all(2, report); }

// The inputs of a run that splits: the record table (standard input's file
// when it is read from there) and the monthly files of its data folder.
Inputs split_inputs(const Options& o) {
  Inputs in;
  if (o.records == "-") {
    in.descriptor(0, "the record table");
  } else {
    in.file(o.records, "the record table");
  }
  in.monthly(o.data);
  return in;
}

// The same folder by what it resolves to.
bool same_folder(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The summary's target: --summary, else standard output. A summary that
// would be written into the output folder of another run of gridmean-split
// that runs now (its lock held) ends the run: it would land on that run's
// outputs while they are made.
Target summary_target(const std::string& summary, const std::string& out) {
  std::string path = summary;
  if (path.empty()) {
    char link[4096];
    struct stat st;
    const ssize_t n = ::readlink("/proc/self/fd/1", link, sizeof link - 1);
    if (n > 0 && link[0] == '/' && ::fstat(1, &st) == 0 && S_ISREG(st.st_mode))
      path.assign(link, static_cast<std::size_t>(n));
  }
  if (!path.empty() && !same_folder(folder_of(path), out) && lock_is_held(folder_of(path) + "/" + kLockName)) {
    die("the summary table " + (summary.empty() ? "on standard output (" + path + ")" : summary) +
        " lies in the output folder of another run of gridmean-split (it holds " + folder_of(path) + "/" + kLockName +
        "); wait for it to end, or write the summary elsewhere");
  }
  if (summary.empty()) return {"", "the summary table on standard output"};
  return {summary, "the summary table " + summary};
}

// Every file of OUT's part folders, which a run with --parts replaces.
void part_targets(const std::string& out, std::vector<Target>& targets) {
  std::vector<std::string> parts;
  if (DIR* dir = ::opendir(out.c_str())) {
    while (const struct dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name.starts_with("part-")) parts.push_back(out + "/" + name);
    }
    ::closedir(dir);
  }
  for (const std::string& part : parts) {
    DIR* dir = ::opendir(part.c_str());
    if (!dir) continue;
    while (const struct dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") targets.push_back({part + "/" + name, "the part file " + part + "/" + name});
    }
    ::closedir(dir);
  }
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace split
