// The loader's two openings, read-only (for a companion that must leave the
// monthly files as they are) and gridmean's own: neither creates a missing
// monthly file, both read a named pipe to its end.
// Each run ends the process, so each runs in a death test's child.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "gridmean/loader.hpp"
#include "support/run.hpp"
#include "text/run_end.hpp"

namespace {

namespace fs = std::filesystem;

using Folder = testrun::Workdir;

// Loads in `dir` and ends the process as the program would end it.
[[noreturn]] void load_in(const fs::path& dir, bool read_only) {
  if (::chdir(dir.c_str()) != 0) std::_Exit(99);
  static gridmean::MonthlyGridStore store;
  std::_Exit(
      text::run_to_end([&] { gridmean::load_monthly_files(store, {.progress = false, .read_only = read_only}); }));
}

const char* const kFirst = "PM_Jorv_SFBA1KM.200001.csv";

TEST(LoaderReadOnly, MissingFileIsNotCreated) {
  Folder dir;
  for (bool read_only : {true, false}) {
    EXPECT_EXIT(load_in(dir.path(), read_only), testing::ExitedWithCode(2),
                "Cannot open file 'PM_Jorv_SFBA1KM\\.200001\\.csv': No such file or directory");
    EXPECT_FALSE(fs::exists(dir.path() / kFirst));
  }
}

TEST(LoaderReadOnly, NamedPipeIsReadToItsEnd) {
  Folder dir;
  // The first file comes through a pipe; the second is missing, so the load
  // gets that far only if the pipe's end was seen.
  ASSERT_EQ(::mkfifo((dir.path() / kFirst).c_str(), 0644), 0);
  // The pipe is fed by a thread of the death test's child, which the load's
  // end takes down with it.
  const auto feed_and_load = [&](bool read_only) {
    std::thread([&] {
      const int fd = ::open((dir.path() / kFirst).c_str(), O_WRONLY);
      const char text[] = "GridX,GridY,pm25\n1,1,2.5\n";
      if (fd < 0) return;
      if (::write(fd, text, sizeof text - 1) < 0) {
        // the load then reports the file short
      }
      ::close(fd);
    }).detach();
    ::alarm(60);  // a run that waits for more data is ended, not hung
    load_in(dir.path(), read_only);
  };
  EXPECT_EXIT(feed_and_load(true), testing::ExitedWithCode(2), "PM_Jorv_SAC1KM\\.200001\\.csv");
  EXPECT_EXIT(feed_and_load(false), testing::ExitedWithCode(2), "PM_Jorv_SAC1KM\\.200001\\.csv");
}

}  // namespace
