// Monthly files the system will not let the loader read: a folder in place
// of a file, a file without any permission, a write-only file. A read-only
// file is read as usual. The progress lines before the failure stay whole.
#include <gtest/gtest.h>

#include <filesystem>

#include "system/system_run.hpp"
#include "system/tables.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kVictim = "PM_Jorv_SAC1KM.200103.csv";

// The progress lines (and the nfield3: line) up to that of the named file.
std::string progress_through(const std::string& name) {
  const std::string all = e2e::load_lines(3);
  const std::string line = " reading file:" + name + "\r\n";
  return all.substr(0, all.find(line) + line.size());
}

struct Case {
  const char* label;
  bool folder;         // a folder of that name instead of the file
  fs::perms mode;      // otherwise the file's permissions
  int status;
  const char* message;  // on standard error
  const char* position; // the stream in the position line
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class MonthlyFileFaults : public testing::TestWithParam<Case> {};

TEST_P(MonthlyFileFaults, EndsAsTheSystemAllows) {
  const Case& c = GetParam();
  e2e::Workdir clean_dir, w;
  sys::write_store(clean_dir);
  sys::write_store(w);
  const std::string table = sys::kGridHeader + sys::grid_records(0, 30);
  if (c.folder) {
    fs::remove(w.path() / kVictim);
    fs::create_directory(w.path() / kVictim);
  } else {
    fs::permissions(w.path() / kVictim, c.mode);
  }
  // Root opens any file: permissions are tried as nobody.
  const bool permissions_matter = !c.folder;
  const sys::Result r = sys::run(w, table, {.unprivileged = permissions_matter});
  if (permissions_matter && sys::running_as_root() && (r.status == 126 || r.status == 127)) {
    GTEST_SKIP() << "the tool cannot be run as nobody here";
  }

  EXPECT_EQ(r.status, c.status) << r.err;
  if (c.status == 0) {
    const sys::Result clean = sys::run(clean_dir, table);
    EXPECT_EQ(r.out, clean.out);
    EXPECT_EQ(w.read("pm25.csv"), clean_dir.read("pm25.csv"));
    return;
  }
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(c.position), std::string::npos) << r.err;
  EXPECT_EQ(r.out, progress_through(kVictim));
  EXPECT_FALSE(w.exists("pm25.csv"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MonthlyFileFaults,
    testing::Values(
        Case{"Folder", true, fs::perms::none, 2, "Cannot open file 'PM_Jorv_SAC1KM.200103.csv': Is a directory",
             "(unit = 10)\n"},
        Case{"NoPermission", false, fs::perms::none, 2,
             "Cannot open file 'PM_Jorv_SAC1KM.200103.csv': Permission denied", "(unit = 10)\n"},
        Case{"WriteOnly", false, fs::perms::owner_write, 2, "Bad file descriptor",
             "(unit = 10, file = 'PM_Jorv_SAC1KM.200103.csv')\n"},
        Case{"ReadOnly", false, fs::perms::owner_read, 0, "", ""}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

}  // namespace
