/*
 * Compares stat results to tell whether two paths or descriptors reach one file.
 */
#include "text/same_file.hpp"

namespace text {

bool holds_own_data(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode); }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int standard_stream_behind(const struct stat& st) {
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat std_st;
    // A closed descriptor fails fstat and is skipped; the lowest match wins.
    if (::fstat(fd, &std_st) == 0 && same_file(std_st, st)) return fd;
  }
  return -1;
}

}  // namespace text
