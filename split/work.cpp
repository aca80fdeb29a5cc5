/*
 * Builds the work folder of a split run from a data folder and a record table. The folder is
 * either made under the temporary root or made at a given path and checked empty; prepare() fills
 * it afterwards and relies on it being empty, since the saved copies and the chunk folders refuse
 * names that exist. Inside prepare(), the monthly files and the table come first, the cut of the
 * table gives the number of chunks, and that number decides how many chunk folders are made. Chunk
 * folders hold symbolic links, so the monthly files are not copied for each chunk.
 */
#include "split/work.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "split/fail.hpp"
#include "split/layout.hpp"
#include "split/lock.hpp"
#include "split/manifest.hpp"
#include "split/names.hpp"
#include "split/signals.hpp"

namespace split {

namespace {

// A TMPDIR that is set but empty counts as unset.
std::string temporary_root() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

// Copies everything `src` gives into a new file `path`.
void save(int src, const std::string& path, const std::string& what) {
  // O_EXCL makes the open fail when `path` exists, even as a dangling link, so a save never
  // overwrites anything or writes through a link.
  Fd dst(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
  if (!dst.valid()) die_errno("cannot save " + what + " as " + path);
  std::vector<char> buf(1 << 20);
  while (true) {
    const ssize_t n = ::read(src, buf.data(), buf.size());
    // A signal can end the read before any data came. check_interrupt() gets its turn, and if it
    // returns, the read is tried again with nothing lost.
    if (n < 0 && errno == EINTR) {
      check_interrupt();
      continue;
    }
    if (n < 0) die_errno("cannot read " + what);
    if (n == 0) break;
    if (!write_all(dst.get(), std::string_view(buf.data(), static_cast<std::size_t>(n)))) {
      die_errno("cannot save " + what + " as " + path);
    }
  }
  // Some file systems report a failed write only at close, so the result is checked here;
  // release() keeps the destructor from closing the descriptor a second time.
  if (::close(dst.release()) != 0) die_errno("cannot save " + what + " as " + path);
}

}  // namespace

std::string make_temporary_work() {
  const std::string root = temporary_root();
  std::string path = root + "/gridmean-split.XXXXXX";
  // mkdtemp replaces the XXXXXX inside `path` itself, which is why it gets the string's own
  // writable buffer.
  if (!::mkdtemp(path.data())) die_errno("cannot make a work folder in " + root + " (see TMPDIR and --work)");
  return path;
}

void prepare_work(const std::string& work) {
  if (!make_folders(work)) die_errno("cannot make the work folder " + work);
  DIR* dir = ::opendir(work.c_str());
  if (!dir) die_errno("cannot read the work folder " + work);
  // Hidden files count as content too, so this check has to run before anything, a lock file
  // included, is put into the folder.
  bool empty = true;
  while (const struct dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") empty = false;
  }
  ::closedir(dir);
  if (!empty) die("work folder " + work + " is not empty");
}

std::vector<std::string> stale_work_folders() {
  std::vector<std::string> stale;
  for (const std::string& root : {temporary_root()}) {
    DIR* dir = ::opendir(root.c_str());
    if (!dir) continue;
    while (const struct dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      if (!name.starts_with("gridmean-split.")) continue;
      const std::string folder = root + "/" + std::string(name);
      const std::string lock = folder + "/" + kLockName;
      // A folder with no lock file is not listed: it may belong to a run that has just made it and
      // has not locked it yet.
      if (::access(lock.c_str(), F_OK) == 0 && !lock_is_held(lock)) stale.push_back(folder);
    }
    ::closedir(dir);
  }
  return stale;
}

Table open_table(const std::string& records, const std::string& work, bool copy) {
  Table t;
  const std::string saved = work + "/table";
  if (records == "-") {
    save(0, saved, "the record table from standard input");
  } else {
    struct stat st;
    if (::stat(records.c_str(), &st) != 0) {
      if (errno == ENOENT) die("no record table " + records);
      die_errno("cannot read the record table " + records);
    }
    if (S_ISDIR(st.st_mode)) die("no record table " + records + " (it is a folder)");
    Fd fd(::open(records.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) die_errno("cannot read the record table " + records);
    if (!S_ISREG(st.st_mode) || copy) {
      // A pipe (a named one, or <(...)) can be read once: it is saved.
      save(fd.get(), saved, "the record table " + records);
    } else {
      t.fd = std::move(fd);
    }
  }
  // No descriptor yet means that the table was saved above. The copy is opened afresh for reading,
  // so its offset is 0.
  if (!t.fd.valid()) {
    t.fd = Fd(::open(saved.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!t.fd.valid()) die_errno("cannot read " + saved);
  }
  // The size comes from the descriptor that will be read, before t.st is replaced below. For a
  // table saved from a named pipe, t.size is therefore the length of the copy while t.st describes
  // the pipe.
  if (::fstat(t.fd.get(), &t.st) != 0) die_errno("cannot read the record table");
  t.size = static_cast<std::uint64_t>(t.st.st_size);
  if (records != "-") {
    // The table as named, for the rule that no series file may be it.
    struct stat named;
    if (::stat(records.c_str(), &named) == 0) t.st = named;
  }
  return t;
}

std::vector<Monthly> monthly_files(const std::string& data, const std::string& work) {
  std::vector<Monthly> files;
  struct stat dst;
  if (::stat(data.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) die("no data folder " + data);
  DIR* dir = ::opendir(data.c_str());
  if (!dir) die_errno("cannot read the data folder " + data);
  while (const struct dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (!is_monthly_name(name)) continue;
    Monthly m;
    m.name = name;
    // Absolute, because this path becomes the target of a link, and a relative target would be
    // looked up from the chunk folder.
    m.path = absolute(data) + "/" + name;
    if (::stat(m.path.c_str(), &m.st) != 0) continue;  // a dangling link: gridmean reports it as missing
    files.push_back(std::move(m));
  }
  ::closedir(dir);
  for (Monthly& m : files) {
    // Only `path` moves to the copy; `st` still describes the pipe.
    if (!S_ISFIFO(m.st.st_mode)) continue;
    // Every chunk reads every monthly file: a named pipe is read once.
    const std::string copies = work + "/monthly";
    if (!make_folders(copies)) die_errno("cannot make " + copies);
    Fd fd(::open(m.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) die_errno("cannot read the monthly file " + m.path);
    const std::string copy = copies + "/" + m.name;
    save(fd.get(), copy, "the monthly file " + m.path);
    m.path = copy;
  }
  return files;
}

void make_chunk_folders(const std::string& work, std::uint64_t n, const std::vector<Monthly>& monthly,
                        const std::string& out) {
  for (std::uint64_t k = 1; k <= n; ++k) {
    check_interrupt();
    make_chunk_folder(work + "/" + chunk_folder_name(k), monthly);
  }
  if (out.empty()) return;
  DIR* dir = ::opendir(out.c_str());
  // An output folder that cannot be opened, such as one not made yet, has nothing to link and is
  // no error.
  if (!dir) return;
  const std::string first = work + "/" + chunk_folder_name(1);
  const std::string out_abs = absolute(out);
  while (const struct dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    // Monthly names are left out because chunk 1's folder may already hold a link of that name,
    // and symlink fails on an existing one.
    if (name == "." || name == ".." || is_monthly_name(name)) continue;
    struct stat st;
    if (::stat((out + "/" + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const std::string link = first + "/" + name;
    if (::symlink((out_abs + "/" + name).c_str(), link.c_str()) != 0) die_errno("cannot make " + link);
  }
  ::closedir(dir);
}

void make_chunk_folder(const std::string& folder, const std::vector<Monthly>& monthly) {
  // An existing folder is an error here, so each chunk folder can be made only once, and its
  // parent must exist.
  if (::mkdir(folder.c_str(), 0777) != 0) die_errno("cannot make " + folder);
  for (const Monthly& m : monthly) {
    const std::string link = folder + "/" + m.name;
    if (::symlink(m.path.c_str(), link.c_str()) != 0) die_errno("cannot make " + link);
  }
}

Prepared prepare(const std::string& work, const std::string& data, const std::string& records, bool copy,
                 std::uint64_t chunks, std::uint64_t first, const std::string& out) {
  Prepared p;
  p.monthly = monthly_files(data, work);
  p.table = open_table(records, work, copy);
  const Layout layout = cut_table(p.table.fd.get(), p.table.size, chunks, first);
  p.chunks = make_table(layout, p.table.size, new_run_identity(), work);
  auto write = [](const std::string& path, const std::string& text) {
    if (!write_file_atomically(path, text)) die_errno("cannot write " + path);
  };
  write(work + "/layout", layout_text(layout));
  // The count is that of the layout, which can be below the `chunks` asked for. With 3 chunks the
  // file holds "3" and a newline, which slurm() strips and parses to recognise a run that has not
  // ended.
  write(work + "/chunks", std::to_string(layout.chunks.size()) + "\n");
  make_chunk_folders(work, layout.chunks.size(), p.monthly, out);
  // Written last, so a failure in an earlier step leaves a work folder without a manifest.
  write_manifest(work + "/manifest", work_manifest(p.chunks, absolute(data)));
  return p;
}

}  // namespace split
