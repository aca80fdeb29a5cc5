/*
 * Turns single POSIX calls into whole operations on files, paths and folders: the transfer loops
 * go on after a short count or EINTR until the bytes are moved, the file ends or an error comes.
 * copy_range falls back on write_all or pwrite_all, and find_on_path ends in absolute. Descriptors
 * passed in as int stay open and belong to the caller; those opened here sit in an Fd.
 */
#include "split/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace split {

void Fd::reset(int fd) {
  // The held descriptor is closed first, so fd must not be that same one. With the default of -1
  // the object is left empty, and a second reset closes nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A return of 0 sets no errno and moves nothing: without this the loop could spin, and the
    // caller would report an old error.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool read_at(int fd, char* into, std::size_t n, std::uint64_t at) {
  while (n > 0) {
    const ssize_t r = ::pread(fd, into, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) {
      errno = EIO;
      return false;
    }
    into += r;
    n -= static_cast<std::size_t>(r);
    at += static_cast<std::uint64_t>(r);
  }
  return true;
}

bool pwrite_all(int fd, std::string_view data, std::uint64_t at) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool read_file(const std::string& path, std::string& content) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return false;
  content.clear();
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    content.append(buf, static_cast<std::size_t>(n));
  }
}

bool write_file_atomically(const std::string& path, std::string_view content) {
  const std::string temporary = path + ".new";
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
  if (!fd.valid()) return false;
  if (!write_all(fd.get(), content)) {
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    return false;
  }
  // close can report a write error that came late, so the rename waits for its success. release
  // keeps the destructor from closing the same number again.
  if (::close(fd.release()) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    return false;
  }
  return true;
}

std::int64_t copy_range(int src, std::uint64_t offset, std::uint64_t length, int dst, std::int64_t at) {
  std::uint64_t done = 0;
  bool kernel = true;
  std::vector<char> buf;
  while (done < length) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, 1u << 30));
    if (kernel) {
      // Both offsets are worked out anew from done, the one count of progress, so the buffer can
      // take over where the kernel stopped.
      auto from = static_cast<off_t>(offset + done);
      auto to = static_cast<off_t>(at + static_cast<std::int64_t>(done));
      const ssize_t n = ::copy_file_range(src, &from, dst, at < 0 ? nullptr : &to, want, 0);
      if (n > 0) {
        done += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      // Another file system, a pipe, a file opened to append: a buffer copies.
      if (errno != EXDEV && errno != EINVAL && errno != EBADF && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
      kernel = false;
      buf.resize(1u << 20);
      continue;
    }
    const ssize_t n = ::pread(src, buf.data(), std::min(want, buf.size()), static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    const std::string_view piece(buf.data(), static_cast<std::size_t>(n));
    // done grows after the whole piece is written, so with at 100 and 50 done the next piece goes
    // to 150.
    if (at < 0 ? !write_all(dst, piece) : !pwrite_all(dst, piece, static_cast<std::uint64_t>(at) + done)) return -1;
    done += static_cast<std::uint64_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> buf(4096);
  // The buffer doubles while the folder's name does not fit, 4096 to 8192 and on. On another error
  // the path comes back as given, perhaps still relative.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return path;
    buf.resize(buf.size() * 2);
  }
  std::string cwd(buf.data());
  if (cwd != "/") cwd += '/';
  return cwd + path;
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    std::string candidate(rest.substr(0, colon));
    // An empty entry, as between the colons of /bin::/usr/bin, stands for the working directory.
    if (candidate.empty()) candidate.push_back('.');
    candidate.push_back('/');
    candidate.append(name);
    struct stat st;
    // Folders can pass the X_OK test too, so a regular file is asked for first.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return absolute(candidate);
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return "";
}

std::string shell_quote(std::string_view text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'') {
      // No escape works inside single quotes: the quote is closed, an escaped one added and a new
      // one opened, so it's becomes 'it'\''s'.
      q += "'\\''";
    } else {
      q += c;
    }
  }
  q += '\'';
  return q;
}

bool make_folders(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) {
    errno = error.value();
    return false;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

void remove_tree(const std::string& path) {
  // The error is taken so that a failed removal does not throw, then dropped: the caller is not
  // told what stayed.
  std::error_code error;
  std::filesystem::remove_all(path, error);
}

}  // namespace split
