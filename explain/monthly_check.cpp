/*
 * Walks over every year, month and domain of the grid period, opens each monthly file for reading
 * and collects the names that fail, each with its reason. The whole list is built before anything
 * is reported, so refuse_monthly_files can name every bad file in one message and end the run. A
 * file passes when it opens and is a regular file; its content is not read here.
 */
#include "explain/monthly_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "explain/run.hpp"
#include "gridmean/config.hpp"
#include "gridmean/loader.hpp"
#include "gridmean/monthly_name.hpp"
#include "text/run_end.hpp"

namespace explain {

namespace {

// Empty when the file can be read; else why not. The open never creates the
// file and never waits for a writer (a FIFO in place of a file is refused).
std::string why_unreadable(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat st {};
  std::string reason;
  // A directory also opens with O_RDONLY, so a successful open is not enough: the file type is
  // checked on the open descriptor.
  if (::fstat(fd, &st) != 0) {
    reason = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    reason = std::strerror(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    reason = "Not a regular file";
  }
  ::close(fd);
  return reason;
}

}  // namespace

std::vector<UnreadableFile> check_monthly_files() {
  std::vector<UnreadableFile> bad;
  for (int year = gridmean::iyear_first; year <= gridmean::iyear_last; ++year) {
    for (int month = 1; month <= gridmean::kMonths; ++month) {
      for (int domain = 1; domain <= gridmean::kDomains; ++domain) {
        std::string name(gridmean::MonthlyName(year, month, domain).view());
        std::string reason = why_unreadable(name);
        // An empty reason means readable, so a complete folder gives an empty list.
        if (!reason.empty()) bad.push_back({std::move(name), std::move(reason)});
      }
    }
  }
  return bad;
}

void refuse_monthly_files(const std::vector<UnreadableFile>& files) {
  std::string note;
  for (const UnreadableFile& f : files) note += "gridmean-explain: monthly file " + f.name + ": " + f.reason + "\n";
  note += "gridmean-explain: " + std::to_string(files.size()) + " of the " +
          std::to_string(gridmean::kYears * gridmean::kMonths * gridmean::kDomains) +
          " monthly files cannot be read; no verdicts written\n";
  text::end_with(kExitWouldStop, note);
}

}  // namespace explain
