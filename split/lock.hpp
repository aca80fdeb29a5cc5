// Locks that keep two runs apart: a lock file in the output folder while a
// run writes the series files, and one in the work folder for the steps run
// one by one (the split and the merge alone, the chunks together). The lock
// is an flock, so it goes with the process that held it, however that ends.
#pragma once

#include <string>

#include "split/files.hpp"

namespace split {

// The lock file's name in the output and work folders.
inline constexpr const char* kLockName = ".gridmean-split.lock";

class Lock {
 public:
  // Takes the lock on `path` (made when missing) without waiting. Gives
  // false, with errno EWOULDBLOCK, when another process holds it; false with
  // another errno when the file cannot be made or locked.
  bool take(const std::string& path, bool exclusive);
  // Removes the lock file (while still holding it) and lets it go.
  void release(bool remove_file);
  bool held() const { return fd_.valid(); }
  // The locked descriptor (-1 when not held): a process that inherits it
  // holds the lock with this one, for as long as it lives.
  int fd() const { return fd_.get(); }

 private:
  std::string path_;
  Fd fd_;
};

// Whether the lock file at `path` is held by another live process (one
// this program holds is not).
bool lock_is_held(const std::string& path);

// Takes the lock of the folder or ends the run with a clear message: the
// folder is what another run of gridmean-split is using.
void lock_folder(Lock& lock, const std::string& folder, bool exclusive, const char* what);

}  // namespace split
