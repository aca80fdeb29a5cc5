/*
 * Sets up what the chunks of a split run read and write: a work folder, the record table as an
 * open descriptor, the list of monthly files, and per chunk a folder of links. The work folder has
 * to exist before open_table, which may save a read-once source in it, and monthly_files has to
 * finish before the chunk folders are made, because it can change the paths they link to. A
 * failure on the work folder, an input or a link ends the run, while the memory folder and the
 * search for stale folders settle for less.
 */
#include "split/work.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "split/fail.hpp"
#include "split/lock.hpp"
#include "split/signals.hpp"

namespace split {

namespace {

std::string temporary_root() {
  const char* t = std::getenv("TMPDIR");
  // TMPDIR set to nothing counts as unset; otherwise the work folder would be made directly under
  // "/".
  return t && *t ? t : "/tmp";
}


// MemAvailable of /proc/meminfo in bytes (0 when unknown).
std::uint64_t memory_available() {
  std::string text;
  if (!read_file("/proc/meminfo", text)) return 0;
  const std::size_t at = text.find("MemAvailable:");
  if (at == std::string::npos) return 0;
  // 13 is the length of "MemAvailable:". The padding after it is stepped over by hand because
  // from_chars does not skip blanks.
  const char* p = text.data() + at + 13;
  const char* end = text.data() + text.size();
  while (p < end && *p == ' ') ++p;
  std::uint64_t kib = 0;
  const auto [rest, error] = std::from_chars(p, end, kib);
  // The limit of 2^50 KiB keeps the product below at 2^60 or less, so it cannot overflow. A value
  // of 2048 kB gives 2097152.
  if (error != std::errc() || kib > (std::uint64_t{1} << 50)) return 0;
  return kib * 1024;
}

// Copies everything `src` gives into a new file `path`.
void save(int src, const std::string& path, const std::string& what) {
  // O_EXCL makes an existing file or link at this path an error instead of overwriting it.
  Fd dst(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
  if (!dst.valid()) die_errno("cannot save " + what + " as " + path);
  std::vector<char> buf(1 << 20);
  while (true) {
    const ssize_t n = ::read(src, buf.data(), buf.size());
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
  // Some file systems report a failed write only at close, so its result counts too. release()
  // gives up ownership first, so the descriptor is not closed twice.
  if (::close(dst.release()) != 0) die_errno("cannot save " + what + " as " + path);
}

}  // namespace

std::string make_temporary_work() {
  const std::string root = temporary_root();
  // mkdtemp replaces the six X in place, so after the call this string holds the real name.
  std::string path = root + "/gridmean-split.XXXXXX";
  if (!::mkdtemp(path.data())) die_errno("cannot make a work folder in " + root + " (see TMPDIR and --work)");
  return path;
}

void prepare_work(const std::string& work) {
  if (!make_folders(work)) die_errno("cannot make the work folder " + work);
  DIR* dir = ::opendir(work.c_str());
  if (!dir) die_errno("cannot read the work folder " + work);
  bool empty = true;
  while (const struct dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    // Hidden entries count as well. Leftovers would collide later, since save and
    // make_chunk_folder both refuse names that exist.
    if (name != "." && name != "..") empty = false;
  }
  ::closedir(dir);
  if (!empty) die("work folder " + work + " is not empty");
}

std::vector<std::string> stale_work_folders() {
  std::vector<std::string> stale;
  std::vector<std::string> roots{temporary_root()};
  // With both roots the same, each stale folder would be listed twice.
  if (memory_root() != roots[0]) roots.push_back(memory_root());
  for (const std::string& root : roots) {
    DIR* dir = ::opendir(root.c_str());
    if (!dir) continue;
    while (const struct dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      if (!name.starts_with("gridmean-split.")) continue;
      const std::string folder = root + "/" + std::string(name);
      const std::string lock = folder + "/" + kLockName;
      // A folder without a lock file is not listed, as nothing there tells whether a run still
      // uses it.
      if (::access(lock.c_str(), F_OK) == 0 && !lock_is_held(lock)) stale.push_back(folder);
    }
    ::closedir(dir);
  }
  return stale;
}

std::string memory_root() {
  const char* m = std::getenv("GRIDMEAN_SPLIT_MEMORY_DIR");
  return m && *m ? m : "/dev/shm";
}

MemoryFolder make_memory_folder(std::uint64_t jobs, const std::vector<Monthly>& monthly) {
  MemoryFolder m;
  if (const char* b = std::getenv("GRIDMEAN_SPLIT_MEMORY"); b && *b) {
    const std::string_view text = b;
    std::uint64_t mib = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mib);
    // Requiring end to reach the end of the text rejects "512M"; a sign or leading blank already
    // fails in from_chars. The limit of 2^40 MiB keeps the shift below within 64 bits; 512 gives
    // 536870912 bytes.
    if (error != std::errc() || end != text.data() + text.size() || mib > (std::uint64_t{1} << 40)) {
      die("GRIDMEAN_SPLIT_MEMORY must be a whole number of MiB (0: no memory folder): '" + std::string(text) + "'");
    }
    m.bound = mib << 20;
  } else {
    std::uint64_t store = 0;
    for (const Monthly& mf : monthly) store += static_cast<std::uint64_t>(mf.st.st_size);
    const std::uint64_t half = memory_available() / 2, need = store * jobs;
    // The comparison comes first because the unsigned difference would wrap. With 16 GiB available
    // and 1 GiB of monthly files, 4 jobs leave 8 - 4 = 4 GiB, and 8 jobs leave 0. Unknown memory
    // also gives 0, hence no folder.
    m.bound = half > need ? half - need : 0;
  }
  if (m.bound == 0) return m;
  std::string path = memory_root() + "/gridmean-split.XXXXXX";
  // No memory file system here: every chunk writes in the work folder.
  if (!::mkdtemp(path.data())) return m;
  m.path = path;
  return m;
}

std::uint64_t chunk_bytes(const std::string& folder) {
  std::uint64_t n = 0;
  struct stat st;
  // st_blocks counts units of 512 bytes really allocated, so a sparse file counts for less than
  // its length. A missing file adds nothing.
  if (::lstat((folder + ".out").c_str(), &st) == 0) n += static_cast<std::uint64_t>(st.st_blocks) * 512;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return n;
  while (const struct dirent* e = ::readdir(dir)) {
    if (::lstat((folder + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      n += static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
  }
  ::closedir(dir);
  return n;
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
  // No descriptor yet means the table was saved; the copy is opened anew to read it from its
  // start.
  if (!t.fd.valid()) {
    t.fd = Fd(::open(saved.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!t.fd.valid()) die_errno("cannot read " + saved);
  }
  if (::fstat(t.fd.get(), &t.st) != 0) die_errno("cannot read the record table");
  // The size comes from the descriptor that will be read, before st may be replaced by that of the
  // named pipe, whose size says nothing about the saved copy.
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
    // Absolute, because a relative link target would be resolved from the chunk folder.
    m.path = absolute(data) + "/" + name;
    if (::stat(m.path.c_str(), &m.st) != 0) continue;  // a dangling link: gridmean reports it as missing
    files.push_back(std::move(m));
  }
  ::closedir(dir);
  for (Monthly& m : files) {
    if (!S_ISFIFO(m.st.st_mode)) continue;
    // Every chunk reads every monthly file: a named pipe is read once.
    const std::string copies = work + "/monthly";
    if (!make_folders(copies)) die_errno("cannot make " + copies);
    Fd fd(::open(m.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) die_errno("cannot read the monthly file " + m.path);
    const std::string copy = copies + "/" + m.name;
    save(fd.get(), copy, "the monthly file " + m.path);
    // Links will point here, so work must be absolute too. m.st still describes the pipe.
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
  if (!dir) return;
  const std::string first = work + "/" + chunk_folder_name(1);
  const std::string out_abs = absolute(out);
  while (const struct dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    // Chunk 1's folder may already hold a link of a monthly name, and a second symlink there would
    // fail.
    if (name == "." || name == ".." || is_monthly_name(name)) continue;
    struct stat st;
    if (::stat((out + "/" + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const std::string link = first + "/" + name;
    if (::symlink((out_abs + "/" + name).c_str(), link.c_str()) != 0) die_errno("cannot make " + link);
  }
  ::closedir(dir);
}

void make_chunk_folder(const std::string& folder, const std::vector<Monthly>& monthly) {
  // mkdir fails on an existing folder, so a chunk never starts among old outputs.
  if (::mkdir(folder.c_str(), 0777) != 0) die_errno("cannot make " + folder);
  for (const Monthly& m : monthly) {
    const std::string link = folder + "/" + m.name;
    if (::symlink(m.path.c_str(), link.c_str()) != 0) die_errno("cannot make " + link);
  }
}

// Saved pipes appear here with the stat data of the pipe itself; only a table from standard input
// is represented by its copy.
std::vector<InputFile> run_inputs(const Table& table, const std::vector<Monthly>& monthly) {
  std::vector<InputFile> inputs;
  inputs.push_back({table.st, "the record table"});
  for (const Monthly& m : monthly) inputs.push_back({m.st, "the monthly file " + m.name});
  return inputs;
}

}  // namespace split
