/*
 * Collects the stat record of what a run reads, then holds each output target against those
 * records and against the targets before it, ending the run at the first clash. The Inputs methods
 * append to one list and pass over in silence what they cannot open or examine. They must run
 * before check_outputs, which sees only what is listed by then.
 */
#include "split/outputs.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>

#include "split/fail.hpp"
#include "split/files.hpp"
#include "split/names.hpp"
#include "text/same_file.hpp"

namespace split {

void Inputs::file(const std::string& path, const std::string& what) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) inputs_.push_back({st, what});
}

void Inputs::descriptor(int fd, const std::string& what) {
  struct stat st;
  if (::fstat(fd, &st) == 0) inputs_.push_back({st, what});
}

void Inputs::monthly(const std::string& data) {
  DIR* dir = ::opendir(data.c_str());
  if (!dir) return;
  while (const struct dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (is_monthly_name(name)) file(data + "/" + name, "the monthly file " + name);
  }
  ::closedir(dir);
}

void Inputs::tree(const std::string& folder, const std::string& what) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (const struct dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  // The folder is closed before this loop recurses, so a deep tree holds one directory stream open
  // at a time.
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    struct stat st;
    // lstat keeps links to folders from being followed, so a link back up the tree cannot make the
    // recursion endless.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      tree(path, what);
    } else if (S_ISLNK(st.st_mode)) {
      if (is_monthly_name(name)) file(path, "the monthly file " + name);
    } else {
      inputs_.push_back({st, what + " (" + path + ")"});
    }
  }
}

namespace {

// A target not made yet, by its folder resolved and its name.
std::string resolved(const std::string& path) {
  const std::string folder = folder_of(path);
  // realpath gives null when the folder cannot be resolved, for instance before it is made; the
  // absolute path then stands in.
  char* real = ::realpath(folder.c_str(), nullptr);
  std::string r = real ? real : absolute(folder);
  std::free(real);
  return r + "/" + path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
}

}  // namespace

void check_outputs(const std::vector<Target>& targets, const Inputs& inputs) {
  static const char* const kStreams[] = {"input", "output", "error"};
  struct Seen {
    bool exists;
    struct stat st;
    std::string path;
  };
  std::vector<Seen> seen;
  for (const Target& t : targets) {
    Seen s{};
    if (t.path.empty()) {
      s.exists = ::fstat(1, &s.st) == 0;
    } else {
      s.exists = ::stat(t.path.c_str(), &s.st) == 0;
      s.path = resolved(t.path);
      if (s.exists && S_ISDIR(s.st.st_mode)) die("cannot write " + t.what + ": Is a directory");
    }
    if (s.exists && text::holds_own_data(s.st)) {
      const int stream = text::standard_stream_behind(s.st);
      // Only the target with an empty path may be standard output's file; a named path that leads
      // to the same file is refused.
      if (stream >= 0 && !(t.path.empty() && stream == 1)) {
        die("cannot write " + t.what + ": it is the file behind standard " + kStreams[stream]);
      }
      for (const Input& in : inputs.all()) {
        if (text::same_file(in.st, s.st)) die("cannot write " + t.what + ": it is " + in.what);
      }
    }
    for (std::size_t i = 0; i < seen.size(); ++i) {
      // Identity decides when both exist, otherwise the resolved path: with neither made yet,
      // O/a.csv and ./O/a.csv still clash. Standard output has an empty path and never matches by
      // path.
      const bool same = s.exists && seen[i].exists ? text::same_file(s.st, seen[i].st) && text::holds_own_data(s.st)
                                                   : !s.path.empty() && s.path == seen[i].path;
      if (same) die("cannot write " + t.what + ": it is also " + targets[i].what);
    }
    seen.push_back(std::move(s));
  }
}

}  // namespace split
