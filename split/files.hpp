// Small file operations of gridmean-split, each retried on EINTR and
// reporting the system's error number instead of throwing.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace split {

// An open descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes all of `data`; false with errno set on a failure.
bool write_all(int fd, std::string_view data);

// Writes all of `data` at offset `at`; false with errno set on a failure.
bool pwrite_all(int fd, std::string_view data, std::uint64_t at);

// Reads `n` bytes at offset `at` into `into`; false with errno set on a
// failure, EIO when the file ends before them.
bool read_at(int fd, char* into, std::size_t n, std::uint64_t at);

// Reads the whole file into `content`; false with errno set on a failure.
bool read_file(const std::string& path, std::string& content);

// Writes `content` to `path` (made or replaced) through a new file renamed
// into place, so that a reader never sees it half written; every failure
// (a full disk among them) gives false with errno set.
bool write_file_atomically(const std::string& path, std::string_view content);

// Copies `length` bytes from `src` at `offset` to `dst` at `at` (or at its
// current position when `at` is negative: a pipe, a file opened to append):
// the kernel copies where it can (between files of one file system), else
// through a buffer. Gives the bytes copied (fewer when `src` ends first) or
// -1 with errno set.
std::int64_t copy_range(int src, std::uint64_t offset, std::uint64_t length, int dst, std::int64_t at = -1);

// The path made absolute against the working directory (not resolved).
std::string absolute(const std::string& path);

// The folder part of a path ("." when it has none).
std::string folder_of(const std::string& path);

// The absolute path of an executable file `name` in a folder of the PATH,
// or an empty string.
std::string find_on_path(const std::string& name);

// `text` quoted for a POSIX shell.
std::string shell_quote(std::string_view text);

// Makes the folder and its missing parents; false with errno set.
bool make_folders(const std::string& path);

// Removes a folder and everything in it (nothing is followed out of it).
void remove_tree(const std::string& path);

}  // namespace split
