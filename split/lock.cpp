#include "split/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "split/fail.hpp"
#include "text/same_file.hpp"

namespace split {

namespace {

// The lock files this program holds, by device and inode.
std::vector<std::pair<dev_t, ino_t>> g_held;

}  // namespace

bool Lock::take(const std::string& path, bool exclusive) {
  // The file may be removed by the run that held it just before this one
  // locks it: the lock then holds only once the path still names the file.
  for (int attempt = 0; attempt < 100; ++attempt) {
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
    if (!fd.valid()) return false;
    if (::flock(fd.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) return false;
    struct stat held, named;
    if (::fstat(fd.get(), &held) != 0) return false;
    if (::stat(path.c_str(), &named) == 0 && text::same_file(held, named)) {
      path_ = path;
      fd_ = std::move(fd);
      g_held.emplace_back(held.st_dev, held.st_ino);
      return true;
    }
  }
  errno = EAGAIN;
  return false;
}

void Lock::release(bool remove_file) {
  if (!fd_.valid()) return;
  struct stat st;
  if (::fstat(fd_.get(), &st) == 0) {
    const auto it = std::find(g_held.begin(), g_held.end(), std::pair<dev_t, ino_t>(st.st_dev, st.st_ino));
    if (it != g_held.end()) g_held.erase(it);
  }
  if (remove_file) ::unlink(path_.c_str());
  fd_.reset();
}

bool lock_is_held(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 &&
      std::find(g_held.begin(), g_held.end(), std::pair<dev_t, ino_t>(st.st_dev, st.st_ino)) != g_held.end()) {
    return false;  // this program's own
  }
  return ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

void lock_folder(Lock& lock, const std::string& folder, bool exclusive, const char* what) {
  const std::string path = folder + "/" + kLockName;
  if (lock.take(path, exclusive)) return;
  if (errno == EWOULDBLOCK) {
    die(std::string(what) + " " + folder + " is in use by another run of gridmean-split (it holds " + path +
        "); wait for it to end");
  }
  die_errno(std::string("cannot lock the ") + what + " " + folder + " (" + path + ")");
}

}  // namespace split
