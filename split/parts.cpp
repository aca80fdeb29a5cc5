/*
 * Moves a chunk's summary and series files from the work folder into a part folder of its own, and
 * deletes part folders numbered above a limit. A move is a rename where the file system allows it,
 * otherwise a copy whose source is unlinked only once the copy has been closed without error.
 */
#include "split/parts.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include "split/fail.hpp"
#include "split/files.hpp"
#include "split/merge.hpp"

namespace split {

namespace {

void move_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return;
  if (errno != EXDEV) die_errno("cannot move " + from + " to " + to);
  Fd src(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!src.valid()) die_errno("cannot read " + from);
  Fd dst(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
  struct stat st;
  // The close is checked too, since some file systems report a failed write only there.
  if (!dst.valid() || ::fstat(src.get(), &st) != 0 ||
      copy_range(src.get(), 0, static_cast<std::uint64_t>(st.st_size), dst.get()) != st.st_size ||
      ::close(dst.release()) != 0) {
    die_errno("cannot write " + to);
  }
  ::unlink(from.c_str());
}

}  // namespace

void move_to_part(const std::string& work, std::uint64_t k, const std::string& out) {
  const std::string part = out + "/" + part_folder_name(k);
  remove_tree(part);
  if (::mkdir(part.c_str(), 0777) != 0) die_errno("cannot make " + part);
  const std::string folder = work + "/" + chunk_folder_name(k);
  // The summary lies beside the chunk folder, not in it, so it is moved on its own.
  const std::vector<std::string> names = output_files(folder);
  move_file(folder + ".out", part + "/summary.csv");
  for (const std::string& name : names) move_file(folder + "/" + name, part + "/" + name);
}

void remove_parts(const std::string& out, std::uint64_t keep) {
  DIR* dir = ::opendir(out.c_str());
  if (!dir) return;
  // Names are collected first, so the folder does not change while readdir walks it.
  std::vector<std::string> gone;
  while (const struct dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (!name.starts_with("part-") || name.size() <= 5) continue;
    std::uint64_t k = 0;
    // The whole rest must be a number that fits: "part-12" gives 12, while "part-12x" is left
    // alone.
    const auto [end, error] = std::from_chars(name.data() + 5, name.data() + name.size(), k);
    if (error != std::errc() || end != name.data() + name.size()) continue;
    if (k > keep) gone.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : gone) remove_tree(out + "/" + name);
}

}  // namespace split
