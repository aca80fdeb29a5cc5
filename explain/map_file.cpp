#include "explain/map_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "gridmean/config.hpp"
#include "gridmean/monthly_name.hpp"
#include "text/run_end.hpp"

namespace explain {

namespace {

[[noreturn]] void refuse(const std::string& what, const std::string& path, const std::string& why) {
  text::end_with(text::kExitRuntimeError,
                 "gridmean-explain: cannot write the " + what + " to " + path + ": " + why + "\n");
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

OutputFile open_output_file(const std::string& path, const std::string& what) {
  OutputFile file{path, what};
  const auto refuse = [&](const std::string& why) {
    discard_output_file(file);
    explain::refuse(what, path, why);
  };
  // Not cut yet: should the file turn out to be one the run must not write,
  // it is left as it was. O_NONBLOCK: a FIFO without a reader fails at once.
  constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  file.fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
  file.created = file.fd >= 0;
  if (file.fd < 0 && errno == EEXIST) file.fd = ::open(path.c_str(), kFlags);
  if (file.fd < 0) refuse(std::strerror(errno));
  const int fd = file.fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) refuse(std::strerror(errno));
  file.dev = st.st_dev;
  file.ino = st.st_ino;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) refuse(std::strerror(errno));

  // A device such as /dev/null may be shared with a standard stream harmlessly.
  if (!S_ISCHR(st.st_mode)) {
    static const char* const kStreams[] = {"standard input", "standard output", "standard error"};
    for (int s = 0; s < 3; ++s) {
      struct stat other {};
      if (::fstat(s, &other) == 0 && same_file(st, other)) refuse(std::string("it is ") + kStreams[s]);
    }
  }
  for (int year = gridmean::iyear_first; year <= gridmean::iyear_last; ++year) {
    for (int month = 1; month <= gridmean::kMonths; ++month) {
      for (int domain = 1; domain <= gridmean::kDomains; ++domain) {
        const gridmean::MonthlyName name(year, month, domain);
        struct stat other {};
        if (::stat(name.c_str(), &other) == 0 && same_file(st, other)) {
          refuse("it is the monthly file " + std::string(name.view()));
        }
      }
    }
  }
  return file;
}

bool write_output_file(OutputFile& file, const std::string& content, std::string& reason) {
  const int fd = file.fd;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  const bool regular = ok && S_ISREG(st.st_mode);
  if (regular) ok = ::ftruncate(fd, 0) == 0;
  const char* p = content.data();
  std::size_t left = content.size();
  while (ok && left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (!ok) {
    reason = std::strerror(errno);
    // What was written is a part: not left to pass for the file.
    if (regular && !file.created) (void)::ftruncate(fd, 0);
    discard_output_file(file);
    return false;
  }
  file.fd = -1;
  if (::close(fd) != 0) {
    reason = std::strerror(errno);
    discard_output_file(file);
    return false;
  }
  return true;
}

void discard_output_file(OutputFile& file) {
  struct stat named {};
  const bool ours =
      file.created && ::lstat(file.path.c_str(), &named) == 0 && named.st_dev == file.dev && named.st_ino == file.ino;
  if (ours) ::unlink(file.path.c_str());
  file.created = false;
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
}

bool same_output_file(const OutputFile& a, const OutputFile& b) {
  struct stat sa {
  }, sb{};
  // Two outputs may share a character device such as /dev/null.
  return a.fd >= 0 && b.fd >= 0 && ::fstat(a.fd, &sa) == 0 && ::fstat(b.fd, &sb) == 0 && !S_ISCHR(sa.st_mode) &&
         same_file(sa, sb);
}

bool is_output_file(const OutputFile& file, dev_t dev, ino_t ino) {
  struct stat st {};
  return file.fd >= 0 && ino != 0 && ::fstat(file.fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

bool is_png_name(const std::string& path) {
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return end == ".png";
}

void refuse_output_file(OutputFile& file, const std::string& why) {
  discard_output_file(file);
  refuse(file.what, file.path, why);
}

}  // namespace explain
